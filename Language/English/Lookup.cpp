// The English language library: its texts (the *.res files beside this one) behind the one
// look-up function the client calls.
#include "res/ResourceTable.h"

#include <cstdint>
#include <mutex>

extern const char* const kEnglishResourceText;

extern "C" __attribute__((visibility("default"))) const char16_t* DorielLanguageLookup(uint32_t kind, uint32_t id,
                                                                                       uint32_t sub)
{
    static res::ResourceTable table;
    static std::once_flag once;
    std::call_once(once, [] { table.parse(kEnglishResourceText); });
    return table.find(kind, id, sub);
}
