// A required-level file (".acc"): loaded, and every cell read back.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzScratch.h"
#include "core/RequiredLevels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto path = fuzzscratch::put("levels.acc", data, size);
    RequiredLevels levels;
    levels.load(QString::fromStdString(path.string()));
    int sum = 0;
    for (int r = 0; r < RequiredLevels::kRows; ++r)
        for (int c = 1; c <= 4; ++c)
            sum += levels.cell(r, c);
    return sum < 0;
}
