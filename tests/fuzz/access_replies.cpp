// Controller replies of any content to the lift floor reads, the anti-passback reads and
// configuration, and the door and reader reads: the input is a queue of replies (each a
// length byte and that many bytes, handed back as the reply to the next frame). Nothing may
// be copied from beyond a reply or written beyond a table or map.
#include "tests/fuzz/FuzzScratch.h"

#include "access/AntiPassMap.h"
#include "access/DoorControl.h"
#include "access/LiftTransfer.h"

#include "core/AreaNodeTable.h"

#include "platform/Registry.h"
#include "platform/Sound.h"
#include "res/Resources.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The fuzzing program has no sound and no resource library: the tones are dropped and the
// texts are their numbers.
namespace platform {
bool Beep(uint32_t, uint32_t) { return true; }
}  // namespace platform
namespace res {
QString str(uint32_t id) { return QString::number(id); }
}  // namespace res

namespace {

struct Replies {
    const uint8_t* p;
    size_t left;
    int send(uint8_t, const uint8_t*, uint8_t* reply, size_t cap, size_t* len)
    {
        if (left == 0)
            return 0;
        size_t n = std::min<size_t>(p[0], left - 1);
        n = std::min(n, cap);
        std::memcpy(reply, p + 1, n);
        *len = n;
        p += 1 + n;
        left -= 1 + n;
        return 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        platform::Registry::setInstancePath(fuzzscratch::folder() / "registry.ini");
        return true;
    }();
    (void)once;
    if (size < 2)
        return 0;
    const uint8_t pick = data[0];
    const int model = data[1];
    Replies q{data + 2, size - 2};
    auto send = [&q](uint8_t a, const uint8_t* f, uint8_t* r, size_t c, size_t* l) { return q.send(a, f, r, c, l); };
    static AreaNodeTable nodes;
    nodes.setNetFamily(0, 1, uint8_t(model));
    nodes.setNetFamily(0, 2, uint8_t(model));
    nodes.setCtlCode(0, 1, pick & 0x80 ? 0xC5 : 0);
    nodes.setPollNode(0, 1, 1);
    switch (pick % 4) {
    case 0: {
        static FloorMaskTable table;
        lift::LiftTransfer t(send, [model](int, int) { return uint8_t(model); }, 20000 + (pick >> 2) * 300);
        lift::LiftTransfer::Route r;
        r.lifts[0] = 1;
        r.via = pick & 0x40;
        r.viaNode = 2;
        r.capacityRow = (pick >> 4) & 3;
        uint32_t start = 19900, end = 25000;
        const auto result = t.ReadRange(r, table, start, end);
        int user = 19999;
        t.ReadOne(r, table, user);
        // A range that ran stayed inside the table.
        if (result == lift::LiftTransfer::Result::Done && end >= uint32_t(FloorMaskTable::kUsers))
            std::abort();
        break;
    }
    case 1: {
        static AntiPassMap map;
        AntiPassLink l(send, {});
        l.model = pick & 0x40 ? 13 : 22;
        AntiPassLink::Config c;
        l.ReadConfig(c);
        l.ReadAntiStates(14800, 14999 + (pick >> 3), map);
        break;
    }
    default: {
        DoorControl d(send, nodes, {});
        d.ReadControllerStatus(0, 1);
        for (int port = 1; port <= 18; port += 17 - (pick >> 6))
            d.SendDoorCommand(DoorControl::Read, 0, 1, port, false);
        break;
    }
    }
    return 0;
}
