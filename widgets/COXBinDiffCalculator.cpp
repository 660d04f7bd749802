/*
 * Builds a compact difference between two files and rebuilds the updated file from the old file
 * and that difference. Subtracting picks a delimiter byte from the old file's statistics, indexes
 * the old file's segments by content, looks up the updated file's segments there, and writes hits
 * as copy items and the rest as insert items. Adding checks the old file's length and byte sum,
 * replays the items and checks the result the same way. The path overloads map their inputs and
 * call the span overloads, which turn a Failed exception into false and an empty output. The
 * progress object receives the error messages and can cancel the work.
 */
#include "widgets/COXBinDiffCalculator.h"

#include "platform/AtomicFile.h"
#include "platform/Bytes.h"
#include "platform/StoreFile.h"

#include <QString>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <set>

namespace {

constexpr const char* kUnknownTag = "Unknown tag in diff file - possibly created by a more recent BinDiff";
constexpr const char* kWrongOriginal = "Original file is not the file the diff was created with.";
constexpr const char* kCorrupt = "CRC failure : New derived file is corrupt.\nPatch file could be invalid";
constexpr const char* kBadHeader = "Incorrect difference header";
constexpr const char* kCannotOpen = "Cannot open file ";
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;  // the header holds 32-bit lengths
// A short copy item takes one tag byte and 2 to 4 offset bytes, so 6 is the first length that is
// longer than any such item.
constexpr size_t kMinMatch = 6;
constexpr size_t kRunEntry = 9;         // a run longer than this gets its own index entry
constexpr size_t kCompareLimit = 4096;  // contents equal this far count as equal (bounds the cost)

// A whole input file, mapped read-only.
class MappedFile {
public:
    enum Status { Ok, CannotOpen, TooLarge };
    Status open(const std::filesystem::path& path)
    {
        // A link is never followed: files are compared where they are.
        m_fd = platform::storefile::openRegular(QString::fromStdString(path.string()), O_RDONLY);
        if (m_fd < 0)
            return CannotOpen;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return CannotOpen;
        if (uint64_t(st.st_size) > kMaxFileSize)
            return TooLarge;
        m_size = size_t(st.st_size);
        // An empty file counts as opened, with a null pointer and size 0. It must return here
        // because mmap rejects a length of zero.
        if (m_size == 0)
            return Ok;
        void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, m_fd, 0);
        if (p == MAP_FAILED)
            return CannotOpen;
        m_data = static_cast<const uint8_t*>(p);
        return Ok;
    }
    ~MappedFile()
    {
        if (m_data)
            ::munmap(const_cast<uint8_t*>(m_data), m_size);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The span points into the mapping, so it must not be used after this object is destroyed.
    std::span<const uint8_t> bytes() const { return {m_data, m_size}; }

private:
    int m_fd = -1;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// Contents of either file from a position up to and including the next delimiter byte; the
// end of a file reads as delimiters. A delimiter sorts before every other byte.
struct Contents {
    std::span<const uint8_t> files[2];  // 0 the old file, 1 the updated file
    uint8_t delim = 0;

    // Reading past the end yields the delimiter instead of failing, so a last segment without a
    // delimiter still compares as a complete one.
    int at(int f, uint64_t p) const { return p < files[f].size() ? files[f][p] : delim; }

    // Orders two positions by their bytes up to the first shared delimiter, looking at no more
    // than kCompareLimit bytes. The number of equal leading bytes goes to common, a shared
    // delimiter included. With newline as delimiter, "ab" plus newline against "abc" gives common
    // 2 and -1, because the delimiter sorts first.
    int compare(int fa, uint64_t pa, int fb, uint64_t pb, size_t* common = nullptr) const
    {
        for (size_t i = 0;; ++i) {
            const int ca = at(fa, pa + i), cb = at(fb, pb + i);
            if (ca == cb) {
                if (ca == delim || i + 1 >= kCompareLimit) {
                    if (common)
                        *common = i + 1;
                    return 0;
                }
                continue;
            }
            if (common)
                *common = i;
            if (ca == delim)
                return -1;
            if (cb == delim)
                return 1;
            return ca < cb ? -1 : 1;
        }
    }
};

struct Entry {
    int file;
    uint64_t pos;
};

// Entries with equal contents are equivalent under this order, so a set keeps just the first one
// inserted. The Contents object must outlive the set and must not change while the set is in use.
struct EntryLess {
    const Contents* c;
    bool operator()(const Entry& a, const Entry& b) const { return c->compare(a.file, a.pos, b.file, b.pos) < 0; }
};

// Positions that start a segment (each segment ends with the delimiter) or a long run of one
// byte value inside a segment, with the length of the rest of the segment from there.
template <class F>
void forEachEntry(std::span<const uint8_t> f, uint8_t delim, F&& visit)
{
    // The visitor gets the position, the length from there to the segment's end, and the segment's
    // start. For "ab", 12 spaces and a newline at position 0 the calls are (0, 15, 0) and then (2,
    // 13, 0) for the run of spaces.
    size_t pos = 0;
    const size_t n = f.size();
    while (pos < n) {
        size_t end = pos;
        while (end < n && f[end] != delim)
            ++end;
        if (end < n)
            ++end;  // the delimiter belongs to its segment
        visit(pos, end - pos, pos);
        size_t r = pos;
        while (r < end) {
            size_t q = r + 1;
            while (q < end && f[q] == f[r])
                ++q;
            // A run at the very start of the segment was already reported by the visit above,
            // hence the second condition.
            if (q - r > kRunEntry && r != pos)
                visit(r, end - r, pos);
            r = q;
        }
        pos = end;
    }
}

struct Match {
    uint64_t old;
    uint64_t len;
};

// Appends the tag and length bytes of one item; len must be at least 1. The low nibble of the tag
// holds the kind and the high nibble the top bits of the length, less the smallest length of that
// form. For 300 the medium form stores 300 - 17 = 283 = 0x11B, so the high nibble is 1 and the
// next byte 0x1B. The decoding in add must mirror these offsets exactly.
void putLength(std::vector<uint8_t>& out, uint8_t kindShort, uint64_t len)
{
    // kindShort, +1, +2 are the short, medium and long forms of one item family.
    if (len <= COXBinDiffCalculator::kMaxShort) {
        out.push_back(uint8_t(((len - 1) << 4) | kindShort));
    } else if (len <= COXBinDiffCalculator::kMaxMedium) {
        const uint32_t v = uint32_t(len - 0x11);
        out.push_back(uint8_t(((v >> 8) << 4) | (kindShort + 1)));
        out.push_back(uint8_t(v));
    } else {
        const uint32_t v = uint32_t(len - 0x1011);
        out.push_back(uint8_t(((v >> 16) << 4) | (kindShort + 2)));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
}

}  // namespace

COXBinDiffCalculator::COXBinDiffCalculator() : m_progress(std::make_unique<COXDiffProgress>()) {}

COXBinDiffCalculator::~COXBinDiffCalculator() = default;

void COXBinDiffCalculator::SetProgress(std::unique_ptr<COXDiffProgress> progress)
{
    // A null argument brings back the default object, so m_progress can be used everywhere without
    // a null check.
    m_progress = progress ? std::move(progress) : std::make_unique<COXDiffProgress>();
}

// Reports the message first and then throws, so it does not return. The span overloads of
// SubtractFiles and AddFiles catch Failed, which lets subtract and add stop from inside nested
// lambdas.
void COXBinDiffCalculator::fail(const std::string& message)
{
    m_progress->Abort(message);
    throw Failed{};
}

// A false answer from the progress object means cancel and takes the same way out as an error.
void COXBinDiffCalculator::adjust(int64_t value)
{
    if (!m_progress->Adjust(value))
        fail("Aborting");
}

// A plain sum modulo 2^32. The checking loop in add computes the same sum inline so that it can
// report progress, and the two must stay alike.
uint32_t COXBinDiffCalculator::ByteSum(std::span<const uint8_t> bytes)
{
    uint32_t sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return sum;
}

// Splits long data into items of at most kMaxLong bytes. Empty input writes nothing, which
// subtract relies on when two matches touch.
void COXBinDiffCalculator::WriteInsert(std::vector<uint8_t>& out, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        const size_t n = std::min<size_t>(bytes.size(), kMaxLong);
        putLength(out, InsertShort, n);
        out.insert(out.end(), bytes.begin(), bytes.begin() + ptrdiff_t(n));
        bytes = bytes.subspan(n);
    }
}

void COXBinDiffCalculator::WriteCopy(std::vector<uint8_t>& out, uint64_t offset, uint64_t length)
{
    while (length > 0) {
        const uint64_t n = std::min<uint64_t>(length, kMaxLong);
        // The width is chosen anew for each piece, since the offset grows as a long copy is split.
        // Offset 0x12345 with length 20 takes the three-byte medium form: tag, length byte, then
        // 01 23 45, five bytes in all.
        const int width = offset < 0x10000 ? 2 : offset < 0x1000000 ? 3 : 4;
        putLength(out, width == 2 ? Copy2Short : width == 3 ? Copy3Short : Copy4Short, n);
        for (int i = width - 1; i >= 0; --i)
            out.push_back(uint8_t(offset >> (8 * i)));
        offset += n;
        length -= n;
    }
}

bool COXBinDiffCalculator::SubtractFiles(std::span<const uint8_t> oldFile, std::span<const uint8_t> updated,
                                         std::vector<uint8_t>& diff, const COXDiffFileHeader& header)
{
    try {
        subtract(oldFile, updated, diff, header);
        return true;
    } catch (const Failed&) {
        // A partly built difference is never handed back. Only Failed is caught here; other
        // exceptions, such as a failed allocation, pass through to the caller.
        diff.clear();
        return false;
    }
}

bool COXBinDiffCalculator::AddFiles(std::span<const uint8_t> oldFile, std::span<const uint8_t> diff,
                                    std::vector<uint8_t>& result, const COXDiffFileHeader& header)
{
    try {
        add(oldFile, diff, result, header);
        return true;
    } catch (const Failed&) {
        result.clear();
        return false;
    }
}

// Writes the header, four 32-bit numbers, the items and the end tag, in that order. If the updated
// file is empty there are no items, and the matching passes are skipped.
void COXBinDiffCalculator::subtract(std::span<const uint8_t> oldFile, std::span<const uint8_t> updated,
                                    std::vector<uint8_t>& diff, const COXDiffFileHeader& header)
{
    if (oldFile.size() > kMaxFileSize || updated.size() > kMaxFileSize)
        fail("File too large for a difference file (4 GiB or more)");
    diff.clear();
    header.WriteHeader(diff);
    const size_t numbersAt = diff.size();
    // Reserves the place of the four numbers, which are filled in at the end through numbersAt. An
    // index is kept rather than a pointer because the vector reallocates as it grows.
    diff.resize(numbersAt + kNumbersSize, 0);
    const uint32_t oldSum = ByteSum(oldFile);
    const uint32_t newSum = ByteSum(updated);

    if (!updated.empty()) {
        const size_t n = oldFile.size();
        // Pass 1: the delimiter is the byte value that occurs at the most regular distances,
        // with a mean distance that makes segments of a useful length.
        m_progress->Init(0, int64_t(n), "Pass 1 of 3:");
        int64_t last[256];
        uint64_t count[256] = {};
        double sumSquares[256] = {};
        // Starting at -1 makes the gap before the first occurrence count like the others, and the
        // gap up to n is added after the loop. The gaps of a byte value therefore sum to n + 1.
        // With n = 99 and occurrences at 19, 39, 59 and 79 there are five gaps of 20, so the mean
        // is 20 and the deviation 0.
        for (auto& l : last)
            l = -1;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t v = oldFile[i];
            const double d = double(int64_t(i) - last[v]);
            sumSquares[v] += d * d;
            last[v] = int64_t(i);
            ++count[v];
            if ((i & 4095) == 0)
                adjust(int64_t(i));
        }
        double mean[256], deviation[256];
        for (int v = 0; v < 256; ++v) {
            const double d = double(int64_t(n) - last[v]);
            const double squares = sumSquares[v] + d * d;
            const double k = double(count[v] + 1);
            mean[v] = double(n + 1) / k;
            // Rounding can push the difference slightly below zero, where the square root would
            // give NaN. A NaN would never compare as smaller in the choice below.
            deviation[v] = std::sqrt(std::max(0.0, squares / k - mean[v] * mean[v]));
        }
        int delimiter = -1;
        // Takes the value with the smallest deviation among those with a mean gap from 20 to the
        // bound, widening the bound from 80 in steps of 50 up to 530 while none qualifies. Ties go
        // to the lower byte value. A value absent from a short old file has a single gap of n + 1
        // and deviation 0, so it can win: with n = 60 its mean is 61.
        for (uint64_t bound = 80;; bound += 50) {
            for (int v = 0; v < 256; ++v)
                if (mean[v] >= 20 && mean[v] <= double(bound) && (delimiter < 0 || deviation[v] < deviation[delimiter]))
                    delimiter = v;
            if (delimiter >= 0 || bound >= 500 || bound >= n)
                break;
        }
        m_progress->Close();

        Contents c;
        c.files[0] = oldFile;
        c.files[1] = updated;
        c.delim = uint8_t(delimiter < 0 ? 0 : delimiter);

        // Pass 2: the old file's segments and runs, ordered by content; duplicates are dropped.
        m_progress->Init(0, int64_t(n), "Pass 2 of 3:");
        // The set orders its entries through c, so the files and the delimiter must be set before
        // the first insertion.
        std::set<Entry, EntryLess> index(EntryLess{&c});
        size_t nextAdjust = 0;
        forEachEntry(oldFile, c.delim, [&](size_t pos, size_t, size_t) {
            index.insert(Entry{0, pos});
            if (pos >= nextAdjust) {
                adjust(int64_t(pos));
                nextAdjust = pos + 1024;
            }
        });
        m_progress->Close();

        // Pass 3: each segment of the updated file is looked up, and the best hit is grown
        // both ways over the bytes the two files share.
        m_progress->Init(0, int64_t(updated.size()), "Pass 3 of 3:");
        std::map<uint64_t, Match> matches;  // by position in the updated file
        // Tells whether one earlier match spans from..to, and, if a distance is given, whether it
        // also has that difference between old and updated position. Only the 16 nearest matches
        // starting at or before from are examined, which bounds the cost; false can therefore also
        // mean that the covering match starts further back.
        auto covering = [&](uint64_t from, uint64_t to, std::optional<int64_t> distance) {
            auto it = matches.upper_bound(from);
            for (int steps = 0; steps < 16 && it != matches.begin(); ++steps) {
                --it;
                const uint64_t u = it->first, e = u + it->second.len;
                if (u <= from && e >= to && (!distance || int64_t(it->second.old) - int64_t(u) == *distance))
                    return true;
            }
            return false;
        };
        nextAdjust = 0;
        forEachEntry(updated, c.delim, [&](size_t q, size_t segment, size_t) {
            if (q >= nextAdjust) {
                adjust(int64_t(q));
                nextAdjust = q + 1024;
            }
            if (index.empty() || covering(q, q + segment, std::nullopt))
                return;
            const Entry probe{1, q};
            // In sorted order the longest common beginning is found next to the place where the
            // probe would go. It is enough to try the entry at or after it (side 0) and the one
            // just before it (side 1); on a tie the first stays.
            auto it = index.lower_bound(probe);
            size_t best = 0;
            uint64_t p = 0;
            for (int side = 0; side < 2; ++side) {
                auto cand = it;
                if (side == 1) {
                    if (cand == index.begin())
                        continue;
                    --cand;
                } else if (cand == index.end()) {
                    continue;
                }
                size_t common = 0;
                c.compare(1, q, 0, cand->pos, &common);
                if (common > best) {
                    best = common;
                    p = cand->pos;
                }
            }
            if (best == 0)
                return;
            // A match with the same distance that already contains q was grown as far as it goes,
            // so growing from here would give the same match again.
            if (covering(q, q + 1, int64_t(p) - int64_t(q)))
                return;
            // Counts afresh instead of using best, since compare stops at a delimiter or at its
            // limit and may count a delimiter beyond the end of a file. This loop compares real
            // bytes only and runs on across segments.
            uint64_t fwd = 0;
            while (p + fwd < n && q + fwd < updated.size() && oldFile[p + fwd] == updated[q + fwd])
                ++fwd;
            uint64_t back = 0;
            while (back < p && back < q && oldFile[p - back - 1] == updated[q - back - 1])
                ++back;
            // Both starts move back by the same amount, which keeps the distance between the
            // files. With p = 500, q = 520, back = 8 and fwd = 40 the match is 48 bytes from old
            // position 492 to updated position 512.
            const Match m{p - back, fwd + back};
            const uint64_t u = q - back;
            if (m.len < kMinMatch || covering(u, u + m.len, std::nullopt))
                return;
            // Drops matches that lie wholly inside the new one. Those that reach past its end
            // stay, and the overlap is cut after the pass.
            for (auto r = matches.lower_bound(u); r != matches.end() && r->first < u + m.len;) {
                if (r->first + r->second.len <= u + m.len)
                    r = matches.erase(r);
                else
                    ++r;
            }
            // This cannot replace a longer match starting at u, because covering would have found
            // it and returned above.
            matches[u] = m;
        });
        m_progress->Close();

        // Each match ends where the next begins.
        for (auto it = matches.begin(); it != matches.end();) {
            auto next = std::next(it);
            // A match at 100 of length 50 followed by one at 130 is cut to 30 bytes. If fewer than
            // kMinMatch bytes remain it is erased and its bytes go out as an insert. Afterwards
            // the matches are in order without overlap, which the subtraction u - cursor below
            // needs.
            if (next != matches.end() && it->first + it->second.len > next->first)
                it->second.len = next->first - it->first;
            it = it->second.len < kMinMatch ? matches.erase(it) : next;
        }

        // Everything before cursor is already written. For 40 updated bytes and one match at 10 of
        // length 20, the output is an insert of 10, a copy of 20 and an insert of 10.
        uint64_t cursor = 0;
        for (const auto& [u, m] : matches) {
            WriteInsert(diff, updated.subspan(cursor, u - cursor));
            WriteCopy(diff, m.old, m.len);
            cursor = u + m.len;
        }
        WriteInsert(diff, updated.subspan(cursor));
    }
    // The end tag lets add tell a complete difference from one that was cut off between two items.
    diff.push_back(EndOfStream);

