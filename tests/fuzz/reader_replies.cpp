// Replies of any content from readers and controllers to the range transfers: the memory-read
// block, the status limit, both forms of the user read, and what each puts into a record. The
// first input byte chooses the block size asked for; the rest is the reply. Nothing may be
// read from beyond the reply.
#include "users/ReaderFrames.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t count = data[0] % 16;
    // A copy of exactly the reply's size, so a read past it is caught.
    std::vector<uint8_t> reply(data + 1, data + size);
    const uint8_t* r = reply.empty() ? nullptr : reply.data();
    UserRecord rec = UserRecord::blankRecord();
    readerframes::SiteTable table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint16_t(i * 257);
    if (auto block = readerframes::memoryBlock(r, reply.size(), count); block && block->size() >= 5)
        readerframes::applyMemoryRecord(rec, block->data(), table);
    if (auto limit = readerframes::statusLimit(r, reply.size(), 50000))
        (void)readerframes::longRecords(limit->subType);
    if (auto user = userframes::parse87(r, reply.size()))
        readerframes::applyUserRead(rec, *user);
    return 0;
}
