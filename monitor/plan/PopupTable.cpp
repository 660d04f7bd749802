/*
 * Keeps the rows that say which layout belongs to an area, node, point and event, and turns them
 * into file bytes and back. decode empties the table, picks a row layout by the length of the
 * bytes alone and fills the fixed store of kRows entries. encode writes that store out in the
 * current layout, whatever form it was read from. The row edits work on the first m_count entries
 * and set m_changed when they succeed. FindLayout searches the same entries from the front, so row
 * order decides which of several matching rows wins.
 */
#include "monitor/plan/PopupTable.h"

#include "platform/Bytes.h"

#include <algorithm>
#include <cstring>

namespace plan {

using namespace rec;

namespace {

struct OldForm {
    size_t length, rows, rowSize;
    bool narrow;  // the 92-byte row: node at 1, a 16-bit point, no event kind
};
// Each length is 4 bytes of count plus rows * rowSize, for example 4 + 1000 * 92 = 92004. The
// length is the only key, so no two entries may share one, and rows must not exceed kRows because
// decode writes straight into m_rows.
constexpr OldForm kOldForms[] = {
    {250004, 2500, 100, false},
    {240004, 2500, 96, false},
    {48004, 500, 96, false},
    {92004, 1000, 92, true},
};

}  // namespace

// The store has kRows entries from the start, so edits move rows within it and m_count alone says
// how many are in use.
CPopGraRec::CPopGraRec() : m_rows(kRows) {}

void CPopGraRec::clear()
{
    m_count = 0;
    std::fill(m_rows.begin(), m_rows.end(), PopUpEntry{});
}

PopUpEntry CPopGraRec::fromRow(const uint8_t* p)
{
    PopUpEntry e;
    e.area = p[0];
    e.node = p[1];
    e.kind = le16(p, 2);
    e.second = le16(p, 4);
    e.zero6 = le16(p, 6);
    e.point = le32(p, 8);
    e.mask = le32(p, 12);
    e.layout = utf16Field(p, 16, kNameChars);
    return e;
}

// Mirror of fromRow; an offset changed in one must change in the other. The name starts at 16 and
// its 62 two-byte units end exactly at byte 140.
void CPopGraRec::toRow(const PopUpEntry& e, uint8_t* p)
{
    std::memset(p, 0, kRowSize);
    p[0] = e.area;
    p[1] = e.node;
    putLe16(p, 2, e.kind);
    putLe16(p, 4, e.second);
    putLe16(p, 6, e.zero6);
    putLe32(p, 8, e.point);
    putLe32(p, 12, e.mask);
    // The name is cut at its first NUL, so nothing behind an embedded terminator reaches the file.
    putUtf16Field(p, 16, kNameChars, std::u16string_view(e.layout).substr(0, e.layout.find(u'\0')));
}

// With Form::Unknown the table is left empty, since it is cleared before the length is looked at.
// m_changed is not touched; callers set it.
CPopGraRec::Form CPopGraRec::decode(std::span<const uint8_t> b)
{
    clear();
    if (b.size() == kFileSize) {
        // A count past the table is cut to the rows the file holds.
        m_count = std::min<size_t>(le32(b.data(), 0), kRows);
        // Most of a table is unused zero rows, already cleared above.
        static constexpr uint8_t zero[kRowSize] = {};
        // Rows past the count are read too, so encode gives back whatever the file held there.
        for (size_t i = 0; i < kRows; ++i) {
            const uint8_t* p = b.data() + 4 + i * kRowSize;
            if (std::memcmp(p, zero, kRowSize) != 0)
                m_rows[i] = fromRow(p);
        }
        return Form::Current;
    }
    for (const OldForm& f : kOldForms) {
        if (b.size() != f.length)
            continue;
        // Limiting the count to the rows of this form keeps p inside b even when the stored count
        // is too large.
        const size_t n = std::min<size_t>(le32(b.data(), 0), f.rows);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = b.data() + 4 + i * f.rowSize;
            PopUpEntry& e = m_rows[i];
            if (f.narrow) {
                e.node = p[1];
                e.point = le16(p, 2);
                e.mask = le32(p, 4);
                // For the 92-byte row this is min(42, 84 / 2) = 42. The 100-byte row has room for
                // 44 units but is also held to 42. No old form stores an area, so it stays 0.
                e.layout = utf16Field(p, 8, std::min(kConvertedNameChars, (f.rowSize - 8) / 2));
            } else {
                e.node = p[0];
                e.kind = le16(p, 2);
                e.point = le32(p, 4);
                e.mask = le32(p, 8);
                e.layout = utf16Field(p, 12, std::min(kConvertedNameChars, (f.rowSize - 12) / 2));
            }
            if (e.layout.size() > kConvertedNameChars - 1)
                e.layout.resize(kConvertedNameChars - 1);
        }
        m_count = n;
        return Form::Converted;
    }
    return Form::Unknown;
}

std::vector<uint8_t> CPopGraRec::encode() const
{
    std::vector<uint8_t> out(kFileSize, 0);
    putLe32(out.data(), 0, uint32_t(m_count));
    const PopUpEntry empty;
    for (size_t i = 0; i < kRows; ++i)
        if (!(m_rows[i] == empty))  // an empty row is the zeros already there
            toRow(m_rows[i], out.data() + 4 + i * kRowSize);
    return out;
}

// The limit is the store, not m_count, so an index between the two gives the entry held there.
PopUpEntry CPopGraRec::GetRow(size_t index) const { return index < kRows ? m_rows[index] : PopUpEntry{}; }

std::vector<PopUpEntry> CPopGraRec::rows() const
{
    return {m_rows.begin(), m_rows.begin() + std::ptrdiff_t(std::min(m_count, m_rows.size()))};
}

bool CPopGraRec::SetRow(size_t index, const PopUpEntry& row)
{
    if (index >= m_count)
        return false;
    m_rows[index] = row;
    m_changed = true;
    return true;
}

// An index equal to m_count appends. Rows move from the end backwards so that none is overwritten
// before it is copied: with 3 rows and index 1, row 2 goes to 3, row 1 to 2, and the new row lands
// at 1.
bool CPopGraRec::AddRow(size_t index, const PopUpEntry& row)
{
    if (m_count >= kRows || index > m_count)
        return false;
    for (size_t i = m_count; i > index; --i)
        m_rows[i] = m_rows[i - 1];
    m_rows[index] = row;
    ++m_count;
    m_changed = true;
    return true;
}

bool CPopGraRec::DeleteRow(size_t index)
{
    if (m_count == 0 || index >= m_count)
        return false;
    for (size_t i = index; i + 1 < m_count; ++i)
        m_rows[i] = m_rows[i + 1];
    // The vacated last row is cleared, so the rows past the count stay zero.
    m_rows[m_count - 1] = PopUpEntry{};
    --m_count;
    m_changed = true;
    return true;
}

// eventBit may hold several bits, and one in common is enough; an eventBit of 0 matches no row.
std::u16string CPopGraRec::FindLayout(uint8_t area, uint8_t node, uint32_t point, uint32_t eventBit,
                                      uint16_t* second) const
{
    for (size_t i = 0; i < m_count; ++i) {
        const PopUpEntry& e = m_rows[i];
        if (e.area == area && e.node == node && e.point == point && (e.mask & eventBit)) {
            if (second)
                *second = e.second;
            return e.layout;
        }
    }
    return {};
}

}  // namespace plan
