// The undo journal a patch in place leaves beside a store when it is cut off, of any content,
// met by the next read of the store. The first byte says whether the target makes the rest's
// checksum right and its device and inode the store's (so the pieces are read, not only the
// checksum), in either form of the journal, the second the store's length. Afterwards the journal is gone, and the store either kept its bytes
// or took back old bytes within its old length, never grew.
#include "platform/StoreFile.h"
#include "platform/Bytes.h"

#include "tests/fuzz/FuzzScratch.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool fix = data[0] & 1;
    const std::string store(size_t(data[1]) * 4, 's');
    const auto path = fuzzscratch::put("Default.usr", reinterpret_cast<const uint8_t*>(store.data()), store.size());
    std::vector<uint8_t> journal(data + 2, data + size);
    const bool current = journal.size() >= 8 && std::memcmp(journal.data(), "DRUNDO02", 8) == 0;
    if (fix && journal.size() >= (current ? 46u : 28u)) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        if (current) {
            rec::putLe64(journal.data(), 8, uint64_t(st.st_dev));
            rec::putLe64(journal.data(), 16, uint64_t(st.st_ino));
        } else {
            rec::putLe64(journal.data(), 8, uint64_t(st.st_ino));
        }
        rec::putLe32(journal.data(), journal.size() - 4, uint32_t(crc32(0, journal.data(), uInt(journal.size() - 4))));
    }
    std::ofstream(path.string() + ".undo", std::ios::binary)
        .write(reinterpret_cast<const char*>(journal.data()), std::streamsize(journal.size()));
    const std::optional<QByteArray> now = platform::storefile::readAll(QString::fromStdString(path.string()));
    if (!now || size_t(now->size()) > store.size() || std::filesystem::exists(path.string() + ".undo"))
        std::abort();
    return 0;
}
