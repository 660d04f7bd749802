// A project file ("*.set") of any length: decoded from memory and from a file, encoded again,
// and the encoding read back.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzScratch.h"
#include "core/ProjectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto decoded = ProjectFile::decode(std::span(data, size));
    const auto path = fuzzscratch::put("project.set", data, size);
    ProjectFile p;
    const bool loaded = ProjectFile::load(QString::fromStdString(path.string()), &p) == ProjectFile::LoadResult::Loaded;
    if (loaded != decoded.has_value())
        __builtin_trap();
    if (!loaded)
        return 0;
    const QByteArray again = p.encode();
    if (again.size() != qsizetype(ProjectFile::kSize))
        __builtin_trap();
    const auto round = ProjectFile::decode(std::span(reinterpret_cast<const uint8_t*>(again.constData()), size_t(again.size())));
    if (!round)
        __builtin_trap();
    for (int i = 0; i < ProjectFile::kFields; ++i) {
        const QString& v = p.values[size_t(i)];
        const QString& r = round->values[size_t(i)];
        const int room = int(ProjectFile::kLayout[size_t(i)].bytes / 2) - 1;  // one for the NUL
        // A value that fits comes back whole; a longer one cut, by one more to keep a pair.
        if (v.size() <= room ? r != v : (r != v.left(room) && r != v.left(room - 1)))
            __builtin_trap();
    }
    return 0;
}
