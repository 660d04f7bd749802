// A pop-up table file of every length the reader knows, or of any other: the first byte picks
// the length and the rest of the input fills the file from its start (the remainder stays
// zero, as in a table with few rows), so short inputs reach every form. Then the row
// operations on what it gave; the written table must read back as itself.
#include "monitor/plan/PopupTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static constexpr size_t kLengths[] = {plan::CPopGraRec::kFileSize, 250004, 240004, 48004, 92004};
    if (size == 0)
        return 0;
    const size_t pick = data[0] % (std::size(kLengths) + 1);
    static std::vector<uint8_t> file;  // kept: a fresh 350 KB buffer per input costs more than the reading
    if (pick < std::size(kLengths)) {
        file.assign(kLengths[pick], 0);
        std::copy_n(data + 1, std::min(size - 1, file.size()), file.begin());
    } else {
        file.assign(data + 1, data + size);
    }
    static plan::CPopGraRec table;
    table.decode(file);
    const size_t n = table.count();
    if (n > plan::CPopGraRec::kRows)
        std::abort();
    const auto row = table.GetRow(size % (n + 1));
    table.FindLayout(row.area, row.node, row.point, row.mask);
    table.DeleteRow(size % (n + 1));
    table.AddRow(table.count(), row);
    const auto bytes = table.encode();
    static plan::CPopGraRec back;
    if (back.decode(bytes) != plan::CPopGraRec::Form::Current || back.encode() != bytes)
        std::abort();
    return 0;
}