    // The order is old length, old sum, new length, new sum, and add reads it back at the same
    // offsets.
    rec::putBe32(diff.data(), numbersAt, uint32_t(oldFile.size()));
    rec::putBe32(diff.data(), numbersAt + 4, oldSum);
    rec::putBe32(diff.data(), numbersAt + 8, uint32_t(updated.size()));
    rec::putBe32(diff.data(), numbersAt + 12, newSum);
}

// Replays the items in sequence, appending to result either bytes carried in the difference or a
// range of the old file. Each length and offset is checked before it is used, and a failed check
// leaves through fail.
void COXBinDiffCalculator::add(std::span<const uint8_t> oldFile, std::span<const uint8_t> diff,
                               std::vector<uint8_t>& result, const COXDiffFileHeader& header)
{
    result.clear();
    size_t pos = 0;
    // The size test counts on ReadHeader leaving pos just behind the header and not past the end
    // of diff, as the unsigned subtraction would wrap otherwise.
    if (!header.ReadHeader(diff, pos) || diff.size() - pos < kNumbersSize)
        fail(kBadHeader);
    const uint32_t oldLength = rec::be32(diff.data(), pos);
    const uint32_t oldSum = rec::be32(diff.data(), pos + 4);
    const uint32_t newLength = rec::be32(diff.data(), pos + 8);
    const uint32_t newSum = rec::be32(diff.data(), pos + 12);
    pos += kNumbersSize;

    // The old file is checked before anything is built from it.
    m_progress->Init(0, int64_t(oldFile.size()), "Checking:");
    uint32_t sum = 0;
    for (size_t i = 0; i < oldFile.size(); ++i) {
        sum += oldFile[i];
        if ((i & 4095) == 0)
            adjust(int64_t(i));
    }
    m_progress->Close();
    if (oldFile.size() != oldLength || sum != oldSum)
        fail(kWrongOriginal);

    m_progress->Init(0, int64_t(diff.size()), "Apply diff:");
    result.reserve(newLength);
    size_t lastAdjust = pos;
    bool ended = false;
    // Must be called before reading count bytes at pos. Because each advance of pos is checked
    // first, pos never passes diff.size() and the subtraction cannot wrap.
    auto need = [&](size_t count) {
        if (diff.size() - pos < count)
            fail(kCorrupt);
    };
    while (pos < diff.size()) {
        const uint8_t tag = diff[pos++];
        const int kind = tag & 0x0F;
        const uint32_t high = tag >> 4;
        // Decoding stops at the end tag, so bytes after it are ignored.
        if (kind == EndOfStream) {
            ended = true;
            break;
        }
        if (kind > Copy4Long)
            fail(kUnknownTag);
        // Kinds 0 to 2 are inserts, followed by three copy kinds for each offset width of 2, 3 and
        // 4 bytes. Kind 7 gives (7 - 3) % 3 = 1, the medium form, and below 2 + 4 / 3 = 3 offset
        // bytes. The tag numbering must keep this pattern.
        const int form = kind < 3 ? kind : (kind - 3) % 3;  // 0 short, 1 medium, 2 long
        uint64_t length;
        if (form == 0) {
            length = high + 1;
        } else if (form == 1) {
            need(1);
            length = (high * 256 + diff[pos]) + 0x11;
            pos += 1;
        } else {
            need(2);
            length = (high * 65536 + rec::be16(diff.data(), pos)) + 0x1011;
            pos += 2;
        }
        // Checked before anything is appended, so the result never grows beyond the length
        // announced in the difference.
        if (result.size() + length > newLength)
            fail(kCorrupt);
        if (kind < 3) {
            need(length);
            result.insert(result.end(), diff.begin() + ptrdiff_t(pos), diff.begin() + ptrdiff_t(pos + length));
            pos += length;
        } else {
            const int width = 2 + (kind - 3) / 3;
            need(size_t(width));
            uint64_t offset = 0;
            for (int i = 0; i < width; ++i)
                offset = (offset << 8) | diff[pos + size_t(i)];
            pos += size_t(width);
            // The first test protects the subtraction in the second from wrapping. Comparing the
            // remaining size with length avoids adding offset and length.
            if (offset > oldFile.size() || oldFile.size() - offset < length)
                fail(kCorrupt);
            result.insert(result.end(), oldFile.begin() + ptrdiff_t(offset),
                          oldFile.begin() + ptrdiff_t(offset + length));
        }
        if (pos - lastAdjust > 255) {
            adjust(int64_t(pos));
            lastAdjust = pos;
        }
    }
    m_progress->Close();
    // Catches a missing end tag, a result that is too short, and content whose byte sum differs
    // from the recorded one.
    if (!ended || result.size() != newLength || ByteSum(result) != newSum)
        fail(kCorrupt);
}

