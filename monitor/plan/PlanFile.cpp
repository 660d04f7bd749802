/*
 * Converts floor plans between bytes and PlanContent, reading two file forms and writing one.
 * decode tries the fixed-size record form first and falls back to the archive form, whose stream
 * is walked by ArchiveReader. Both give the same SymbolRecord, so encode can save a plan from
 * either as records. Offsets in fromRecord and toRecord mirror each other and must be changed
 * together. Damaged archive input gives no plan, while a cut record file gives the symbols that
 * are still whole.
 */
#include "monitor/plan/PlanFile.h"

#include "platform/Bytes.h"

#include <bit>
#include <cstring>

namespace plan {

using namespace rec;

namespace {
// A field's text ends at its first NUL (an archive string may hold one past its text).
std::u16string_view text(const std::u16string& s) { return std::u16string_view(s).substr(0, s.find(u'\0')); }
}  // namespace

// The caller must supply a full record, as no length is checked here. Bytes 3 and 168 to 171 have
// no field in SymbolRecord, so they do not survive a load and save.
SymbolRecord fromRecord(const uint8_t* p)
{
    SymbolRecord s;
    s.area = p[0];
    s.node = p[1];
    s.kind = p[2];
    s.kept4 = le16(p, 4);
    s.kept6 = le16(p, 6);
    s.point = le32(p, 8);
    s.kept12 = le32(p, 12);
    // 62 units of two bytes fill bytes 16 to 139, right up to the next field.
    s.pictureBase = utf16Field(p, 16, kPathChars);
    s.kept140 = p[140];
    s.kept141 = p[141];
    s.kept142 = p[142];
    s.watch = p[143];
    s.red = p[144];
    s.green = p[145];
    s.blue = p[146];
    s.kept147 = p[147];
    s.setIndex = le16(p, 148);
    s.letterIndex = le16(p, 150);
    s.sizeIndex = le16(p, 152);
    s.x = le16(p, 154);
    s.y = le16(p, 156);
    s.labelX = le16(p, 158);
    s.labelY = le16(p, 160);
    s.thirdX = le16(p, 162);
    s.thirdY = le16(p, 164);
    s.flags = le16(p, 166);
    s.scale = leFloat(p, 172);
    s.offset = leFloat(p, 176);
    s.label = utf16Field(p, 180, kLabelChars);
    // The last field: 264 + 42 * 2 = 348, the record size.
    s.secondText = utf16Field(p, 264, kLabelChars);
    return s;
}

void toRecord(const SymbolRecord& s, uint8_t* p)
{
    // Clearing first gives the bytes without a field a fixed value of 0 instead of what the buffer
    // held.
    std::memset(p, 0, kRecordSize);
    p[0] = s.area;
    p[1] = s.node;
    putLe16(p, 2, s.kind);  // the high byte of the type word stays 0
    putLe16(p, 4, s.kept4);
    putLe16(p, 6, s.kept6);
    putLe32(p, 8, s.point);
    putLe32(p, 12, s.kept12);
    putUtf16Field(p, 16, kPathChars, text(s.pictureBase));
    p[140] = s.kept140;
    p[141] = s.kept141;
    p[142] = s.kept142;
    p[143] = s.watch;
    p[144] = s.red;
    p[145] = s.green;
    p[146] = s.blue;
    p[147] = s.kept147;
    putLe16(p, 148, s.setIndex);
    putLe16(p, 150, s.letterIndex);
    putLe16(p, 152, s.sizeIndex);
    putLe16(p, 154, s.x);
    putLe16(p, 156, s.y);
    putLe16(p, 158, s.labelX);
    putLe16(p, 160, s.labelY);
    putLe16(p, 162, s.thirdX);
    putLe16(p, 164, s.thirdY);
    putLe16(p, 166, s.flags);
    putLeFloat(p, 172, s.scale);
    putLeFloat(p, 176, s.offset);
    putUtf16Field(p, 180, kLabelChars, text(s.label));
    putUtf16Field(p, 264, kLabelChars, text(s.secondText));
}

std::optional<PlanContent> decodeRecords(std::span<const uint8_t> b)
{
    if (b.size() < kHeaderSize || le16(b.data(), 0) != kMagic)
        return std::nullopt;
    PlanContent plan;
    plan.background = utf16Field(b.data(), 4, kPathChars);
    const size_t count = le16(b.data(), 2);
    const size_t whole = (b.size() - kHeaderSize) / kRecordSize;
    // The smaller of the stated and the present count is used. A file of 924 bytes that states 5
    // symbols has (924 - 128) / 348 = 2 whole ones, and the 100 bytes left over are ignored.
    const size_t n = count < whole ? count : whole;
    plan.symbols.reserve(n);
    for (size_t i = 0; i < n; ++i)
        plan.symbols.push_back(fromRecord(b.data() + kHeaderSize + i * kRecordSize));
    return plan;
}

namespace {

// The framework's archive stream over bytes; every read is checked against the end.
class ArchiveReader {
public:
    explicit ArchiveReader(std::span<const uint8_t> b) : m_b(b) {}
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_b.size(); }

