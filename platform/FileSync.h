#pragma once
// How the file writers (platform/AtomicFile) flush a file to the disk (fsync). The fuzz targets
// install one that skips it: flushing changes nothing a reader sees, and without it a reader
// that rewrites its file runs thousands of times a second.
namespace platform {

class FileSync {
public:
    virtual ~FileSync() = default;
    virtual int sync(int fd);
    static FileSync& current();
    static void install(FileSync* sync);  // not owned; nullptr restores fsync
};

}  // namespace platform
