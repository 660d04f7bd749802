#pragma once
// The time-zone frame (command 0x2A) and the download of a zone table to one controller.
#include "access/TimeZoneTable.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace tzframe {

constexpr uint8_t kCommand = 0x2A;
constexpr uint8_t kLength = 34;

// Zones a controller of this model takes: 0 (no time zones), 12 or 64.
int zoneCount(uint8_t model);

// Length byte, node, 0x2A, zone, 1, then the record with its times high byte first; on a
// 12-zone controller a link above 12 goes out as 12, the holiday bit kept.
std::array<uint8_t, 1 + kLength> build(uint8_t node, uint8_t zone, const TimeZoneRecord& record, bool twelveZones);

// Sends one frame (pointer at its length byte) to an area; the link's result (1 a reply
// came), the reply without its area byte in `reply`.
using SendFrame = std::function<int(uint8_t area, const uint8_t* frame, uint8_t* reply, size_t replyCapacity)>;

// The text of a failed frame: "Communication error while download 199(cc):150E(nnn)\n..." .
QString failureText(uint8_t converter, uint8_t node);

enum class Result { Done, Cancelled, Unsupported };

// Sends the zones the controller takes, each until a reply with code 1 or 4 comes or the
// operator cancels (Retry/Cancel through the message service, Retry resending the same
// bytes). progress(i) is called before zone i.
Result download(const SendFrame& send, uint8_t area, uint8_t node, uint8_t model, const TimeZoneTable& table,
                uint8_t converter, const std::function<void(int)>& progress = {});

}  // namespace tzframe
