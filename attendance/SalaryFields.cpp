/*
 * Reads and edits the fields of a salary record held as raw bytes. Two constant tables pair
 * control ids with offsets; an entry from numberFields goes to numberText or setNumber, one from
 * textFields to text or setText. Dates, times and grades need no table, as their enum values are
 * the offsets themselves. No function here checks the record's length, so it must be full size
 * beforehand.
 */
#include "attendance/SalaryFields.h"

#include "attendance/RecordFields.h"

#include <array>
#include <cstring>
#include <limits>

namespace attendance::salary {

using namespace attendance::fields;

namespace {

// The type sets how many bytes a store touches. Control 1592 must stay U16: its bytes are 396 and
// 397, and a 32-bit store there would overwrite the two grades at 398 and 399.
constexpr std::array<NumberField, 27> kNumbers{{
    {1584, 0, Type::F32},
    {1618, 28, Type::F32},
    {1877, 392, Type::I32},
    {1875, 4, Type::F32},
    {1876, 8, Type::F32},
    {1587, 16, Type::F32},
    {1591, 12, Type::F32},
    {1586, 20, Type::F32},
    {1592, 396, Type::U16, 0, 1000},
    {1619, 452, Type::U32, 0, 31},
    {1626, 40, Type::F32},
    {1604, 456, Type::U32, 0, 1800},
    {1605, 460, Type::U32, 0, 31},
    {1628, 36, Type::F32},
    {1629, 44, Type::F32},
    {1630, 100, Type::F32},
    {1631, 412, Type::F32},
    {1632, 416, Type::F32},
    // The payment column.
    {1606, 52, Type::F32},
    {1607, 56, Type::F32},
    {1608, 60, Type::F32},
    {1609, 64, Type::F32},
    {1610, 68, Type::F32},
    {1611, 72, Type::F32},
    {1612, 76, Type::F32},
    {1613, 80, Type::F32},
    {1614, 84, Type::F32},
}};

constexpr std::array<TextField, 11> kTexts{{
    {1594, 104},
    {1595, 128},
    {1596, 152},
    {1597, 176},
    {1598, 200},
    {1599, 224},
    {1600, 248},
    {1601, 272},
    {1602, 296},
    {2088, 344},
    {2089, 368},
}};

uint32_t u32(const QByteArray& b, int at) { return uint32_t(le32(b, at)); }

}  // namespace

std::span<const NumberField> numberFields() { return kNumbers; }
std::span<const TextField> textFields() { return kTexts; }

QString numberText(const QByteArray& r, const NumberField& f)
{
    switch (f.type) {
    // Seven significant digits hide the float's rounding: a stored 0.1 shows as 0.1, not
    // 0.1000000015.
    case Type::F32: return QString::number(double(f32(r, f.offset)), 'g', 7);
    case Type::I32: return QString::number(le32(r, f.offset));
    case Type::U16: return QString::number(le16(r, f.offset));
    case Type::U32: return QString::number(u32(r, f.offset));
    }
    return {};
}

bool setNumber(QByteArray& r, const NumberField& f, const QString& text, QString* error)
{
    const QString t = text.trimmed();
    bool ok = false;
    if (f.type == Type::F32) {
        // An empty text stores 0 in a float field, while an integer field refuses it below, since
        // toLongLong fails on it.
        const float v = t.isEmpty() ? 0.0f : t.toFloat(&ok);
        if (!t.isEmpty() && !ok) {
            if (error)
                *error = QStringLiteral("Please enter a number.");
            return false;
        }
        putF32(r, f.offset, v);
        return true;
    }
    // Parsed in 64 bits so that the range test sees the value as typed: 70000 for a U16 field is
    // refused, where narrowing first would give 4464.
    const qlonglong v = t.toLongLong(&ok);
    int64_t lo = f.min, hi = f.max;
    // With max 0 the entry's min is ignored too, and both limits come from the type.
    if (hi == 0) {
        lo = f.type == Type::I32 ? std::numeric_limits<int32_t>::min() : 0;
        hi = f.type == Type::I32   ? std::numeric_limits<int32_t>::max()
             : f.type == Type::U16 ? 0xFFFF
                                   : int64_t(0xFFFFFFFF);
    }
    if (!ok) {
        if (error)
            *error = QStringLiteral("Please enter an integer.");
        return false;
    }
    if (v < lo || v > hi) {
        if (error)
            *error = QStringLiteral("Please enter an integer between %1 and %2.").arg(lo).arg(hi);
        return false;
    }
    if (f.type == Type::U16)
        put16(r, f.offset, uint16_t(v));
    else
        put32(r, f.offset, uint32_t(v));
    return true;
}

QString text(const QByteArray& r, const TextField& f) { return utf16Field(r, f.offset, 12).left(kTextChars); }

void setText(QByteArray& r, const TextField& f, const QString& t)
{
    putUtf16Field(r, f.offset, 12, t.left(kTextChars));
}

QDate repairDate(QByteArray& r, DateField at)
{
    // Two bytes of year, then one each for month and day; the casts keep a byte above 127 from
    // turning negative.
    const QDate d(le16(r, at), uint8_t(r[at + 2]), uint8_t(r[at + 3]));
    if (d.isValid() && d.year() >= 1900)
        return d;
    // The record itself changes here, so just showing a bad date alters the bytes.
    setDate(r, at, QDate(2001, 1, 1));
    return QDate(2001, 1, 1);
}

// An invalid QDate has year, month and day 0 and is stored as zeros, which repairDate later
// replaces.
void setDate(QByteArray& r, DateField at, const QDate& d)
{
    put16(r, at, uint16_t(d.year()));
    r[at + 2] = char(d.month());
    r[at + 3] = char(d.day());
}

int minutes(const QByteArray& r, TimeField at) { return le32(r, at); }
void setMinutes(QByteArray& r, TimeField at, int m) { put32(r, at, uint32_t(m)); }

int gradeIndex(const QByteArray& r, GradeField at)
{
    const int g = uint8_t(r[at]);
    return g < kGrades ? g : -1;
}

void setGrade(QByteArray& r, GradeField at, int listIndex)
{
    // An index outside the list is ignored, so a stored byte of 200, which gradeIndex reports as
    // -1, survives when that -1 is passed back.
    if (listIndex >= 0 && listIndex < kGrades)
        r[at] = char(listIndex);
}

}  // namespace attendance::salary
