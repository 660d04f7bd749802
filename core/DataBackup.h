#pragma once
// Backup and restore of the File System Mode stores: plain copies under the same names between
// each store's place and the backup folder.
//
// A run never leaves a store half written, nor a set of stores of two generations. Every file is
// first copied to a temporary name beside its destination and its length checked; when the whole
// run has copied, every copy is flushed to the disk, and only then is each copy swapped with the
// file it replaces, which stays under the temporary's name until the last is in place (their
// folders flushed once after the last). A file that cannot be put in place (a folder in its
// name) puts back the files swapped before it; a failed run removes its temporaries, so the
// previous files stay as they were. The run holds the transaction semaphore, so the worker skips
// its pass instead of reading or writing a store mid-copy.
//
// A run given the data folder (journalFolder) records itself there, so that one stopped on its
// way (the program killed, the machine off) is dealt with at the next start: while it copies,
// the names of its temporaries; before the first swap, which copy each file is to become (its
// device and inode, which a swap or rename keeps). The next start (finishInterrupted) reads on
// the disk which files were swapped, completes the run when every copy is still there (else
// puts the old files back), removes the temporaries, and says which it did. The run holds the
// data folder's lock, so a start of another station on the folder leaves a live run alone.
//
// The system's layer lets the kernel copy (copy_file_range: no pass through our memory) and
// starts each copy's writeback as it goes, so the flushes at the end overlap the copying of the
// files after it; another layer copies in chunks through its read and write.
#include <QString>

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The file operations of a copy (POSIX calls, -1 with errno on failure); tests put a counting
// or failing layer in their place.
class BackupFileLayer {
public:
    virtual ~BackupFileLayer() = default;
    virtual int openRead(const char* path);
    // A new or truncated file for writing, for its owner alone until the copy's mode is set; a
    // link at that name is not followed.
    virtual int createTemp(const char* path);
    virtual ssize_t read(int fd, void* buffer, size_t size);
    virtual ssize_t write(int fd, const void* buffer, size_t size);
    // Whether copyRange may stand for read and write (the system's layer: true).
    virtual bool kernelCopy() const { return false; }
    // Copies up to size bytes from the read position of in to the write position of out in
    // the kernel; the bytes copied, 0 at the source's end, -1 with errno.
    virtual ssize_t copyRange(int in, int out, size_t size);
    // Starts writing a stretch of a written file to the disk without waiting for it, so the
    // flush at the end has little left to do.
    virtual void startWriteback(int fd, off_t from, off_t length);
    // Flushes a written file to the disk.
    virtual int sync(int fd);
    virtual int close(int fd);
    // Renames a finished temporary over a file.
    virtual int putInPlace(const char* from, const char* to);
    // Swaps a finished temporary with the file it replaces, which is then kept under the
    // temporary's name (EINVAL where the file system cannot swap).
    virtual int swap(const char* temp, const char* file);
    // Flushes a folder's entries (the renames in it) to the disk.
    virtual int flushFolder(const char* path);
    virtual int remove(const char* path);

    static BackupFileLayer& system();
};

// One file of the list: its place among the stores and its place in the backup folder.
struct BackupFile {
    QString store;
    QString backup;
    // An older backup set's name for the same file, restored when backup is missing.
    QString legacyBackup;
};

// What the next start did with a run that was stopped on its way.
struct BackupRecovery {
    enum class Outcome {
        None,      // no run was stopped (or another station's run is still going)
        Cleared,   // stopped while it copied: no file had changed, its temporaries removed
        Finished,  // stopped during its swaps: every file put in place, as the run would have
        Undone,    // stopped during its swaps, a copy missing: the old files put back
    };
    Outcome outcome = Outcome::None;
    bool restore = false;          // the run's direction
    QString backupFolder;          // the run's backup folder
    std::vector<QString> leftNew;  // files an undo could not put back (left as the run made them)

    // What the operator is told (empty for None).
    QString text() const;
};

// The stores' paths as the program reads them.
struct BackupPaths {
    QString dataFolder;  // ends with "/"
    QString userCards;   // the users file; its side files are its path with a word appended
    QString doorGroup;
    QString timeZone;
    QString holiday;
    QString doorName;
    QString access;
    QString salary;
    QString weeklyDuty;  // the month files are its path with "%02d" of the month
    QString dutyNames;

