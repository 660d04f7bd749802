/*
 * Converts text between legacy code pages and UTF-16, and between UTF-8 and UTF-16. A code page
 * number is first resolved, with the ANSI and OEM defaults taken from an environment override or
 * the locale name. UTF-8 is coded by hand, and one- and two-byte code pages use lookup tables
 * filled once from iconv and shared by the threads under a mutex. What fits neither goes through
 * iconv descriptors cached per thread. Bad input becomes U+FFFD or fails the call when decoding,
 * and becomes '?' in fromUtf16.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

struct LangCp {
    const char* lang;  // language (and optional territory) prefix of the locale name
    int ansi;
    int oem;
};

// Most specific prefix first: zh_TW/zh_HK use Big5 (950), other Chinese GBK (936).
const LangCp kLangTable[] = {
    {"zh_TW", 950, 950}, {"zh_HK", 950, 950}, {"zh_MO", 950, 950},  {"zh", 936, 936},     {"ja", 932, 932},
    {"ko", 949, 949},    {"th", 874, 874},    {"vi", 1258, 1258},   {"ru", 1251, 866},    {"uk", 1251, 866},
    {"be", 1251, 866},   {"bg", 1251, 866},   {"sr", 1251, 855},    {"mk", 1251, 866},    {"kk", 1251, 866},
    {"pl", 1250, 852},   {"cs", 1250, 852},   {"sk", 1250, 852},    {"hu", 1250, 852},    {"sl", 1250, 852},
    {"hr", 1250, 852},   {"ro", 1250, 852},   {"sq", 1250, 852},    {"el", 1253, 737},    {"tr", 1254, 857},
    {"he", 1255, 862},   {"ar", 1256, 720},   {"fa", 1256, 720},    {"ur", 1256, 720},    {"et", 1257, 775},
    {"lv", 1257, 775},   {"lt", 1257, 775},   {"pt_PT", 1252, 860}, {"fr_CA", 1252, 863}, {"is", 1252, 861},
    {"da", 1252, 865},   {"nb", 1252, 865},   {"nn", 1252, 865},    {"no", 1252, 865},
};

// The first variable that is set and not empty wins, in the order POSIX gives them; an empty one
// counts as unset. With none set the result is the plain "C" locale.
std::string currentLocaleName()
{
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v)
            return v;
    }
    return "C";
}

// Returns 0 for "no override", which covers an unset, empty, non-numeric or negative value, so
// callers can test the result directly and fall back to the locale.
int envOverride(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return 0;
    int cp = std::atoi(v);
    return cp > 0 ? cp : 0;
}

// One iconv descriptor per thread and direction: opening one costs far more than a short
// conversion, and descriptors are not safe to share between threads.
struct IconvCache {
    std::map<std::pair<std::string, std::string>, iconv_t> map;
    // Runs when the owning thread ends, since the one instance is thread_local, and closes the
    // descriptors that thread opened.
    ~IconvCache()
    {
        for (auto& [k, cd] : map)
            iconv_close(cd);
    }
    // The cache owns the descriptor, so callers must not close it. The argument order is that of
    // iconv_open: target first, then source.
    iconv_t get(const std::string& to, const std::string& from)
    {
        auto key = std::make_pair(to, from);
        auto it = map.find(key);
        if (it != map.end()) {
            // A cached descriptor may still hold shift state or a half-read character from the
            // previous conversion; this call returns it to its initial state.
            iconv(it->second, nullptr, nullptr, nullptr, nullptr);
            return it->second;
        }
        iconv_t cd = iconv_open(to.c_str(), from.c_str());
        // A failure is not cached, so the next request for the same pair tries to open it again.
        if (cd == iconv_t(-1))
            return cd;
        map.emplace(key, cd);
        return cd;
    }
};
thread_local IconvCache t_iconv;

// Turns the two symbolic defaults, and negative numbers, into a concrete code page. The defaults
// are looked up on each call, so a changed environment variable takes effect at once.
int resolve(int codePage)
{
    if (codePage == CP_ACP || codePage < 0)
        return ansiCodePage();
    if (codePage == CP_OEMCP)
        return oemCodePage();
    return codePage;
}

bool isAscii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// In UTF-7 a plus sign opens an encoded run and in HZ a tilde starts an escape, so even pure 7-bit
// input cannot be copied through for those.
bool asciiCompatible(int cp)
{
    // Code pages whose bytes below 0x80 are plain ASCII, so ASCII text needs no iconv call.
    return cp != CP_UTF7 && cp != 1200 && cp != 1201 && cp != 12000 && cp != 12001 && cp != 50220 && cp != 50221 &&
           cp != 50222 && cp != 52936 && cp != 37 && cp != 500 && cp != 1026;
}

// Widens the leading ASCII bytes of p into dst (room for n units) and returns their count;
// it may write past that count, within n units.
size_t widenAscii(const unsigned char* p, size_t n, char16_t* dst)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(v, zero));
        // All 16 units are stored before the test, which is why the output may be written past the
        // returned count. The mask has one bit per byte with its high bit set: for 'a', 'b', 0xC3
        // the lowest set bit is 2, so two more units count.
        if (const int mask = _mm_movemask_epi8(v))
            return i + size_t(__builtin_ctz(unsigned(mask)));
        i += 16;
    }
#endif
    while (i < n && p[i] < 0x80) {
        dst[i] = p[i];
        ++i;
    }
    return i;
}

// UTF-8 with each byte of a bad, overlong, surrogate or cut sequence taken as one bad
// character, as iconv reports them.
std::ptrdiff_t decodeUtf8(const unsigned char* p, size_t n, char16_t* d, bool lenient)
{
    // Smallest code point that needs each sequence length, indexed by length. It exposes overlong
    // forms: C0 80 decodes to 0, below the 0x80 required for two bytes.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t i = 0, o = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            const size_t k = widenAscii(p + i, n - i, d + o);
            i += k;
            o += k;
            continue;
        }
        uint32_t cp = 0;
        size_t len = 0;
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        }
        // A length of 0 marks a stray continuation byte or an impossible lead byte. The bounds
        // test comes before the loop, so a sequence cut off by the end of the input is rejected
        // without reading past it.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            if (!lenient)
                return -1;
            // Only the first byte is skipped, and decoding resumes at the next one. E2 82 41
            // therefore gives U+FFFD, U+FFFD and 'A'. With one unit per bad byte, the output
            // cannot outgrow one unit per input byte.
            d[o++] = u'\uFFFD';
            ++i;
            continue;
        }
        // Beyond the 16-bit range a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600,
        // whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            d[o++] = char16_t(0xD800 + (cp >> 10));
            d[o++] = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            d[o++] = char16_t(cp);
        }
        i += len;
    }
    return std::ptrdiff_t(o);
}

// A code page of one- and two-byte characters as lookup tables, read once from iconv so that
// both give the same characters; converting a line then needs no iconv call.
struct ByteTable {
    // kInvalid and kLead share the array with real characters. That works because buildTable
    // refuses a code page that yields either value as a character.
    static constexpr char16_t kInvalid = 0xFFFF;
    static constexpr char16_t kLead = 0xFFFE;
    char16_t single[256];
    // Row number in pairs for a lead byte, -1 for other bytes.
    int16_t leadIndex[256];
    std::vector<char16_t> pairs;  // 256 per lead byte
    // True while each byte below 0x80 maps to itself, which allows decodeTable to widen runs of
    // them without a lookup.
    bool asciiIdentity = true;
};

// Learns the code page by feeding iconv each single byte, then each two-byte combination behind a
// lead byte. Returns null when iconv does not know the name or when the code page does not fit a
// table; callers then use iconv itself.
std::unique_ptr<ByteTable> buildTable(const std::string& name)
{
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    if (cd == iconv_t(-1))
        return nullptr;
    // 0 and the units, or the errno of a failed conversion (-1 for an unusable result).
    auto convert = [&](const unsigned char* in, size_t len, char16_t& unit) -> int {
        // Each probe starts from a reset descriptor, so a lead byte left incomplete by the
        // previous probe cannot affect this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char16_t out[8];
        char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
        size_t il = len;
        char* op = reinterpret_cast<char*>(out);
        size_t ol = sizeof out;
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1))
            return ip == reinterpret_cast<char*>(const_cast<unsigned char*>(in)) ? errno : -1;
        // A character held back until the next byte (composing code pages) needs iconv itself.
        if (il != 0 || sizeof out - ol != 2)
            return -1;
        // Flushing must add nothing to the one unit already written; extra output would mean state
        // that a table cannot represent.
        if (iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1) || sizeof out - ol != 2)
            return -1;
        unit = out[0];
        return unit >= 0xFFFE || (unit >= 0xD800 && unit <= 0xDFFF) ? -1 : 0;
    };
    auto t = std::make_unique<ByteTable>();
    bool usable = true;
    for (int b = 0; b < 256 && usable; ++b) {
        const unsigned char in[1] = {static_cast<unsigned char>(b)};
        char16_t u = 0;
        const int r = convert(in, 1, u);
        t->leadIndex[b] = -1;
        if (r == 0) {
            t->single[b] = u;
        } else if (r == EILSEQ) {
            // iconv reports EILSEQ for a byte with no meaning and EINVAL for an incomplete
            // character. The second is how a lead byte is recognised.
            t->single[b] = ByteTable::kInvalid;
        } else if (r == EINVAL) {
            t->single[b] = ByteTable::kLead;
            // Taken before pairs grows: the first lead byte sees an empty vector and gets row 0,
            // the next sees 256 entries and gets row 1. New rows start out invalid, so only
            // successful pairs need storing.
            t->leadIndex[b] = int16_t(t->pairs.size() / 256);
            t->pairs.resize(t->pairs.size() + 256, ByteTable::kInvalid);
            for (int trail = 0; trail < 256 && usable; ++trail) {
                const unsigned char two[2] = {static_cast<unsigned char>(b), static_cast<unsigned char>(trail)};
                const int r2 = convert(two, 2, u);
                if (r2 == 0)
                    t->pairs[size_t(t->leadIndex[b]) * 256 + size_t(trail)] = u;
                else if (r2 != EILSEQ)
                    usable = false;  // longer sequences or a shift state: not a table code page
            }
        } else {
            usable = false;
        }
        if (b < 0x80 && t->single[b] != char16_t(b))
            t->asciiIdentity = false;
    }
    // The loops stop through the usable flag instead of returning, so the descriptor is closed on
    // this one path whether the table is kept or dropped.
    iconv_close(cd);
    return usable ? std::move(t) : nullptr;
}

// Returns the shared table of a resolved code page, or null if it has to go through iconv.
const ByteTable* tableFor(int cp)
{
    // Stateful and multi-byte code pages beyond two bytes stay with iconv.
    if (cp == CP_UTF7 || cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp == 50220 || cp == 50221 ||
        cp == 50222 || cp == 52936 || cp == 54936)
        return nullptr;
    thread_local int lastCp = -1;
    thread_local const ByteTable* last = nullptr;
    // Repeated calls for the same code page skip the mutex. Holding the raw pointer per thread is
    // sound because table entries are not replaced or freed while threads convert.
    if (cp == lastCp)
        return last;
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<ByteTable>> tables;  // built once, never freed
    std::lock_guard lock(mutex);
    auto it = tables.find(cp);
    // A failed build is stored as a null entry, so an unsupported code page is probed once and not
    // on each call.
    if (it == tables.end()) {
        const std::string name = iconvName(cp);
        it = tables.emplace(cp, name.empty() ? nullptr : buildTable(name)).first;
    }
    lastCp = cp;
    last = it->second.get();
    return last;
}

// Returns the number of units written, or -1 at the first bad byte unless lenient. d needs room
// for n units, since each step consumes at least as many bytes as it writes units.
std::ptrdiff_t decodeTable(const ByteTable& t, const unsigned char* p, size_t n, char16_t* d, bool lenient)
{
    size_t i = 0, o = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80 && t.asciiIdentity) {
            const size_t k = widenAscii(p + i, n - i, d + o);
            i += k;
            o += k;
            continue;
        }
        const char16_t u = t.single[c];
        // kLead is the lower of the two sentinels, so one comparison separates ordinary characters
        // from both.
        if (u < ByteTable::kLead) {
            d[o++] = u;
            ++i;
            continue;
        }
        // A lead byte at the end of the input, or before a byte it cannot pair with, falls through
        // and is bad by itself. The following byte is then decoded afresh, so an ASCII character
        // after a broken lead byte survives.
        if (u == ByteTable::kLead && i + 1 < n) {
            const char16_t v = t.pairs[size_t(t.leadIndex[c]) * 256 + p[i + 1]];
            if (v != ByteTable::kInvalid) {
                d[o++] = v;
                i += 2;
                continue;
            }
        }
        if (!lenient)
            return -1;
        d[o++] = u'\uFFFD';
        ++i;
    }
    return std::ptrdiff_t(o);
}

// The way back for a table code page: each UTF-16 unit's one or two bytes (0 where the code
// page has none), read once from iconv for every unit outside the surrogates.
struct ReverseTable {
    // The bytes 82 A0 are stored as 0x82A0 and the single byte A0 as 0x00A0. This needs a nonzero
    // first byte, which buildReverse insists on.
    std::vector<uint16_t> map;  // below 0x100 one byte, else lead << 8 | trail
    bool asciiIdentity = true;
};

std::unique_ptr<ReverseTable> buildReverse(const std::string& name)
{
    iconv_t cd = iconv_open(name.c_str(), "UTF-16LE");
    if (cd == iconv_t(-1))
        return nullptr;
    auto t = std::make_unique<ReverseTable>();
    t->map.assign(0x10000, 0);
    bool usable = true;
    // Starts at 1 because 0 doubles as the mark for "no mapping"; encodeFast treats the NUL unit
    // separately. Surrogates are skipped, since one alone is not a character.
    for (uint32_t u = 1; u < 0x10000 && usable; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const char16_t unit = char16_t(u);
        char* ip = reinterpret_cast<char*>(const_cast<char16_t*>(&unit));
        size_t il = 2;
        unsigned char out[8];
        char* op = reinterpret_cast<char*>(out);
        size_t ol = sizeof out;
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1)) {
            // EILSEQ only says the code page lacks this character, so its entry stays 0. Another
            // error means the converter does not behave like a plain table.
            if (errno != EILSEQ)
                usable = false;
            continue;
        }
        // Brings out bytes the converter may still hold, so that n covers the complete output for
        // this unit and a longer sequence is noticed.
        iconv(cd, nullptr, nullptr, &op, &ol);
        const size_t n = sizeof out - ol;
        if (n == 1 && out[0] != 0)
            t->map[u] = out[0];
        else if (n == 2 && out[0] != 0)
            t->map[u] = uint16_t(out[0] << 8 | out[1]);
        else
            usable = false;
        if (u < 0x80 && t->map[u] != u)
            t->asciiIdentity = false;
    }
    iconv_close(cd);
    return usable ? std::move(t) : nullptr;
}

// Counterpart of tableFor for encoding, with the same per-thread shortcut. The first request for a
// code page converts tens of thousands of units under the lock, so other threads that miss their
// shortcut wait for it.
const ReverseTable* reverseFor(int cp)
{
    thread_local int lastCp = -1;
    thread_local const ReverseTable* last = nullptr;
    if (cp == lastCp)
        return last;
    const ReverseTable* found = nullptr;
    if (tableFor(cp)) {  // only where the forward table shows a plain one- or two-byte code page
        static std::mutex mutex;
        static std::map<int, std::unique_ptr<ReverseTable>> tables;  // built once, never freed
        std::lock_guard lock(mutex);
        auto it = tables.find(cp);
        if (it == tables.end())
            it = tables.emplace(cp, buildReverse(iconvName(cp))).first;
        found = it->second.get();
    }
    // A null result is remembered as well, so a code page without a table does not take the locks
    // again on repeated calls.
    lastCp = cp;
    last = found;
    return found;
}

// Narrows the leading ASCII units of p into dst and returns their count.
size_t narrowAscii(const char16_t* p, size_t n, char* dst)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Masks the bits an ASCII unit must not have. A lane that compares equal to zero sets two mask
    // bits, so 0xFFFF means all eight units are ASCII. Otherwise the scalar loop below takes
    // whatever ASCII units lead the block.
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (i + 8 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xFFFF)
            break;
        // Packs the eight units to bytes and stores only the low half, so exactly eight bytes are
        // written.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(v, v));
        i += 8;
    }
#endif
    while (i < n && p[i] < 0x80) {
        dst[i] = char(p[i]);
        ++i;
    }
    return i;
}

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 to UTF-8 or a table code page; a unit (or pair) the target lacks, and a lone
// surrogate, becomes '?'. `out` has room for 3 bytes per unit.
size_t encodeFast(const ReverseTable* t, std::u16string_view text, char* out, bool& lossy)
{
    // A null t selects UTF-8. Three bytes per unit suffice there, because a surrogate pair needs
    // four bytes for its two units.
    const char16_t* p = text.data();
    const size_t n = text.size();
    size_t i = 0, o = 0;
    while (i < n) {
        const char16_t c = p[i];
        if (c < 0x80 && (!t || t->asciiIdentity)) {
            const size_t k = narrowAscii(p + i, n - i, out + o);
            i += k;
            o += k;
            continue;
        }
        if (isHigh(c) && i + 1 < n && isLow(p[i + 1])) {
            // The reverse table has no entries for surrogates, so the whole pair counts as one
            // lost character and yields a single '?'.
            if (t) {
                lossy = true;
                out[o++] = '?';
            } else {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
                const uint32_t cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (p[i + 1] - 0xDC00);
                out[o++] = char(0xF0 | (cp >> 18));
                out[o++] = char(0x80 | ((cp >> 12) & 0x3F));
                out[o++] = char(0x80 | ((cp >> 6) & 0x3F));
                out[o++] = char(0x80 | (cp & 0x3F));
            }
            i += 2;
            continue;
        }
        ++i;
        if (isHigh(c) || isLow(c)) {
            lossy = true;
            out[o++] = '?';
        } else if (t) {
            const uint16_t v = t->map[c];
            // A zero entry means unmapped, except for the NUL unit itself, which goes on to the
            // next branch and is written as a zero byte.
            if (v == 0 && c != 0) {
                lossy = true;
                out[o++] = '?';
            } else if (v < 0x100) {
                out[o++] = char(v);
            } else {
                out[o++] = char(v >> 8);
                out[o++] = char(v & 0xFF);
            }
        } else if (c < 0x80) {
            out[o++] = char(c);
        } else if (c < 0x800) {
            out[o++] = char(0xC0 | (c >> 6));
            out[o++] = char(0x80 | (c & 0x3F));
        } else {
            out[o++] = char(0xE0 | (c >> 12));
            out[o++] = char(0x80 | ((c >> 6) & 0x3F));
            out[o++] = char(0x80 | (c & 0x3F));
        }
    }
    return o;
}

}  // namespace

// Matches only the start of the name, so the charset suffix has no influence: "ja_JP.UTF-8" gives
// 932. The table's order matters, because the first matching prefix wins. Unlisted languages get
// 1252.
int ansiCodePageForLocale(std::string_view name)
{
    if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C."))
        return 1252;
    for (const auto& e : kLangTable)
        if (name.starts_with(e.lang))
            return e.ansi;
    return 1252;
}

// "en_US.UTF-8" gives 437 and "en_GB" 850. "pt_BR" also gives 850, because the table lists only
// "pt_PT".
int oemCodePageForLocale(std::string_view name)
{
    if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C."))
        return 437;
    for (const auto& e : kLangTable)
        if (name.starts_with(e.lang))
            return e.oem;
    // Western European languages use 850; English (US) 437.
    if (name.starts_with("en_US") || name.starts_with("en"))
        return name.starts_with("en_US") ? 437 : 850;
    return 850;
}

int ansiCodePage()
{
    if (int cp = envOverride("DORIEL_ACP"))
        return cp;
    return ansiCodePageForLocale(currentLocaleName());
}

int oemCodePage()
{
    if (int cp = envOverride("DORIEL_OEMCP"))
        return cp;
    return oemCodePageForLocale(currentLocaleName());
}

// Numbers without their own case become "CP" plus the number, such as CP1252. Whether iconv knows
// that name only shows when a descriptor is opened.
std::string iconvName(int codePage)
{
    int cp = resolve(codePage);
    switch (cp) {
    case CP_UTF8: return "UTF-8";
    case CP_UTF7: return "UTF-7";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 52936: return "HZ";
    case 54936: return "GB18030";
    case 936: return "CP936";
    case 950: return "CP950";
    case 932: return "CP932";
    case 949: return "CP949";
    case 874: return "CP874";
    case 10000: return "MACINTOSH";
    default:
        if (cp > 0)
            return "CP" + std::to_string(cp);
        return {};
    }
}

// Returns the units written, -1 for bad input in strict mode, or -2 if the code page has no table
// and the caller must use iconv. dst must hold bytes.size() units, and is not terminated.
std::ptrdiff_t toUtf16Into(int codePage, std::string_view bytes, char16_t* dst, bool lenient)
{
    const int cp = resolve(codePage);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (cp == CP_UTF8)
        return decodeUtf8(p, bytes.size(), dst, lenient);
    const ByteTable* t = tableFor(cp);
    if (!t)
        return -2;
    return decodeTable(*t, p, bytes.size(), dst, lenient);
}

// Tries the table path first and uses iconv only on -2. Returns false with out empty for bad input
// in strict mode or when no converter exists; empty input succeeds for any code page.
bool toUtf16(int codePage, std::string_view bytes, std::u16string& out, bool lenient)
{
    out.clear();
    int cp = resolve(codePage);
    if (bytes.empty())
        return true;
    out.resize(bytes.size());
    const std::ptrdiff_t n = toUtf16Into(cp, bytes, out.data(), lenient);
    if (n >= 0) {
        out.resize(size_t(n));
        return true;
    }
    out.clear();
    if (n == -1)
        return false;
    // Lets plain ASCII through even where iconv has no converter for the code page.
    if (asciiCompatible(cp) && isAscii(bytes)) {
        out.assign(bytes.begin(), bytes.end());
        return true;
    }
    std::string name = iconvName(cp);
    if (name.empty())
        return false;
    iconv_t cd = t_iconv.get("UTF-16LE", name);
    if (cd == iconv_t(-1))
        return false;
    // Sized in UTF-16 units, while iconv counts bytes; hence the factors of 2 below.
    out.resize(bytes.size() + 8);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t produced = 0;
    while (inLeft > 0) {
        char* outp = reinterpret_cast<char*>(out.data() + produced);
        size_t outLeft = (out.size() - produced) * 2;
        size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
        produced = out.size() - outLeft / 2;
        if (r != size_t(-1))
            break;
        // iconv has already moved in and inLeft past what it converted, so after growing the
        // buffer the loop resumes where it stopped.
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        if (!lenient) {
            out.clear();
            return false;
        }
        // Replace one bad (or truncated) byte and go on; a character held back for a
        // combining mark comes first, and the state is reset after it.
        if (out.size() - produced < 8)
            out.resize(out.size() * 2 + 16);
        {
            char* outp = reinterpret_cast<char*>(out.data() + produced);
            size_t outLeft = (out.size() - produced) * 2;
            iconv(cd, nullptr, nullptr, &outp, &outLeft);
            produced = out.size() - outLeft / 2;
        }
        out[produced++] = u'\uFFFD';
        // Past the bad byte, unless the converter went past it itself (some converters
        // report the error with the whole input taken).
        if (inLeft > 0) {
            ++in;
            --inLeft;
        }
    }
    // Flush any shift state.
    {
        char* outp = reinterpret_cast<char*>(out.data() + produced);
        size_t outLeft = (out.size() - produced) * 2;
        iconv(cd, nullptr, nullptr, &outp, &outLeft);
        produced = out.size() - outLeft / 2;
    }
    out.resize(produced);
    return true;
}

// Characters the code page lacks do not fail the call; they become '?' and set lossy. False means
// that no converter could be found. lossy may be null.
bool fromUtf16(int codePage, std::u16string_view text, std::string& out, bool* lossy)
{
    out.clear();
    if (lossy)
        *lossy = false;
    int cp = resolve(codePage);
    if (text.empty())
        return true;
    if (cp == CP_UTF8 || (cp != CP_UTF7 && reverseFor(cp))) {
        bool lost = false;
        // Worst-case size for encodeFast, cut to the real length right after. The second
        // reverseFor call is answered from the per-thread shortcut.
        out.resize(text.size() * 3);
        out.resize(encodeFast(cp == CP_UTF8 ? nullptr : reverseFor(cp), text, out.data(), lost));
        if (lossy)
            *lossy = lost;
        return true;
    }
    bool ascii = true;
    for (char16_t c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii && asciiCompatible(cp)) {
        out.assign(text.begin(), text.end());
        return true;
    }
    std::string name = iconvName(cp);
    if (name.empty())
        return false;
    iconv_t cd = t_iconv.get(name, "UTF-16LE");
    if (cd == iconv_t(-1))
        return false;
    out.resize(text.size() * 2 + 8);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    size_t inLeft = text.size() * 2;
    size_t produced = 0;
    while (inLeft > 0) {
        char* outp = out.data() + produced;
        size_t outLeft = out.size() - produced;
        size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
        produced = out.size() - outLeft;
        if (r != size_t(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        // A character the code page cannot hold (or a lone surrogate): '?' as Windows does.
        if (lossy)
            *lossy = true;
        if (out.size() - produced < 1)
            out.resize(out.size() * 2 + 16);
        out[produced++] = '?';
        if (inLeft < 2)
            break;  // the converter took the whole input with the error
        // A whole surrogate pair is one character; a lone surrogate is one unit.
        char16_t c, next = 0;
        // Copies the units out with memcpy because the input is now walked as bytes. With fewer
        // than four bytes left, next stays 0 and cannot pass for a low surrogate.
        std::memcpy(&c, in, 2);
        if (inLeft >= 4)
            std::memcpy(&next, in + 2, 2);
        size_t skip = isHigh(c) && isLow(next) ? 4 : 2;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    {
        char* outp = out.data() + produced;
        size_t outLeft = out.size() - produced;
        // Makes room for a closing sequence, such as the escape that returns ISO-2022-JP to ASCII.
        // Growing may move the buffer, so the output pointer is computed again.
        if (outLeft < 8) {
            out.resize(out.size() + 16);
            outp = out.data() + produced;
            outLeft = out.size() - produced;
        }
        iconv(cd, nullptr, nullptr, &outp, &outLeft);
        produced = out.size() - outLeft;
    }
    out.resize(produced);
    return true;
}

// Needs no iconv and cannot fail. Unlike fromUtf16, it writes a lone surrogate as U+FFFD, the
// bytes EF BF BD, and not as '?'.
std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80)
            out.push_back(char(c));
        else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Decodes leniently, so decodeUtf8 does not return -1 and the cast to size_t holds. One unit per
// input byte is enough room before the string is cut to length.
std::u16string utf8ToUtf16(std::string_view s)
{
    std::u16string out(s.size(), u'\0');
    out.resize(size_t(decodeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out.data(), true)));
    return out;
}

}  // namespace platform
