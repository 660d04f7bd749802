// A server reply: the JSON text parsed, then its table objects (1001, 1002) copied into an
// area/node table that is read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/AreaNodeTable.h"
#include "core/LinkJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AreaNodeTable* table = new AreaNodeTable;
    Json::Value reply;
    if (linkjson::ParseJsonReply(std::string_view(reinterpret_cast<const char*>(data), size), reply) != 1)
        return 0;
    linkjson::ParseTablesInto(reply, *table);
    table->areaName(0);
    table->nodeName(1, 2);
    return 0;
}