    const uint8_t* take(size_t n)
    {
        // A failure sticks: once a read runs past the end, later reads fail too and the number
        // readers return 0. Callers can therefore read a run of fields and test ok() once. The
        // position never exceeds the size, so the subtraction cannot wrap.
        if (!m_ok || m_b.size() - m_pos < n) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* p = m_b.data() + m_pos;
        m_pos += n;
        return p;
    }
    uint8_t u8()
    {
        const uint8_t* p = take(1);
        return p ? p[0] : 0;
    }
    uint16_t u16()
    {
        const uint8_t* p = take(2);
        return p ? le16(p, 0) : 0;
    }
    uint32_t u32()
    {
        const uint8_t* p = take(4);
        return p ? le32(p, 0) : 0;
    }
    float f32()
    {
        const uint8_t* p = take(4);
        return p ? leFloat(p, 0) : 0.0f;
    }

    // A length-prefixed string: 8-bit characters, or UTF-16 after the 0xFF 0xFFFE marker.
    std::u16string string()
    {
        bool wide = false;
        uint64_t len = 0;
        // The length takes one byte below 0xFF, else 0xFF and 16 bits, else 0xFFFF and 32 bits.
        // 300 narrow characters start with FF 2C 01, and 5 wide ones with FF FE FF 05. After the
        // marker the length is read from the start again; a second 0xFFFE is taken as a length.
        for (;;) {
            len = u8();
            if (len < 0xFF)
                break;
            len = u16();
            if (len == 0xFFFE && !wide) {
                wide = true;
                continue;
            }
            if (len < 0xFFFF)
                break;
            len = u32();
            break;
        }
        std::u16string s;
        const size_t unit = wide ? 2 : 1;
        // Tested before the reserve, so a damaged length cannot ask for more memory than the
        // file's own size justifies. Dividing the rest by the unit avoids an overflow from
        // multiplying the length.
        if (!m_ok || len > (m_b.size() - m_pos) / unit) {
            m_ok = false;
            return s;
        }
        const uint8_t* p = take(size_t(len) * unit);
        s.reserve(size_t(len));
        // Narrow characters are widened by value without a code page, so byte 0xE9 becomes U+00E9.
        for (size_t i = 0; i < len; ++i)
            s.push_back(wide ? char16_t(le16(p, 2 * i)) : char16_t(p[i]));
        return s;
    }

private:
    // A view only; the bytes must outlive the reader.
    std::span<const uint8_t> m_b;
    size_t m_pos = 0;
    bool m_ok = true;
};

void readSymbol(ArchiveReader& ar, SymbolRecord& s)
{
    // Area, the first kept word and the kept u32 are not in this form: they stay 0.
    s = SymbolRecord{};
    // The stream has no offsets, so these reads must keep their order, which differs from the
    // record form: watch comes before kept142, and the colours follow the positions. The set,
    // letter and size indexes are not read and stay 0. The caller checks ok() afterwards.
    s.pictureBase = ar.string();
    s.label = ar.string();
    s.secondText = ar.string();
    s.kind = ar.u8();
    s.node = ar.u8();
    s.kept140 = ar.u8();
    s.kept141 = ar.u8();
    s.watch = ar.u8();
    s.kept142 = ar.u8();
    s.point = ar.u32();
    s.scale = ar.f32();
    s.offset = ar.f32();
    s.x = ar.u16();
    s.y = ar.u16();
    s.labelX = ar.u16();
    s.labelY = ar.u16();
    s.thirdX = ar.u16();
    s.thirdY = ar.u16();
    s.flags = ar.u16();
    s.red = ar.u8();
    s.green = ar.u8();
    s.blue = ar.u8();
    s.kept147 = ar.u8();
    s.kept6 = ar.u16();
}

}  // namespace

