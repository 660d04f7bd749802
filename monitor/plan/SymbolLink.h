#pragma once
// A symbol's live side: its state polled from the server's tables and the controller
// commands sent when the operator clicks it, through the client's one server link.
#include "monitor/plan/PlanFile.h"

#include <QString>

#include <cstdint>
#include <functional>

class CJsonClient;
class AreaNodeTable;

namespace plan {

// Door and output commands (menu ids) and their action codes.
namespace command {
constexpr uint32_t OffDoorRelay = 33098;
constexpr uint32_t PulseOn = 33099;
constexpr uint32_t LatchOn = 33100;
constexpr uint32_t Arming = 33101;
constexpr uint32_t Disarm = 33102;
uint8_t actionCode(uint32_t id);  // 0 for an unknown id
}  // namespace command

// What the symbols of the running client talk through (none owned).
struct SymbolContext {
    CJsonClient* link = nullptr;
    AreaNodeTable* table = nullptr;
    QString serverFolder;  // counter files
    QString login;         // the login text of every request
    // Shows a notice to the operator ("No Support !").
    std::function<void(const QString&)> notice;
    // Plays a tone (the sound service's Beep) and waits between the error tune's two tones.
    std::function<void(uint32_t freq, uint32_t ms)> beep;
    std::function<void(uint32_t ms)> pause;
    // Polls ask the server from a worker, one request at a time, and take its answer on a
    // later poll: the thread that polls never waits on the server.
    bool background = false;
};

// The run-time state of one symbol.
struct SymbolRuntime {
    uint32_t state = 0;
    float analog = 0.0f;
    bool forced = false;
    bool lastForced = false;  // its last poll was a forced one
};

// Door flags from a controller's door status byte.
uint32_t doorFlags(uint8_t status);
// The counter file of a node's point: folder + "%02dS%07d.kca".
QString counterFile(const QString& folder, uint8_t node, uint32_t point);

// Every fifth call forces a request for the symbol it is made for, whatever its word holds;
// when that symbol's last poll was the forced one (a plan of five symbols, or ten), the next
// call takes it instead, so the forced re-read goes round the plan.
uint32_t PollState(const SymbolRecord& s, SymbolRuntime& rt, SymbolContext& ctx);
// Sends a command (write: the counter file is changed too); the new state.
uint32_t SendCommand(const SymbolRecord& s, SymbolRuntime& rt, SymbolContext& ctx, bool write, uint32_t commandId);

// The program-wide poll counter (tests reset it).
int& pollCounter();

// The polls' view of the server, program-wide like the poll counter (one server behind every
// plan; tests reset it). After a poll's request fails, polls ask nothing until the back-off
// has passed (5 s, doubling up to a minute), then one asks again; an answer ends it. A
// silent server thus holds the window for one time-out per back-off, not one per symbol.
struct PollBackoff {
    static constexpr uint64_t kFirstMs = 5000;
    static constexpr uint64_t kLongestMs = 60000;
    uint64_t delayMs = 0;  // 0 while the server answers
    uint64_t retryAt = 0;  // tick from which a poll may ask again
    bool silent() const { return delayMs != 0; }
};
PollBackoff& pollBackoff();
// What a plan shows while the server does not answer its polls.
QString serverSilentText();
// Waits for a background poll under way and ends the poll worker (before the link goes).
void finishBackgroundPolls();
// For the operator's command: a background poll waiting on the server is broken off, so that
// the command never waits behind it for the link; its answer then says nothing of the server,
// and a later poll asks again. Returns once it has ended, or when giveUp holds.
void breakOffBackgroundPoll(const std::function<bool()>& giveUp);

// The tunes of a command's outcome.
void goodBeep(const SymbolContext& ctx);
void errorTune(const SymbolContext& ctx);

}  // namespace plan
