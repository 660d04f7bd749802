// The lift floor and point-name readers on any bytes: the first byte picks the reader (user
// floor file, per-target file, names file, FloorAccess import, selection file, 160E point
// names), the rest is the file.
// Whatever they read, the table keeps its size and every record stays addressable.
#include "tests/fuzz/FuzzScratch.h"

#include "access/FloorFiles.h"
#include "access/PointNameFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static FloorMaskTable table;
    const uint8_t pick = data[0] % 6;
    const auto path = QString::fromStdString(fuzzscratch::put("lift.bin", data + 1, size - 1).string());
    switch (pick) {
    case 0:
        floorfiles::loadFloorImage(std::span<const uint8_t>(data + 1, size - 1), table);
        break;
    case 1:
        floorfiles::loadTargetFloorFile(path, table);
        break;
    case 2: {
        const auto names = floorfiles::readNamesFile(path);
        for (const QString& n : names.floors)
            if (n.size() > floorfiles::kNameChars)
                std::abort();
        break;
    }
    case 3:
        floorfiles::importFloorAccess(path, table);
        break;
    case 5: {
        const auto names = pointnames::load(path);
        for (const QString& n : names)
            if (n.size() > pointnames::kSlotChars)
                std::abort();
        if (pointnames::encode(names).size() != size_t(pointnames::kBytes))
            std::abort();
        break;
    }
    default: {
        floorfiles::LiftSelection sel{};
        floorfiles::loadSelection(path, sel);
        break;
    }
    }
    if (table.record(FloorMaskTable::kUsers - 1) == nullptr || table.record(FloorMaskTable::kUsers) != nullptr)
        std::abort();
    return 0;
}
