// A store file opened read-only: its index, every message, and a search by header.
#include "TovrinMime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = MimeInitializeA(0) == 1;
    static const std::string path = [] {
        const char* t = std::getenv("TMPDIR");
        return std::string(t && *t ? t : "/tmp") + "/mime_store_fuzz." + std::to_string(getpid());
    }();
    if (!ready)
        return 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const bool written = ::write(fd, data, size) == ssize_t(size);
    ::close(fd);
    if (!written)
        return 0;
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
    ::unlink(path.c_str());
    return 0;
}
