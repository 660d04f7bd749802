/*
 * Keeps the last error of each thread and translates platform errors into the library's codes and
 * texts. errno and getaddrinfo results first become Winsock numbers, which SetLastError raises
 * into the library's own code range. ErrorText looks a code up in the message table,
 * GetErrorStringA trims and copies that text, and GetErrorStringW converts the result of
 * GetErrorStringA to UTF-16.
 */
#include "Errors.h"

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "Text.h"

namespace tv {

namespace {

thread_local uint32_t t_lastError = 0;
std::atomic<uint32_t> g_lastError{0};

struct Message {
    uint32_t code;
    const char* text;
};

// Entries must be in ascending order of code, because ErrorText finds them by binary search.
const Message kMessages[] = {
#include "MessageTable.inc"
};

}  // namespace

void SetLastError(uint32_t code)
{
    // For example, 10061 (0x274D) is stored as 0x8004274D. Codes from 0x10000 up are stored
    // unchanged, so a code that was already raised does not get the base twice.
    if (code != 0 && code < 0x10000u)
        code = TV_ERROR_BASE + code;
    t_lastError = code;
    g_lastError.store(code, std::memory_order_relaxed);
}

uint32_t GetLastError() { return t_lastError; }

int WinsockFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a label of its own would be a
    // duplicate case.
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054;  // a send to a reset peer reports EPIPE on Linux
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case ENOENT: return 10002;
    case EEXIST: return 10018;
    case ENOSPC:
    case EFBIG: return 10011;
    case EIO: return 10010;
    default: return 10082;  // anything else is an internal failure, never a raw errno
    }
}

int WinsockFromEai(int r)
{
    switch (r) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
    case EAI_FAMILY: return 10047;
    case EAI_SOCKTYPE: return 10044;
    case EAI_SERVICE: return 11001;
    case EAI_MEMORY: return 10055;
    case EAI_BADFLAGS: return 10022;
    case EAI_OVERFLOW: return 10014;
    // Call this before anything else can change errno. An errno of 0 would translate to 0, which
    // means success, so it becomes 11003 instead.
    case EAI_SYSTEM: return errno ? WinsockFromErrno(errno) : 11003;
    default: return 11003;
    }
}

const char* ErrorText(uint32_t code)
{
    auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                               [](const Message& m, uint32_t c) { return m.code < c; });
    // lower_bound stops at the first code not below the one asked for, which may be a different,
    // larger one.
    if (it == std::end(kMessages) || it->code != code)
        return nullptr;
    return it->text;
}

int GetErrorStringA(uint32_t code, char* buffer, int maxLength)
{
    // Emptied first, so that each early return below leaves a valid empty string.
    if (buffer && maxLength > 0)
        buffer[0] = '\0';
    if (code == 0) {
        code = GetLastError();
        if (code == 0)
            return 0;
    }
    const char* text = ErrorText(code);
    if (!text)
        return 0;
    size_t len = std::strlen(text);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' '))
        --len;
    // A null buffer asks for the length alone, whatever maxLength says.
    if (!buffer)
        return int(std::min<size_t>(len, 511));  // measured in a 512-byte scratch buffer
    // With a maxLength of 0, the subtraction below would wrap round to a huge limit.
    if (maxLength <= 0)
        return 0;
    // One place is kept for the terminator: a maxLength of 5 lets at most 4 bytes through.
    size_t n = std::min<size_t>(len, size_t(maxLength) - 1);
    // Never cut a UTF-8 sequence in half (the table is ASCII today; translations may not be).
    while (n > 0 && n < len && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return int(n);
}

int GetErrorStringW(uint32_t code, char16_t* buffer, int maxLength)
{
    if (buffer && maxLength > 0)
        buffer[0] = 0;
    std::string text(size_t(std::max(maxLength, 0)) + 1, '\0');
    // One byte more than maxLength is offered, so the narrow copy can hold maxLength bytes plus
    // its terminator. A maxLength of 0 yields no text and returns just below.
    int n = GetErrorStringA(code, buffer ? text.data() : nullptr, buffer ? maxLength + 1 : 0);
    // For a null buffer this is the length in bytes, which equals the UTF-16 length while the text
    // is ASCII.
    if (!buffer || n <= 0)
        return n;
    text.resize(size_t(n));
    std::u16string wide = Utf8ToUtf16(text);
    // maxLength is at least 1 here, since n > 0. With 5, up to 5 bytes are converted and at most 4
    // units copied.
    size_t copy = std::min<size_t>(wide.size(), size_t(maxLength) - 1);
    std::memcpy(buffer, wide.data(), copy * sizeof(char16_t));
    buffer[copy] = 0;
    return int(copy);
}

}  // namespace tv
