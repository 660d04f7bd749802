// A store file read through one handle while a second one writes it: the index, every message
// and a search read-only; then the writer appends, deletes the first message and purges, and
// the reader finds the file replaced and reads it again (cut or unfinished appends, quoted
// separator lines and replaced files all go through the same reader).
#include "TovrinMime.h"

#include "tests/fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void readAll(int s)
{
    int last = 0;
    const int count = MimeGetStoredMessageCount(s, &last);
    for (int n = 1; n <= last && n <= 64; ++n)
        MimeGetStoredMessage(s, n, 0);
    if (count > 0)
        MimeFindStoredMessageA(s, 1, "Subject", "a", MIME_SEARCH_PARTIAL_MATCH | MIME_SEARCH_DECODE_HEADERS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = MimeInitializeA(0) == 1;
    static const int message = [] {
        const int h = MimeComposeMessageA("a@example.com", "b@example.com", nullptr, "a subject",
                                          "\x01\x01\x01\x01\x01 body\nFrom here\n", nullptr, 0, 0);
        return h;
    }();
    if (!ready)
        return 0;
    const std::string path = fuzzscratch::put("store.mbx", data, size).string();
    const int reader = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_READ);
    if (reader == INVALID_MESSAGESTORE)
        return 0;
    readAll(reader);
    const int writer = MimeOpenMessageStoreA(path.c_str(), MIME_STORAGE_WRITE);
    if (writer != INVALID_MESSAGESTORE) {
        MimeStoreMessage(writer, message, 0);
        MimeDeleteStoredMessage(writer, 1);
        MimePurgeMessageStore(writer);
        readAll(reader);
        MimeCloseMessageStore(writer, 0);
    }
    MimeCloseMessageStore(reader, 0);
    return 0;
}
