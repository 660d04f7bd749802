// Controller replies the user card download reads (status, door list, information), and the
// site-code table fed with arbitrary codes: byte 0 picks the model, the rest is the reply.
#include "access/DownloadTables.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int model = data[0] % 24;
    const std::vector<uint8_t> reply(data + 1, data + size);
    auto info = download::readStatus(model, 7, reply);
    download::readDoorList(info, reply);
    download::readInfo12(model, info, reply);
    for (int d : info.doors)
        if (d < 0 || d > 255)
            std::abort();
    download::SiteTable table(download::siteEntries(model));
    for (size_t i = 0; i + 2 < reply.size(); i += 3) {
        const uint8_t at = table.index(uint16_t(reply[i] << 8 | reply[i + 1]), reply[i + 2]);
        if (table.entries() > 0 && at >= table.entries())
            std::abort();
    }
    return 0;
}
