// A pop-up table file of any length, then the row operations on what it gave; the written
// table must read back as itself.
#include "monitor/plan/PopupTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static plan::CPopGraRec table;
    table.decode(std::span<const uint8_t>(data, size));
    const size_t n = table.count();
    if (n > plan::CPopGraRec::kRows)
        std::abort();
    const auto row = table.GetRow(size % (n + 1));
    table.FindLayout(row.area, row.node, row.point, row.mask);
    table.DeleteRow(size % (n + 1));
    table.AddRow(table.count(), row);
    const auto bytes = table.encode();
    plan::CPopGraRec back;
    if (back.decode(bytes) != plan::CPopGraRec::Form::Current || back.encode() != bytes)
        std::abort();
    return 0;
}