bool COXBinDiffCalculator::SubtractFiles(const std::filesystem::path& oldPath, const std::filesystem::path& updatedPath,
                                         const std::filesystem::path& diffPath)
{
    return SubtractFiles(oldPath, updatedPath, diffPath, COXDiffFileHeader());
}

bool COXBinDiffCalculator::AddFiles(const std::filesystem::path& oldPath, const std::filesystem::path& diffPath,
                                    const std::filesystem::path& resultPath)
{
    return AddFiles(oldPath, diffPath, resultPath, COXDiffFileHeader());
}

namespace {

// Opens the inputs, reporting each one that cannot be read.
bool openInputs(COXDiffProgress& progress,
                std::initializer_list<std::pair<MappedFile*, const std::filesystem::path*>> files)
{
    // Goes on after a failure so that each unreadable input gets its own message. Errors are
    // reported through Abort and the return value, as the callers do not catch Failed.
    bool ok = true;
    for (auto [file, path] : files) {
        switch (file->open(*path)) {
        case MappedFile::Ok: break;
        case MappedFile::CannotOpen:
            progress.Abort(kCannotOpen + path->string());
            ok = false;
            break;
        case MappedFile::TooLarge:
            progress.Abort("File too large for a difference file (4 GiB or more): " + path->string());
            ok = false;
            break;
        }
    }
    return ok;
}

}  // namespace

