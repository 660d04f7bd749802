/*
 * Sends a controller its weekly access windows, one frame per zone in rising order. download takes
 * the zone count from the model, lets build pack each record once, and repeats that frame until it
 * is accepted or the operator cancels. Zones accepted before a cancel are not taken back.
 */
#include "access/TimeZoneFrame.h"

#include "platform/MessageService.h"
#include "res/Resources.h"

namespace tzframe {

int zoneCount(uint8_t model)
{
    switch (model) {
    case 9: return 0;
    case 10:
    case 11:
    case 16:
    case 20: return 12;
    default: return 64;
    }
}

std::array<uint8_t, 1 + kLength> build(uint8_t node, uint8_t zone, const TimeZoneRecord& r, bool twelveZones)
{
    std::array<uint8_t, 1 + kLength> f{};
    f[0] = kLength;
    f[1] = node;
    f[2] = kCommand;
    f[3] = zone;
    f[4] = 1;
    // With twelveZones, link byte 0x94 (holiday bit and link 20) goes out as 0x8C: the bit stays
    // and the link drops to 12.
    uint8_t link = r.linkByte();
    if (twelveZones && (link & 0x7F) > 12)
        link = uint8_t((link & 0x80) | 12);
    f[5] = link;
    f[6] = uint8_t(r.level());
    for (int d = 0; d < 7; ++d) {
        rec::putBe16(f.data(), size_t(7 + 4 * d), uint16_t(r.on(d)));
        rec::putBe16(f.data(), size_t(9 + 4 * d), uint16_t(r.off(d)));
    }
    return f;
}

QString failureText(uint8_t converter, uint8_t node)
{
    return res::str(10018) + QString::asprintf(" 199(%02d):150E(%03d)\n", converter, node) + res::str(10029);
}

Result download(const SendFrame& send, uint8_t area, uint8_t node, uint8_t model, const TimeZoneTable& table,
                uint8_t converter, const std::function<void(int)>& progress)
{
    const int zones = zoneCount(model);
    if (zones == 0)
        return Result::Unsupported;
    for (int i = 0; i < zones; ++i) {
        if (progress)
            progress(i);
        const auto frame = build(node, uint8_t(i), table.zone(i), zones == 12);
        for (;;) {
            // Cleared for each attempt, so that a code left by an earlier reply cannot pass for
            // this one's.
            uint8_t reply[256] = {};
            const int rc = send(area, frame.data(), reply, sizeof reply);
            if (rc == 1 && (reply[2] == 1 || reply[2] == 4))
                break;
            if (platform::AfxMessageBox(failureText(converter, node), platform::MB_RETRYCANCEL) != platform::IDRETRY)
                return Result::Cancelled;
        }
    }
    return Result::Done;
}

}  // namespace tzframe
