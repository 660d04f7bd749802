/*
 * Builds the controller frames for the car park, sends them through m_exchange and unpacks the
 * replies. Each request pairs a frame with the check for its reply; sendUntil repeats the exchange
 * until that check passes or m_ask declines, while tryOpenGate makes a single attempt. The checks
 * must run before a reply is unpacked, because at() does no length test of its own.
 */
#include "attendance/CarPark.h"

#include <algorithm>

namespace attendance::carpark {

namespace {
QByteArray bytes(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b)
        out.append(char(v & 0xFF));
    return out;
}
uint8_t at(const QByteArray& r, int i) { return uint8_t(r[i]); }
}  // namespace

QByteArray readSettingsFrame(uint8_t node) { return bytes({node, 0x12, 0xF1, 0x00}); }
QByteArray readBlockFrame(uint8_t node, int start)
{
    // The start entry goes out high byte first: 256 becomes 0x01, 0x00, since bytes() keeps only
    // the low eight bits of each value.
    return bytes({node, 0x12, 0xF1, 0x01, start >> 8, start, 0x01, 0x00});
}
QByteArray writeSettingsFrame(uint8_t node, uint8_t minutes, bool alertOn)
{
    return bytes({node, 0x20, 0xF1, 0x00, minutes, alertOn ? 1 : 0});
}
QByteArray openGateFrame(uint8_t node, uint8_t gate)
{
    return bytes({node, 0x30, gate < 9 ? 1 : 2, 0x00, 0x64, 0x00, 0x03, gate, 0x21, 0x84, 0x00});
}

bool settingsReply(const QByteArray& r) { return r.size() >= 7 && at(r, 3) == 3; }
bool blockReply(const QByteArray& r) { return r.size() >= 5 + 2 * 256 && at(r, 3) == 3; }
bool writeReply(const QByteArray& r) { return r.size() >= 4 && at(r, 3) == 4; }
bool gateReply(const QByteArray& r) { return r.size() >= 5 && at(r, 3) == 3 && at(r, 4) == 4; }

std::optional<QByteArray> CarParkLink::sendUntil(uint8_t area, const QByteArray& frame,
                                                 const std::function<bool(const QByteArray&)>& accept)
{
    for (;;) {
        const std::optional<QByteArray> r = m_exchange(area, frame);
        // No reply and a reply of the wrong shape are treated alike. There is no limit on the
        // tries, so m_ask is the only way out.
        if (r && accept(*r))
            return r;
        if (!m_ask())
            return std::nullopt;
    }
}

std::optional<Table> CarParkLink::ReadStayTimes(uint8_t area, uint8_t node)
{
    const auto s = sendUntil(area, readSettingsFrame(node), settingsReply);
    if (!s)
        return std::nullopt;
    Table t;
    t.allowed = std::max<uint8_t>(at(*s, 5), kMinAllowed);
    t.alertOn = at(*s, 6) & 1;
    for (int start : {0, 256}) {
        const auto b = sendUntil(area, readBlockFrame(node, start), blockReply);
        // Giving up on the second block discards the first one too, so a caller never sees a
        // half-filled table.
        if (!b)
            return std::nullopt;
        // Station and minutes alternate: entry 255 of a block sits in bytes 515 and 516, the last
        // two that blockReply guarantees.
        for (int j = 0; j < 256; ++j) {
            t.station[size_t(start + j)] = at(*b, 5 + 2 * j);
            t.minutes[size_t(start + j)] = at(*b, 6 + 2 * j);
        }
    }
    return t;
}

bool CarParkLink::WriteStayTimes(uint8_t area, uint8_t node, uint8_t minutes, bool alertOn)
{
    return sendUntil(area, writeSettingsFrame(node, minutes, alertOn), writeReply).has_value();
}

bool CarParkLink::tryOpenGate(uint8_t area, uint8_t node, uint8_t gate)
{
    const auto r = m_exchange(area, openGateFrame(node, gate));
    return r && gateReply(*r);
}

bool CarParkLink::OpenGate(uint8_t area, uint8_t node, uint8_t gate)
{
    return sendUntil(area, openGateFrame(node, gate), gateReply).has_value();
}

}  // namespace attendance::carpark
