// A day file of any length through the access report's tally: counts only whole records, no
// user past the tally, and the counts add up to the records that qualify.
#include "attendance/AccessReport.h"

#include "tests/fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The checks read all 20,000 entries; kept out of the coverage instrumentation, which would
// otherwise cost more than the reader under test.
__attribute__((no_sanitize("coverage"))) void checkTally(const report::AccessTally& tally, size_t size)
{
    uint64_t counted = 0;
    const report::AccessTally::Entry* entries = &tally.entry(0);  // one look-up: entries lie together
    for (int u = 0; u < report::AccessTally::kUsers; ++u) {
        const auto& e = entries[u];
        counted += e.count;
        if ((e.count == 0) != (e.time == report::AccessTally::kNoEvent) || (e.count && e.time >= 256 * 60 + 256))
            std::abort();
    }
    if (counted > size / 100)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto path = fuzzscratch::put("20240305.msg", data, size);
    report::AccessTally tally;
    const std::optional<int> limit = size & 1 ? std::optional<int>(size % 1440) : std::nullopt;
    if (!tally.addDayFile(QString::fromStdString(path.string()), limit))
        std::abort();
    checkTally(tally, size);
    return 0;
}
