// The library frame: initialise and uninitialise, the message handle table, the message
// record's life, temporary strings and the error operations under this library's names.
#include "MimeInternal.h"

#include "Errors.h"
#include "Library.h"
#include "Text.h"

#include <cstring>
#include <vector>

namespace mime {
namespace {

// The table grows by this many null slots at a time, so the first message makes 256 slots and a
// 257th live one makes 512.
constexpr int kTableStep = 256;
constexpr uint32_t kInitSizeA = 156;
constexpr uint32_t kInitSizeW = 284;
// The initialise calls reject a structure whose dwSize differs from these numbers, so a layout
// change must fail here at compile time rather than at run time.
static_assert(sizeof(INITDATAA) == kInitSizeA && sizeof(INITDATAW) == kInitSizeW);

struct State {
    int handleBase = 0x1000;
    int useCount = 0;
    std::vector<Message*> table;  // null: a free slot
};

// Built on first call, so the library constructor can use it whatever the order of static
// initialisation.
State& state()
{
    static State* s = new State;  // outlives static destruction: the unload hook still uses it
    return *s;
}

// The base falls between 0x1000 and 0x10FF. A tick count ending in 0x2A gives 0x102A, and slot 3
// then has handle 0x102D.
void computeHandleBase() { state().handleBase = 0x1000 | int(tv::TickCount() & 0xFF); }

void attach()
{
    tv::AttachProcess();
    computeHandleBase();
}

// Frees everything the message holds and gives it a clean record, keeping the export options.
void emptyMessage(Message* m)
{
    tv::LibraryLock lock;
    // The loop ends only when no part is left, so each deletePart call has to shorten the list.
    while (!m->parts.empty())
        deletePart(m, 0);
    // The assignment below resets the whole record, so what must outlive it is saved first.
    // deleteMessage still needs the slot afterwards, and the caller's handle must go on matching
    // it.
    int handle = m->handle, slot = m->slot;
    uint32_t options = m->exportOptions;
    *m = Message{};
    m->handle = handle;
    m->slot = slot;
    m->owner = tv::CurrentThreadId();
    m->exportOptions = options;
    setError(0);
}

void deleteMessage(Message* m)
{
    tv::LibraryLock lock;
    emptyMessage(m);
    // The entry is nulled, not erased: erasing would shift later messages to other slots and break
    // their handles.
    state().table[size_t(m->slot)] = nullptr;
    delete m;
}

}  // namespace

void setError(uint32_t code) { tv::SetLastError(code); }

bool libraryInitialized()
{
    tv::LibraryLock lock;
    return state().useCount > 0;
}

// Subtracting the base gives the slot; a free slot fails with the same error as one out of range.
// Callers may already hold LibraryLock, so it has to allow nesting on one thread.
Message* findMessage(int handle)
{
    tv::LibraryLock lock;
    State& s = state();
    long slot = long(handle) - s.handleBase;
    if (slot < 0 || size_t(slot) >= s.table.size() || !s.table[size_t(slot)]) {
        setError(TV_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return s.table[size_t(slot)];
}

// A negative n selects the current part. A null message returns null without setting an error,
// which keeps the one findMessage set.
Part* findPart(Message* m, int n)
{
    if (!m)
        return nullptr;
    if (n < 0)
        n = m->currentPart;
    // The second test for a negative n catches a current part index that is itself negative.
    if (n < 0 || n >= kMaxParts || n >= m->partCount()) {
        setError(TV_ERROR_INVALID_MESSAGE_PART);
        return nullptr;
    }
    return m->parts[size_t(n)].get();
}

Part* currentPart(Message* m) { return findPart(m, -1); }

// The pointer stays good until kTempRing further calls on the same message come round to this
// entry, or the message is emptied or deleted.
const char16_t* tempString(Message* m, std::u16string text)
{
    m->ringPos = (m->ringPos + 1) % kTempRing;
    m->ring[size_t(m->ringPos)] = std::move(text);
    return m->ring[size_t(m->ringPos)].c_str();
}

const char16_t* tempString(Message* m, const char* utf8)
{
    if (!utf8)
        return nullptr;
    return tempString(m, tv::Utf8ToUtf16(utf8));
}

// With highestBoundary 1 and both ticks 0x1000 the result is ----=_TV1274_0002_00001000_00002000.
// The message number is read but not raised here. The longest result is 42 characters, well inside
// the buffer.
std::string generateBoundary(const Message* m)
{
    uint32_t t1 = tv::TickCount();
    uint32_t t2 = tv::TickCount();
    char buf[64];
    std::snprintf(buf, sizeof buf, "----=_TV%04d_%04d_%08X_%08X", 1274, m ? m->highestBoundary + 1 : 0, unsigned(t2),
                  unsigned(t1 * 2));
    return buf;
}

std::string fromW8(const char16_t* s)
{
    return s ? tv::Utf16ToUtf8(std::u16string_view(s, tv::Utf16Length(s))) : std::string();
}

// Folds ASCII letters only, independent of locale; bytes above 0x7F must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// cch counts bytes including the terminator. Text that does not fit is cut, and the result is
// terminated whenever there is a buffer with room for one byte.
void copyOut(std::string_view s, char* buf, int cch)
{
    if (!buf || cch <= 0)
        return;
    size_t n = std::min(s.size(), size_t(cch - 1));
    // Never leave part of a UTF-8 character at the end: a cut inside a well-formed one goes
    // back to its first byte (other bytes are cut where they stand).
    if (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) {
        // Steps back over continuation bytes until lead - 1 is the possible first byte. For bytes
        // 61 C3 A9 and cch 3, n is 2 and s[1] is C3, a two-byte lead with only one byte before the
        // cut, so n drops to 1 and just 61 is copied.
        size_t lead = n;
        while (lead > 0 && n - lead < 3 && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const auto c = static_cast<unsigned char>(s[lead - 1]);
            const size_t length = c >= 0xF0 && c <= 0xF4   ? 4
                                  : c >= 0xE0 && c <= 0xEF ? 3
                                  : c >= 0xC2 && c <= 0xDF ? 2
                                                           : 0;
            if (length > n - (lead - 1) && tv::IsValidUtf8(s.substr(lead - 1, length)))
                n = lead - 1;
        }
    }
    std::memcpy(buf, s.data(), n);
    buf[n] = 0;
}

// cch counts char16_t units. For D83D DE00 and cch 2, n starts at 1, lands after the high half and
// drops to 0, giving an empty string.
void copyOut(std::u16string_view s, char16_t* buf, int cch)
{
    if (!buf || cch <= 0)
        return;
    size_t n = std::min(s.size(), size_t(cch - 1));
    // Never leave half a surrogate pair at the end.
    if (n > 0 && n < s.size() && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF)
        --n;
    std::memcpy(buf, s.data(), n * sizeof(char16_t));
    buf[n] = 0;
}

}  // namespace mime

using namespace mime;

__attribute__((constructor)) static void mimeProcessAttach() { attach(); }
__attribute__((destructor)) static void mimeProcessDetach()
{
    // Messages a caller never deleted are released with the library.
    State& s = state();
    for (Message*& m : s.table)
        if (m) {
            delete m;
            m = nullptr;
        }
    s.table.clear();
    tv::DetachProcess();
}

extern "C" {

// dwReserved is zero or the address of an INITDATAA. Each success adds one use, which one
// MimeUninitialize call takes back; a failure adds none.
MIMEAPI int MimeInitializeA(uintptr_t dwReserved)
{
    if (tv::AttachCount() <= 0)
        attach();
    if (tv::Version().major < 5) {
        setError(TV_ERROR_INVALID_VERSION);
        return 0;
    }
    tv::LibraryLock lock;
    if (dwReserved) {
        auto* d = reinterpret_cast<INITDATAA*>(dwReserved);
        // Checked before any field is written, so a structure of another size is left untouched.
        if (d->dwSize != kInitSizeA) {
            setError(TV_ERROR_INVALID_PARAMETER);
            return 0;
        }
        d->dwVersionMajor = 10;
        d->dwVersionMinor = 0;
        d->dwVersionBuild = 1274;
        d->dwOptions = 0;
        d->dwReserved1 = 0;
        d->dwReserved2 = 0;
        copyOut("Tovrin Mail Message Library", d->szDescription, int(sizeof d->szDescription));
    }
    ++state().useCount;
    setError(0);
    return 1;
}

MIMEAPI int MimeInitializeW(uintptr_t dwReserved)
{
    auto* w = reinterpret_cast<INITDATAW*>(dwReserved);
    // Tested before MimeInitializeA runs, because a failure after it would leave a use counted.
    if (w && w->dwSize != kInitSizeW) {
        setError(TV_ERROR_INVALID_PARAMETER);
        return 0;
    }
    INITDATAA a{};
    a.dwSize = kInitSizeA;
    if (!MimeInitializeA(w ? reinterpret_cast<uintptr_t>(&a) : 0))
        return 0;
    if (w) {
        w->dwVersionMajor = a.dwVersionMajor;
        w->dwVersionMinor = a.dwVersionMinor;
        w->dwVersionBuild = a.dwVersionBuild;
        w->dwOptions = a.dwOptions;
        w->dwReserved1 = a.dwReserved1;
        w->dwReserved2 = a.dwReserved2;
        copyOut(tv::Utf8ToUtf16(a.szDescription), w->szDescription, 128);
    }
    return 1;
}

MIMEAPI void MimeUninitialize(void)
{
    tv::LibraryLock lock;
    State& s = state();
    // Calls beyond the count do nothing. After two initialise calls, the first uninitialise keeps
    // the messages and the second frees them.
    if (s.useCount > 0 && --s.useCount == 0) {
        // deleteMessage nulls entries without resizing the table, so this iteration stays valid.
        for (Message* m : s.table)
            if (m) {
                m->owner = tv::CurrentThreadId();
                deleteMessage(m);
            }
        s.table.clear();
        s.table.shrink_to_fit();
    }
}

MIMEAPI int MimeCreateMessage(void)
{
    tv::LibraryLock lock;
    State& s = state();
    if (s.useCount <= 0) {
        setError(TV_ERROR_NETWORK_NOT_INITIALIZED);
        return INVALID_MESSAGE;
    }
    // Takes the lowest free slot, so a deleted message's handle value can return for a new
    // message.
    size_t slot = 0;
    while (slot < s.table.size() && s.table[slot])
        ++slot;
    if (slot == s.table.size())
        s.table.resize(s.table.size() + kTableStep, nullptr);
    auto* m = new (std::nothrow) Message;
    if (!m) {
        setError(TV_ERROR_OUT_OF_MEMORY);
        return INVALID_MESSAGE;
    }
    m->handle = s.handleBase + int(slot);
    m->slot = int(slot);
    m->owner = tv::CurrentThreadId();
    s.table[slot] = m;
    if (createPart(m) < 0) {
        // deleteMessage ends by clearing the last error, so createPart's code is saved and set
        // again.
        uint32_t code = tv::GetLastError();
        deleteMessage(m);
        setError(code);
        return INVALID_MESSAGE;
    }
    setError(0);
    return m->handle;
}

MIMEAPI int MimeDeleteMessage(int hMessage)
{
    tv::LibraryLock lock;
    Message* m = findMessage(hMessage);
    if (!m)
        return 0;
    deleteMessage(m);
    return 1;
}

// The handle and export options survive; the message ends with one new part, as after creation.
MIMEAPI int MimeResetMessage(int hMessage)
{
    tv::LibraryLock lock;
    Message* m = findMessage(hMessage);
    if (!m)
        return 0;
    emptyMessage(m);
    if (createPart(m) < 0)
        return 0;
    setError(0);
    return 1;
}

// Zero means the calling thread. Returns the previous owner, or 0xFFFFFFFF for a bad handle.
MIMEAPI uint32_t MimeAttachThread(int hMessage, uint32_t dwThreadId)
{
    Message* m = findMessage(hMessage);
    if (!m)
        return uint32_t(-1);
    uint32_t previous = m->owner;
    m->owner = dwThreadId ? dwThreadId : tv::CurrentThreadId();
    return previous;
}

MIMEAPI uint32_t MimeGetLastError(void) { return tv::GetLastError(); }
MIMEAPI void MimeSetLastError(uint32_t dwError) { tv::SetLastError(dwError); }
MIMEAPI int MimeGetErrorStringA(uint32_t dwError, char* lpszError, int nMaxLength)
{
    return tv::GetErrorStringA(dwError, lpszError, nMaxLength);
}
MIMEAPI int MimeGetErrorStringW(uint32_t dwError, char16_t* lpszError, int nMaxLength)
{
    return tv::GetErrorStringW(dwError, lpszError, nMaxLength);
}

}  // extern "C"
