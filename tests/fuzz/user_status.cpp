// A day file of any length through the user-status list: whatever the records hold, every row
// has its six cells and no user outside the range appears.
#include "monitor/UserStatus.h"

#include "tests/fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto path = fuzzscratch::put("20240305.msg", data, size);
    UserStatusDoors doors;
    for (size_t i = 0; i < 20; ++i) {
        doors.enter[i] = int(i);
        doors.exit[i] = int(256 + 20 + i);
    }
    doors.hugeDoorGroupMode = size & 1;
    MemoryUserDirectory users;
    qint64 length = -1;
    // A short range keeps each input quick; users past it still pass through the range check.
    const auto rows = BuildUserStatusRows(QString::fromStdString(path.string()), 0, 40, doors, {&users, nullptr, true},
                                          &length);
    if (length != qint64(size))
        std::abort();
    for (const QStringList& r : rows)
        if (r.size() != 6 || r[0].left(5).toInt() > 40)
            std::abort();
    return 0;
}
