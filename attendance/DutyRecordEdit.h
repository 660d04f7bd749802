#pragma once
// One day's attendance record of a daily report (48 bytes) as the duty-record editor changes
// it: the nine times as hour and minute list positions, the two leave kinds with their hours,
// the lock, and what OK and AUTO store. No widgets here.
#include <QString>

#include <array>
#include <cstdint>

namespace attendance::dutyrecord {

inline constexpr int kRecordSize = 48;
using Record = std::array<uint8_t, kRecordSize>;

// The times in the editor's order, with their offsets.
enum Time { On, Off, OvtOn, OvtOff, Break, Return, Late, Early, Ovt, kTimes };
int offsetOf(Time t);
// The four times a weekly duty type leaves alone.
bool followsDutyType(Time t);

inline constexpr int kHours = 48;  // 00 to 47: times past midnight of the next day
inline constexpr int kLeaveKinds = 28;
inline constexpr uint8_t kLocked = 0x02;
inline constexpr uint8_t kEdited = 0x01 | 0x20;

// List positions; -1 is no entry (a stored value the lists cannot show).
struct Choice {
    int hour = -1;
    int minute = -1;
};
Choice choiceOf(uint16_t stored);
// What a choice stores: a time without an hour entry keeps the stored value.
uint16_t valueOf(const Choice& c, uint16_t stored);

struct Form {
    std::array<Choice, kTimes> times;
    int kind1 = -1, kind2 = -1;  // leave kinds (-1: a stored kind the list lacks)
    QString hours1, hours2;      // leave hours as typed
    bool locked = false;
};
Form formOf(const Record& r);

uint16_t time(const Record& r, Time t);
float leaveHours(const Record& r, int which);  // 1 or 2
int leaveKind(const Record& r, int which);
QString hoursText(float hours);  // C locale

enum class Outcome { Stored, BadHours, Locked };
// OK: every field (the four duty-type times only when dutyType is 1).
Outcome applyOk(Record& r, const Form& f, int dutyType);
// AUTO: refused on a locked form (the lock bit is set then); else the times only, lock cleared.
Outcome applyAuto(Record& r, const Form& f, int dutyType);

}  // namespace attendance::dutyrecord
