// The day's count file of the counting doors: read, one passage added, and read again.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzScratch.h"
#include "monitor/DoorCount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QString::fromStdString(fuzzscratch::put("20270301cnt.txt", data, size).string());
    DoorCounts one;
    one.add(7);
    int error = 0;
    if (doorcount::add(path, one, &error))
        doorcount::add(path, one, &error);
    return 0;
}
