// A server reply: the JSON text told cut short or not, parsed, its server information taken,
// then its table objects (1001, 1002) copied into an area/node table that is read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/AreaNodeTable.h"
#include "core/LinkJson.h"
#include "core/ServerInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AreaNodeTable* table = new AreaNodeTable;
    Json::Value reply;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    linkjson::IsCutShort(text);
    if (linkjson::ParseJsonReply(text, reply) != 1)
        return 0;
    linkjson::ParseTablesInto(reply, *table);
    ServerInfo info;
    linkjson::ApplyServerInfo(reply, info);
    table->areaName(0);
    table->nodeName(1, 2);
    return 0;
}
