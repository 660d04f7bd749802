#pragma once
// A project file "*.set": the paths of the File System Mode stores (the Files values) in ten
// fixed UTF-16LE fields, 6,696 bytes. Older files end after the ninth field (5,924 bytes) and
// have no salary file.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

class ProjectFile {
public:
    static constexpr size_t kSize = 6696;
    static constexpr size_t kOldSize = 5924;
    enum Index { Server, Path, UserCards, DoorGroup, TimeZone, Holiday, WrkName, DoorName, Access, Salary, kFields };
    struct Field {
        size_t offset;
        size_t bytes;
    };
    static constexpr std::array<Field, kFields> kLayout = {{{0, 260},
                                                            {260, 260},
                                                            {520, 772},
                                                            {1292, 772},
                                                            {2064, 772},
                                                            {2836, 772},
                                                            {3608, 772},
                                                            {4380, 772},
                                                            {5152, 772},
                                                            {5924, 772}}};
    static_assert(kLayout[Salary].offset + kLayout[Salary].bytes == kSize);
    static_assert(kLayout[Salary].offset == kOldSize);

    std::array<QString, kFields> values;
    bool hasSalary = true;

    // nullopt for a file shorter than the older form (nothing of it is taken).
    static std::optional<ProjectFile> decode(std::span<const uint8_t> bytes);
    QByteArray encode() const;

    // The current Files values, and writing them back: Path and Server as folders ending in
    // "/", PopGra following Path; without a salary field, Salary is "<Path>Default.sly".
    static ProjectFile fromSettings();
    void toSettings() const;

    enum class LoadResult { Loaded, Unreadable, TooShort };
    // Reads a project file; nothing is created. *error: errno of an unreadable file.
    static LoadResult load(const QString& path, ProjectFile* out, int* error = nullptr);
    // Writes the whole file through a temporary file renamed into place.
    static bool save(const QString& path, const ProjectFile& project, int* error = nullptr);

    // The project's name as the Files value keeps it: the file's title.
    static QString projectName(const QString& path);
};
