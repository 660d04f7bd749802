// A floor-plan file in either form (records, then the archive form); what reads is written
// back and must read again as the same plan.
#include "monitor/plan/PlanFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto plan = plan::decode(std::span<const uint8_t>(data, size));
    if (!plan)
        return 0;
    const auto bytes = plan::encode(*plan);
    const auto again = plan::decodeRecords(bytes);
    if (!again || plan::encode(*again) != bytes)
        std::abort();
    return 0;
}
