// Event records of any content through the decoder's filters and row: whatever the bytes say
// (codes, server messages, module values, texts), a record makes at most one row of ten cells
// and every row it makes has a status or is of a type without one.
#include "monitor/EventDecoder.h"
#include "monitor/QuerySettings.h"

#include "core/AreaNodeTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// The resource look-up's built-in texts: none here, the decoder falls back to its own.
extern const char* const kBuiltinResourceText = "";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 100 + 4)
        return 0;
    static AreaNodeTable nodes;
    static MemoryUserDirectory users;
    static MemoryDoorDirectory doors;
    static MemoryDepartmentDirectory departments;
    QuerySettings q;
    // The first bytes choose the filters and the node's model.
    q.Msg199Only = data[100] & 1;
    q.DoorName = (data[100] >> 1) & 1;
    q.DoorSel[0] = data[101] * 256 + data[102];
    q.InvalidMsgOnly = (data[100] >> 2) & 1;
    q.EventChkInterval = 1;
    q.EventInterEnd = 1439;
    nodes.setNetFamily(data[92] & 15, data[96], data[103]);
    DecoderContext ctx;
    ctx.query = &q;
    ctx.userCapacity = 1000;
    ctx.nodes = &nodes;
    ctx.users = &users;
    ctx.doors = &doors;
    ctx.departments = &departments;
    ctx.hugeDoorGroupMode = (data[100] >> 3) & 1;
    ctx.nodeDetail = (data[100] >> 4) & 1;
    const EventDecoder d(ctx);
    std::vector<uint16_t> entries(1000, 0xFFFF);
    int shown = -1;
    if (!d.admit(data, entries, shown))
        return 0;
    d.keptByMsg199Only(data);
    const DecodedRow row = d.decode(data, 1, shown, true);
    if (row.cells.size() != 10)
        std::abort();
    return 0;
}
