// The settings store's file: opened, and values of each type read back.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzScratch.h"
#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto path = fuzzscratch::put("registry.ini", data, size);
    platform::Registry r(path);
    const QString section = QStringLiteral("Settings"), name = QStringLiteral("Value");
    r.typeOf(section, name);
    r.getString(section, name);
    r.getInt(section, name);
    r.getInt64(section, name);
    r.getBinary(section, name);
    return 0;
}