    // From the settings (Files/...), the defaults of the data folder where a value is empty.
    static BackupPaths fromSettings(const QString& dataFolder);
};

class DataBackup {
public:
    enum class Direction { Backup, Restore };
    static constexpr size_t kChunk = 30720;
    static constexpr size_t kBufferSize = 30820;

    struct Failure {
        int error = 0;  // errno value
        QString path;   // the file that could not be read, written or put in place
    };

    explicit DataBackup(BackupFileLayer& files = BackupFileLayer::system()) : m_files(files) {}

    // The backup folder's files beside the stores', in the order they are copied.
    static std::vector<BackupFile> fileList(const BackupPaths& paths, const QString& backupFolder);
    // The backup folder the settings name (Files/Backup); an empty value becomes the data
    // folder and is written back. Ends with "/".
    static QString backupFolder(const QString& dataFolder);
    // The temporary name a copy to dest is written under.
    static QString tempPath(const QString& dest);

    // The data folder, where the run keeps its journal (see above); none when empty.
    QString journalFolder;
    // The journal of runs on the data folder.
    static QString journalPath(const QString& dataFolder);
    // At start: a run on dataFolder that was stopped on its way completed or undone (see above).
    static BackupRecovery finishInterrupted(const QString& dataFolder,
                                            BackupFileLayer& files = BackupFileLayer::system());

    // A run's journal as stored (parsed from outside bytes: nullopt for anything malformed).
    struct Journal {
        bool restore = false;
        bool swapping = false;  // false: still copying
        QString backupFolder;
        struct Entry {
            QString path;               // the destination
            uint64_t dev = 0, ino = 0;  // the copy it is to become (swapping only)
            bool hadFile = false;       // a file stood there before the run
        };
        std::vector<Entry> files;
        QByteArray encode() const;
        static std::optional<Journal> decode(const QByteArray& bytes);
    };
    static constexpr int64_t kJournalLimit = 1 << 20;

    // Called with each destination before it is written (on the thread that runs the copy).
    std::function<void(const QString&)> progress;

    enum class CopyResult { Copied, Skipped, Refused, Failed };
    // Copies source to the temporary name beside dest (not yet in place), flushed to the disk.
    // Skipped when the source does not exist or is the destination itself (same device and
    // inode); Refused (*failure says which and why) when it is a link or no regular file.
    CopyResult CopyFileChunked(const QString& source, const QString& dest, Failure* failure);

    // The whole run in one direction: false with *failure when a file could not be copied or
    // put in place; then no file of the run has changed, except those leftNew() names (a file
    // the file system could neither swap nor put back), each whole.
    bool run(const std::vector<BackupFile>& files, Direction direction, Failure* failure);
    // The files a failed run left new: replaced where they could not be swapped, or not put back.
    const std::vector<QString>& leftNew() const { return m_leftNew; }
    // How many files the last run put in place.
    int copiedFiles() const { return m_copied; }
    // The sources the last run left out, being links or no regular files (never followed).
    const std::vector<Failure>& refusedFiles() const { return m_refused; }

    // True when the two paths name the same folder (same device and inode), whatever their
    // spelling: a backup there would copy every store onto itself.
    static bool sameFolder(const QString& a, const QString& b);

private:
    static BackupRecovery recoverLocked(const QString& dataFolder, BackupFileLayer& files);
    bool runJournaled(const std::vector<BackupFile>& files, Direction direction, Failure* failure);

    // The copy of CopyFileChunked; the temporary's descriptor, still to flush, into *outFd. The
    // copy has the mode of the source, or (keepDestMode) of the file it will replace, if any.
    CopyResult copyUnflushed(const QString& source, const QString& dest, int* outFd, Failure* failure,
                             bool keepDestMode = false);

    int m_copied = 0;
    std::vector<Failure> m_refused;
    std::vector<QString> m_leftNew;
    BackupFileLayer& m_files;
};

// The message for a failed run: the system's text of the error, titled with the path, and
// after it what the run did to the files (note), if given.
void ShowBackupFailure(const DataBackup::Failure& failure, const QString& note = {});
