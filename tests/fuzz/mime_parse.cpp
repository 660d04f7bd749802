// The message parser fed in blocks whose sizes the input chooses: the first byte seeds the block
// sizes, the rest is the message text. What was read is then exported and read again.
#include "TovrinMime.h"
#include "TovrinMemory.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = MimeInitializeA(0) == 1;
    if (!ready || size < 1)
        return 0;
    uint32_t state = data[0] * 2654435761u + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    const int h = MimeCreateMessage();
    size_t pos = 0;
    bool ok = true;
    while (ok && pos < length) {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min(length - pos, size_t(1 + (state >> 16) % 64));
        ok = MimeParseBufferA(h, text + pos, int(n)) == 1;
        pos += n;
    }
    // Every part's text and attachment name, and the export read back once more.
    const int parts = MimeGetMessagePartCount(h);
    char buffer[256];
    for (int i = 0; i < parts; ++i) {
        MimeSetMessagePart(h, i);
        MimeGetMessageTextA(h, 0, buffer, sizeof buffer);
        MimeGetMessageHeaderA(h, "Subject");
        MimeGetAttachedFileNameA(h, buffer, sizeof buffer);
    }
    TV_HGLOBAL block = nullptr;
    uint32_t exported = 0;
    if (MimeExportMessageExA(h, MIME_EXPORT_HGLOBAL, MIME_OPTION_ALLHEADERS, &block, &exported) == 1) {
        const int again = MimeCreateMessageExA(MIME_IMPORT_HGLOBAL, 0, block, exported);
        if (again != INVALID_MESSAGE)
            MimeDeleteMessage(again);
        TvGlobalFree(block);
    }
    // The same text as one import.
    const int whole = MimeCreateMessageExA(MIME_IMPORT_MEMORY, 0, length ? text : "", uint32_t(length));
    if (whole != INVALID_MESSAGE)
        MimeDeleteMessage(whole);
    MimeDeleteMessage(h);
    return 0;
}
