/*
 * Moves text between the fixed-width fields of a stored record and QString, and turns lists of
 * lines into code-page bytes for a listing. The field functions work at the offset they are given
 * and do not test it against the record's length, so the record must already span the whole field.
 */
#include "attendance/RecordFields.h"

#include "platform/CodePage.h"
#include "platform/StoreFile.h"

#include <cstring>
#include <string>

namespace attendance::fields {

QString utf16Field(const QByteArray& b, qsizetype at, int units)
{
    QString s;
    for (int i = 0; i < units; ++i) {
        const uint16_t u = le16(b, at + 2 * i);
        if (u == 0)
            break;
        s.append(QChar(u));
    }
    return s;
}

void putUtf16Field(QByteArray& b, qsizetype at, int units, const QString& text)
{
    std::memset(b.data() + at, 0, size_t(units) * 2);
    // One unit is kept for the terminator: with units 12 at most 11 are copied, and the zeros
    // written above end the text and clear what a longer one left behind.
    const QString t = text.left(units - 1);
    for (int i = 0; i < t.size(); ++i)
        put16(b, at + 2 * i, t[i].unicode());
}

QString ansiField(const QByteArray& b, qsizetype at, int bytes, int codePage)
{
    const char* p = b.constData() + at;
    // A text that fills its field has no NUL, so the scan stops at the field's size.
    const size_t n = strnlen(p, size_t(bytes));
    std::u16string out;
    platform::toUtf16(codePage, std::string_view(p, n), out, true);
    return QString::fromStdU16String(out);
}

QByteArray ansiLines(const QStringList& lines, int codePage)
{
    QByteArray out;
    for (const QString& l : lines) {
        std::string bytes;
        platform::fromUtf16(codePage,
                            std::u16string_view(reinterpret_cast<const char16_t*>(l.utf16()), size_t(l.size())), bytes);
        out.append(bytes.data(), qsizetype(bytes.size()));
        out.append("\r\n");
    }
    return out;
}

bool writeTextFile(const QString& path, const QStringList& lines, QString* error, int codePage)
{
    return platform::storefile::replaceAll({{path, ansiLines(lines, codePage)}}, error);
}

}  // namespace attendance::fields
