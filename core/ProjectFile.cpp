/*
 * Converts the ten store paths between the settings and the fixed-width fields of a project file.
 * fromSettings fills a project that save encodes and writes; load reads and decodes one, and
 * toSettings puts it back into the settings. The Index order ties values, kLayout and the key
 * table together, so a change to one must be made in all three.
 */
#include "core/ProjectFile.h"

#include "core/DataFolder.h"
#include "core/SettingsKeys.h"

#include "platform/Bytes.h"
#include "platform/StoreFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <vector>

namespace {

const settings::TextKey* key(int i)
{
    static const settings::TextKey* keys[ProjectFile::kFields] = {
        &settings::kServerFolder, &settings::kDataPath,    &settings::kUserCardsFile, &settings::kDoorGroupFile,
        &settings::kTimeZoneFile, &settings::kHolidayFile, &settings::kWrkNameFile,   &settings::kDoorNameFile,
        &settings::kAccessFile,   &settings::kSalaryFile};
    return keys[i];
}

bool isFolder(int i) { return i == ProjectFile::Server || i == ProjectFile::Path; }

}  // namespace

std::optional<ProjectFile> ProjectFile::decode(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kOldSize)
        return std::nullopt;
    ProjectFile p;
    // A length from 5,924 to 6,695 bytes counts as the older form, so a partly present salary
    // field is ignored.
    p.hasSalary = bytes.size() >= kSize;
    for (int i = 0; i < kFields; ++i) {
        if (i == Salary && !p.hasSalary)
            break;
        const Field f = kLayout[size_t(i)];
        // Widths are in bytes but the field helpers take UTF-16 units: 772 bytes are 386 units.
        p.values[size_t(i)] = QString::fromStdU16String(rec::utf16Field(bytes.data(), f.offset, f.bytes / 2));
    }
    return p;
}

QByteArray ProjectFile::encode() const
{
    QByteArray out(int(kSize), '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    for (int i = 0; i < kFields; ++i) {
        const Field f = kLayout[size_t(i)];
        rec::putUtf16Field(p, f.offset, f.bytes / 2, values[size_t(i)].toStdU16String());
    }
    return out;
}

ProjectFile ProjectFile::fromSettings()
{
    ProjectFile p;
    for (int i = 0; i < kFields; ++i)
        p.values[size_t(i)] = key(i)->get();
    return p;
}

void ProjectFile::toSettings() const
{
    QString path;
    for (int i = 0; i < kFields; ++i) {
        QString v = values[size_t(i)];
        // Path has index 1 and Salary index 9, so path already holds the converted folder when the
        // default salary file is joined to it.
        if (i == Salary && !hasSalary)
            v = DataFolder::join(path, DataFolder::defaultSalary());
        else if (isFolder(i))
            v = DataFolder::fromStored(v);
        else
            v = DataFolder::normalizeStoredPath(v);
        key(i)->set(v);
        if (i == Path) {
            path = v;
            settings::kPopGraFolder.set(DataFolder::join(path, DataFolder::defaultPopGra()));
        }
    }
}

ProjectFile::LoadResult ProjectFile::load(const QString& path, ProjectFile* out, int* error)
{
    QFile f;
    if (!platform::storefile::openForReading(f, path)) {
        if (error)
            *error = errno;
        return LoadResult::Unreadable;
    }
    const QByteArray bytes = f.read(qint64(kSize));
    // A short read without an error is just a short file, left for decode to judge; a short read
    // with one is reported as EIO.
    if (bytes.size() < qsizetype(kSize) && f.error() != QFileDevice::NoError) {
        if (error)
            *error = EIO;
        return LoadResult::Unreadable;
    }
    auto p = decode(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
    if (!p)
        return LoadResult::TooShort;
    // Reached only after a full decode, so on failure the caller's project stays unchanged.
    if (out)
        *out = *p;
    return LoadResult::Loaded;
}

bool ProjectFile::save(const QString& path, const ProjectFile& project, int* error)
{
    const QByteArray bytes = project.encode();
    int err = 0;
    const bool ok = error ? platform::storefile::replace(path, bytes, &err) : platform::storefile::replace(path, bytes);
    if (error)
        *error = err;
    return ok;
}

// Only the last suffix is dropped: "Site.2.set" gives "Site.2".
QString ProjectFile::projectName(const QString& path) { return QFileInfo(path).completeBaseName(); }
