#pragma once
// Replacing a stored file without ever leaving half of it behind: the new bytes go to a
// temporary file in the same folder, are flushed to the disk, and the temporary file is
// renamed over the old one. A crash or a failed write at any point leaves the old file whole
// (and at worst a stray temporary file, which no reader looks at).
//
// A file whose size the reader does not know is kept aside (copied or moved to a name beside
// it) before it is reset, so no data is lost to a bad or foreign file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Who may read a file written here. A new Ordinary file gets what the umask leaves of 0666 (as
// any file a program creates); a new Private one, for files holding secrets (passwords, keys),
// is 0600. A replacement keeps the mode of the file it replaces, so an administrator's chmod
// stands; a Private file is always 0600, whatever the file it replaces allowed (in a folder
// others may write to, that file may be theirs).
enum class FileAccess { Ordinary, Private };

// Writes bytes as the new content of path. False with *error (an errno value) when the file
// could not be written or renamed into place; the old file is then unchanged.
bool replaceFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, int* error = nullptr,
                 FileAccess access = FileAccess::Ordinary);
inline bool replaceFile(const std::filesystem::path& path, std::string_view bytes, int* error = nullptr,
                        FileAccess access = FileAccess::Ordinary)
{
    return replaceFile(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                       error, access);
}

// The first step of a replacement: bytes written to a new temporary file beside path and flushed
// to the disk. The temporary file's name, or an empty path (with *error, nothing left behind)
// when it could not be written. putInPlace finishes the replacement.
std::filesystem::path writeBeside(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                                  int* error = nullptr, FileAccess access = FileAccess::Ordinary);

// A file that another writer (a library given only a path) fills, for a destination it takes the
// place of only on commit. The library writes by name, and a name in a folder others may write to
// can be redirected between its steps (a subfolder swapped for a link): so the temporary file is
// in a folder of this process's own (made 0700 in the temporary folder), and commit copies its
// bytes beside the destination through the walked calls, flushed, and renames them over it (the
// mode as replaceFile gives it). Destroyed uncommitted, it removes its folder and leaves the
// destination as it was.
class PendingFile {
public:
    // The destination's folder is tried at once: ok() is false when it takes no new file.
    explicit PendingFile(std::filesystem::path destination, FileAccess access = FileAccess::Ordinary);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // False when no temporary file could be made (error() says why).
    bool ok() const { return !m_temp.empty(); }
    // The file for the library to write, named as the destination (a library may go by the
    // extension), in the private folder.
    const std::filesystem::path& temporary() const { return m_temp; }
    const std::filesystem::path& destination() const { return m_destination; }
    int error() const { return m_error; }
    // Puts the temporary file's bytes in place of the destination, flushed first.
    bool commit();

private:
    std::filesystem::path m_destination, m_folder, m_temp;
    FileAccess m_access;
    int m_error = 0;
};

// The two steps of a replacement that spans several files, for a caller that writes every
// temporary file first and puts them in place only when all are written: flushing a written
// file to the disk, and renaming a finished temporary over path (then flushing the folder's
// entry). -1 with errno on failure.
int flushFile(int fd);
// All n bytes at offset of fd, however many writes it takes; false with errno (EIO for a write
// that wrote nothing) otherwise.
bool writeAllAt(int fd, const void* bytes, size_t n, int64_t offset);
int putInPlace(const std::filesystem::path& temp, const std::filesystem::path& path);
// The rename alone, for a caller that puts many files in place and flushes their folders once.
int putInPlaceUnflushed(const std::filesystem::path& temp, const std::filesystem::path& path);
// Flushes a folder's entries to the disk (a file made or removed in it survives a power cut);
// a folder that cannot be opened is no error.
void flushFolder(const std::filesystem::path& folder);

enum class KeepAside { Copy, Move };

// Keeps the file at path as "<path>.<tag>-<yyyyMMdd-hhmmss>" (a number added when that name is
// taken). Copy leaves the file in place; Move takes it away. Returns the new name, or an empty
// path (with *error) when nothing could be kept.
std::filesystem::path keepAside(const std::filesystem::path& path, std::string_view tag, KeepAside how,
                                int* error = nullptr);

}  // namespace platform
