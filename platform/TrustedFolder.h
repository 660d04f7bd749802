#pragma once
// Reaching a file below a folder others may write to, never through a link they planted.
//
// The folders the application names as its own (the data folder, the server folder) are
// trusted as they are named: their own paths may pass through links an administrator made.
// Below the outermost trusted folder that holds a path, every name is taken as it stands: a
// subfolder that is a symbolic link is refused (ELOOP) as the file's own name is, since in a
// folder others may write to it may lead anywhere. A folder the application names inside
// another trusted one (the picture folder inside the data folder) is reached from the outer one.
// A folder the operator chose (backup, export, pictures) is trusted with its own name walked as
// well: a link put in its place after the choice is refused. A path under no trusted folder is
// reached through its folder as named (only its last name is never followed).
//
// Each call returns -1 with errno on failure, ELOOP for a link on the way or in the last name.
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// Trusts folder (as above) from now on; an empty path is ignored.
void trustFolder(const std::filesystem::path& folder);
// Trusts a folder the operator chose (a backup or export folder, often in a folder others may
// write to): the path above it is taken as named, but its own name is walked as a name below a
// trusted folder is, so a link put in its place after the choice is refused (ELOOP).
void trustChosenFolder(const std::filesystem::path& folder);
// Trusts no folder any more (for tests).
void forgetTrustedFolders();

// The folder that holds path, open for the *at(2) calls on its names (O_PATH below a trusted
// folder) and reached without following a link below it; *leaf is the last name of path.
int openFolderOf(const std::filesystem::path& path, std::string* leaf);
// The folder itself, reached the same way and open for reading where it may be read (so that
// it can be flushed), else O_PATH.
int openFolder(const std::filesystem::path& folder);
// open(2) of path reached the same way, O_NOFOLLOW and O_CLOEXEC added.
int openBeneath(const std::filesystem::path& path, int flags, mode_t mode = 0666);
// lstat(2), unlink(2) and renaming, of names reached the same way.
int lstatBeneath(const std::filesystem::path& path, struct stat* st);
int unlinkBeneath(const std::filesystem::path& path);
int renameBeneath(const std::filesystem::path& from, const std::filesystem::path& to);
// The two names' files swapped in one step (renameat2 RENAME_EXCHANGE), reached the same way;
// EINVAL where the file system cannot swap, ENOENT where either name holds nothing.
int exchangeBeneath(const std::filesystem::path& a, const std::filesystem::path& b);
// link(2) of from's file to the new name to (neither name followed), reached the same way.
int linkBeneath(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes folder and the folders above it that are missing (mode 0777 less the umask), none of
// them through a link below its trusted folder; 0 when it stands (made or there before).
int makeFolders(const std::filesystem::path& folder);

// A file of code (a library to load) at root/relative, opened for reading only when no other
// account can have put it there or changed it: root, every folder below it down to the file and
// the file itself are each what they are named (a link among them: ELOOP), the file is a regular
// one (else ENOTSUP; a pipe is never waited on), and each is owned by this account or root and
// writable by no other account (else EPERM; a group is another account unless it is this
// account's own private group). root itself is taken as named. The descriptor is what is loaded
// (codePath), never the name again.
int openCode(const std::filesystem::path& root, const std::filesystem::path& relative);
// The name under which the code of a descriptor openCode gave is loaded (dlopen), which reaches
// that open file and no other.
std::string codePath(int fd);
// What openCode asks of each name on its way: owned by this account or root, and writable by
// no other account (a group only when it is this account's own private group).
bool onlyOursToWrite(const struct stat& st);

}  // namespace platform
