#pragma once
// The car park of a controller as the over-stay dialog reads and writes it: the allowed stay
// and the alert switch, the table of parked cars (station and minutes of each car-park user
// 10000 to 10511; 255 minutes is a free entry), and the gate opening of an alert. Every frame
// goes through one exchange (the server link's extended frame); a failed exchange is offered
// again until the operator gives up.
#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace attendance::carpark {

inline constexpr int kEntries = 512;
inline constexpr int kFirstUser = 10000;
inline constexpr uint8_t kFree = 255;
inline constexpr int kMinAllowed = 5, kMaxAllowed = 100;

QByteArray readSettingsFrame(uint8_t node);
QByteArray readBlockFrame(uint8_t node, int start);
QByteArray writeSettingsFrame(uint8_t node, uint8_t minutes, bool alertOn);
QByteArray openGateFrame(uint8_t node, uint8_t gate);

// The reply bytes as the link hands them back (reply code in byte 3, data from byte 4), or
// nothing when the exchange failed.
using Exchange = std::function<std::optional<QByteArray>(uint8_t area, const QByteArray& frame)>;
// Asked after each failure: true to send the same frame again.
using AskRetry = std::function<bool()>;

struct Table {
    uint8_t allowed = 15;
    bool alertOn = false;
    std::array<uint8_t, kEntries> station{};
    std::array<uint8_t, kEntries> minutes{};
};

class CarParkLink {
public:
    CarParkLink(Exchange exchange, AskRetry askRetry) : m_exchange(std::move(exchange)), m_ask(std::move(askRetry)) {}
    // The settings and the whole table (from the area's node); empty when the operator gave up.
    std::optional<Table> ReadStayTimes(uint8_t area, uint8_t node);
    bool WriteStayTimes(uint8_t area, uint8_t node, uint8_t minutes, bool alertOn);
    bool OpenGate(uint8_t area, uint8_t node, uint8_t gate);
    // One try of the gate frame (the dialog asks itself between tries).
    bool tryOpenGate(uint8_t area, uint8_t node, uint8_t gate);

private:
    // Sends until accept() takes the reply, asking after each failure; the accepted reply.
    std::optional<QByteArray> sendUntil(uint8_t area, const QByteArray& frame,
                                        const std::function<bool(const QByteArray&)>& accept);
    Exchange m_exchange;
    AskRetry m_ask;
};

// A reply too short for the bytes read is a failed exchange, never read as zeros.
bool settingsReply(const QByteArray& r);  // code 3, bytes 5 and 6
bool blockReply(const QByteArray& r);     // code 3, 512 bytes from byte 5 (517 in all)
bool writeReply(const QByteArray& r);     // code 4
bool gateReply(const QByteArray& r);      // code 3 and byte 4 = 4

}  // namespace attendance::carpark
