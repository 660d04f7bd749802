// A day file of any length read in whole-record blocks, from the start and from a position the
// input chooses: exactly the whole records, each once.
#include "attendance/DayFileEventSource.h"

#include "tests/fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzscratch::put("20240305.msg", data, size);
    DayFileEventSource source(QString::fromStdString(fuzzscratch::folder().string()));
    source.setDay(2024, 3, 5);
    uint8_t record[EventRecord::kSize];
    uint64_t position = 0, count = 0;
    while (source.next(record, position)) {
        if (position != count + 1 || std::memcmp(record, data + count * EventRecord::kSize, EventRecord::kSize) != 0)
            std::abort();
        ++count;
    }
    if (count != size / EventRecord::kSize)
        std::abort();
    const uint64_t from = size ? data[0] % (count + 2) : 0;
    source.setPosition(from);
    uint64_t more = 0;
    while (source.next(record, position))
        ++more;
    if (more != count - std::min(from, count))
        std::abort();
    return 0;
}