std::optional<PlanContent> decodeArchive(std::span<const uint8_t> b)
{
    ArchiveReader ar(b);
    PlanContent plan;
    plan.background = ar.string();
    uint32_t count = ar.u16();
    // 0xFFFF announces a 32-bit count. Counts above kMaxSymbols are refused, so a plan that loads
    // also fits the 16-bit count encode writes.
    if (count == 0xFFFF)
        count = ar.u32();
    if (!ar.ok() || count > kMaxSymbols)
        return std::nullopt;
    // The stream numbers classes and objects in one sequence from 1; only our symbol class
    // is known, and an element may not repeat an object already read (the plan owns each).
    uint32_t mapCount = 1;
    uint32_t symbolClass = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t tag = ar.u16();
        uint32_t obTag = tag;
        // A short tag has its class bit moved from bit 15 to bit 31, so 0x8001 becomes 0x80000001
        // and compares like a long tag.
        if (tag == 0x7FFF)
            obTag = ar.u32();
        else
            obTag = (uint32_t(tag & 0x8000) << 16) | (tag & 0x7FFF);
        if (!ar.ok())
            return std::nullopt;
        // Must be tested before the class bit, since 0xFFFF has that bit set too. It introduces
        // the class by name: the first symbol makes the class number 1 and itself number 2, and
        // the next symbol then refers to the class with tag 0x8001.
        if (tag == 0xFFFF) {
            const uint16_t schema = ar.u16();
            const uint16_t len = ar.u16();
            const uint8_t* name = ar.take(len);
            if (!ar.ok() || schema != 0 || len != 9 || std::memcmp(name, "CPopIORec", 9) != 0)
                return std::nullopt;
            symbolClass = mapCount++;
        } else if (obTag & 0x80000000u) {
            if ((obTag & 0x7FFFFFFFu) != symbolClass || symbolClass == 0)
                return std::nullopt;
        } else if (obTag == 0) {
            // Takes no number in the sequence and adds no symbol, so a plan may hold fewer symbols
            // than the count.
            continue;  // a null element
        } else {
            return std::nullopt;
        }
        // The symbol itself uses up a number, even though it is never looked up, or later class
        // numbers would be off.
        ++mapCount;
        SymbolRecord s;
        readSymbol(ar, s);
        if (!ar.ok())
            return std::nullopt;
        plan.symbols.push_back(std::move(s));
    }
    // Bytes past the list mean the file is something else.
    if (!ar.atEnd())
        return std::nullopt;
    return plan;
}

std::optional<PlanContent> decode(std::span<const uint8_t> bytes)
{
    // A matching magic settles the form, even for a cut file; the archive form is tried only when
    // the header is too short or the magic differs.
    if (auto p = decodeRecords(bytes))
        return p;
    return decodeArchive(bytes);
}

std::vector<uint8_t> encode(const PlanContent& plan)
{
    // Symbols past the limit are dropped, which keeps the 16-bit count equal to the records
    // written. Two symbols give 128 + 2 * 348 = 824 bytes.
    const size_t n = plan.symbols.size() < kMaxSymbols ? plan.symbols.size() : kMaxSymbols;
    std::vector<uint8_t> out(kHeaderSize + n * kRecordSize, 0);
    putLe16(out.data(), 0, kMagic);
    putLe16(out.data(), 2, uint16_t(n));
    // The path field runs to the end of the header: 61 characters and the terminator.
    putUtf16Field(out.data(), 4, kPathChars, text(plan.background));
    for (size_t i = 0; i < n; ++i)
        toRecord(plan.symbols[i], out.data() + kHeaderSize + i * kRecordSize);
    return out;
}

}  // namespace plan
