#include "access/PointNameFile.h"

#include "platform/Bytes.h"
#include "platform/CodePage.h"
#include "platform/StoreFile.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>

namespace pointnames {

namespace {}  // namespace

Table decode(std::span<const uint8_t> b)
{
    Table t;
    if (b.size() < size_t(kBytes))
        return t;
    for (int i = 0; i < kNames; ++i)
        t[size_t(i)] = QString::fromStdU16String(rec::utf16Field(b.data(), size_t(i) * kSlotChars * 2, kSlotChars));
    return t;
}

Table decodeOld(std::span<const uint8_t> b)
{
    Table t;
    if (b.size() < size_t(kOldBytes))
        return t;
    for (int i = 0; i < kNames; ++i) {
        const std::string raw = rec::byteField(b.data(), size_t(i) * kSlotChars, kSlotChars);
        std::u16string text;
        platform::toUtf16(platform::CP_ACP, raw, text, true);
        t[size_t(i)] = QString::fromStdU16String(text).left(kSlotChars - 1);
    }
    return t;
}

std::vector<uint8_t> encode(const Table& t)
{
    std::vector<uint8_t> b(size_t(kBytes), 0);
    for (int i = 0; i < kNames; ++i)
        rec::putUtf16Field(b.data(), size_t(i) * kSlotChars * 2, kSlotChars, t[size_t(i)].toStdU16String());
    return b;
}

bool save(const QString& path, const Table& t)
{
    const std::vector<uint8_t> b = encode(t);
    return platform::storefile::replace(path, QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())));
}

Table load(const QString& path)
{
    // Only its two forms are read; a longer file is of neither.
    const QByteArray bytes = platform::storefile::readAll(path, std::max(kBytes, kOldBytes)).value_or(QByteArray());
    const std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    if (b.size() == size_t(kBytes))
        return decode(b);
    Table t;
    if (b.size() == size_t(kOldBytes)) {
        // Every name of the older form is converted (the outputs' names too), and the file
        // takes the current form; the old bytes are kept aside.
        t = decodeOld(b);
        platform::storefile::keepAside(path, QStringLiteral("old"));
    } else if (!b.empty()) {
        platform::storefile::keepAside(path, QStringLiteral("bad"));
    }
    save(path, t);
    return t;
}

}  // namespace pointnames
