// A store file opened read-only: its index, every message, and a search by header.
#include "TovrinMime.h"

#include "tests/fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = MimeInitializeA(0) == 1;
    if (!ready)
        return 0;
    const std::string path = fuzzscratch::put("store.mbx", data, size).string();
    const int s = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_READ);
    if (s != INVALID_MESSAGESTORE) {
        int last = 0;
        const int count = MimeGetStoredMessageCount(s, &last);
        for (int n = 1; n <= last && n <= 64; ++n)
            MimeGetStoredMessage(s, n, 0);
        if (count > 0)
            MimeFindStoredMessageA(s, 1, "Subject", "a", MIME_SEARCH_PARTIAL_MATCH | MIME_SEARCH_DECODE_HEADERS);
        MimeCloseMessageStore(s, 0);
    }
    return 0;
}
