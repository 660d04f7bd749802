// A backup or restore run in a process of its own, which stops itself at a chosen point and
// waits there, so that a test can kill it with SIGKILL in the middle of a run.
//   backup_child <backup|restore> DATA BACKUP REGISTRY <copy|rename> N
// It writes one byte to its standard output when it reaches the N-th read (copy) or has done
// the N-th rename (rename), then sleeps until it is killed. The run keeps its journal in DATA.
#include "core/DataBackup.h"

#include "platform/Registry.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

class StoppingLayer : public BackupFileLayer {
public:
    bool atRename = false;
    int n = 0;
    ssize_t read(int fd, void* b, size_t s) override
    {
        if (!atRename && ++m_reads == n)
            stop();
        return BackupFileLayer::read(fd, b, s);
    }
    int putInPlace(const char* from, const char* to) override
    {
        const int r = BackupFileLayer::putInPlace(from, to);
        if (atRename && ++m_renames == n)
            stop();
        return r;
    }
    int swap(const char* temp, const char* file) override
    {
        const int r = BackupFileLayer::swap(temp, file);
        if (atRename && ++m_renames == n)
            stop();
        return r;
    }

private:
    static void stop()
    {
        (void)!::write(1, "x", 1);
        for (;;)
            ::pause();
    }
    int m_reads = 0;
    int m_renames = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7)
        return 2;
    platform::Registry::setInstancePath(std::filesystem::path(argv[4]));
    StoppingLayer layer;
    layer.atRename = std::strcmp(argv[5], "rename") == 0;
    layer.n = std::atoi(argv[6]);
    DataBackup backup(layer);
    backup.journalFolder = QString::fromLocal8Bit(argv[2]);
    const auto files = DataBackup::fileList(BackupPaths::fromSettings(QString::fromLocal8Bit(argv[2])),
                                            QString::fromLocal8Bit(argv[3]));
    DataBackup::Failure f;
    const bool restore = std::strcmp(argv[1], "restore") == 0;
    const bool ok = backup.run(files, restore ? DataBackup::Direction::Restore : DataBackup::Direction::Backup, &f);
    return ok ? 0 : 1;
}