bool COXBinDiffCalculator::SubtractFiles(const std::filesystem::path& oldPath, const std::filesystem::path& updatedPath,
                                         const std::filesystem::path& diffPath, const COXDiffFileHeader& header)
{
    MappedFile oldFile, updated;
    if (!openInputs(*m_progress, {{&oldFile, &oldPath}, {&updated, &updatedPath}}))
        return false;
    // The whole difference is built in memory first, so diffPath is not touched when opening,
    // comparing or a cancel ends the work early.
    std::vector<uint8_t> diff;
    if (!SubtractFiles(oldFile.bytes(), updated.bytes(), diff, header))
        return false;
    if (!platform::replaceFile(diffPath, std::span<const uint8_t>(diff))) {
        m_progress->Abort(kCannotOpen + diffPath.string());
        return false;
    }
    return true;
}

bool COXBinDiffCalculator::AddFiles(const std::filesystem::path& oldPath, const std::filesystem::path& diffPath,
                                    const std::filesystem::path& resultPath, const COXDiffFileHeader& header)
{
    MappedFile oldFile, diffFile;
    if (!openInputs(*m_progress, {{&oldFile, &oldPath}, {&diffFile, &diffPath}}))
        return false;
    // The result reaches resultPath only after add has checked its length and byte sum; a failed
    // check returns before any write.
    std::vector<uint8_t> result;
    if (!AddFiles(oldFile.bytes(), diffFile.bytes(), result, header))
        return false;
    if (!platform::replaceFile(resultPath, std::span<const uint8_t>(result))) {
        // Built in one string: GCC 12 at -O2 misreads a chain of + over a one-character
        // temporary as a write past its end (-Warray-bounds).
        std::string message = kCannotOpen + resultPath.string();
        m_progress->Abort(message.insert(0, 1, ' '));
        return false;
    }
    return true;
}
