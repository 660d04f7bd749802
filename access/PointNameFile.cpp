/*
 * Converts the 33 point names between their table and two fixed-length file forms, and keeps the
 * file in the current one. load picks the form by byte count alone, rewrites what is not in the
 * current form and returns the names to show. saveChanges instead merges a few edited names into
 * whatever the file holds at that moment, while save puts a whole table in its place. Both load
 * and saveChanges lean on the store-file layer to take another station's writes into account.
 */
#include "access/PointNameFile.h"

#include "platform/Bytes.h"
#include "platform/CodePage.h"
#include "platform/StoreFile.h"
#include "platform/StoreFileGuard.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>

namespace pointnames {

namespace {}  // namespace

Table decode(std::span<const uint8_t> b)
{
    Table t;
    // Short input gives 33 empty names; of longer input only the first 1,452 bytes are read.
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
        // Cut to 21 characters, because the current 22-character slot must also hold the
        // terminating zero.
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

namespace {

QByteArray bytesOf(const Table& t)
{
    const std::vector<uint8_t> b = encode(t);
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

std::span<const uint8_t> spanOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())};
}

}  // namespace

bool save(const QString& path, const Table& t) { return platform::storefile::replace(path, bytesOf(t)); }

Table load(const QString& path)
{
    platform::storefile::ReadMark mark;
    const std::optional<QByteArray> read = platform::storefile::readMarked(path, mark);
    // errno separates a missing file, which goes on to be created, from one that cannot be read,
    // so no other call may come between the read and this test.
    if (!read && errno != ENOENT)
        return {};  // refused or unreadable: left as it is
    const QByteArray bytes = read.value_or(QByteArray());
    if (bytes.size() == kBytes)
        return decode(spanOf(bytes));
    Table t;
    if (bytes.size() == kOldBytes) {
        // Every name of the older form is converted (the outputs' names too), and the file
        // takes the current form; the old bytes are kept aside.
        t = decodeOld(spanOf(bytes));
        // Set aside before the replacement further down, which would otherwise overwrite the old
        // bytes.
        platform::storefile::keepAside(path, QStringLiteral("old"));
    } else if (!bytes.isEmpty()) {
        platform::storefile::keepAside(path, QStringLiteral("bad"));
    }
    // Written only while the file still is what was read: another station that made or saved
    // it meanwhile keeps its names, which are then shown.
    if (platform::storefile::replaceIfUnchanged(path, bytesOf(t), mark) == platform::storefile::Replaced::Changed) {
        const std::optional<QByteArray> now = platform::storefile::readAll(path);
        if (now && now->size() == kBytes)
            return decode(spanOf(*now));
    }
    return t;
}

bool saveChanges(const QString& path, const std::map<int, QString>& changed, Table& stored)
{
    return platform::storefile::updateMerged(path, [&](const std::optional<QByteArray>& held) {
        Table t = held && held->size() == kBytes      ? decode(spanOf(*held))
                  : held && held->size() == kOldBytes ? decodeOld(spanOf(*held))
                                                      : Table{};
        for (const auto& [name, text] : changed)
            if (name >= 0 && name < kNames)
                t[size_t(name)] = text;
        // Filled before the write is known to have succeeded, so a caller can rely on it only when
        // true comes back.
        stored = t;
        return bytesOf(t);
    });
}

}  // namespace pointnames
