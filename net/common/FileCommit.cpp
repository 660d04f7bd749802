/*
 * Finishes a temporary file and renames it over its target; each step runs only while the ones
 * before it succeeded.
 */
#include "FileCommit.h"

#include <unistd.h>

#include <cstdlib>

namespace tv {

int openTemp(std::string& pattern) { return ::mkstemp(pattern.data()); }

namespace {

bool renameOrRemove(bool ok, const std::string& temp, const std::string& target)
{
    ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

}  // namespace

bool commitTemp(int fd, const std::string& temp, const std::string& target, bool ok)
{
    ok = ok && ::fsync(fd) == 0;
    // The close stands first in the condition so that the descriptor is released even when ok is
    // already false.
    ok = ::close(fd) == 0 && ok;
    return renameOrRemove(ok, temp, target);
}

bool commitTemp(std::FILE* file, const std::string& temp, const std::string& target, bool ok)
{
    ok = ok && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    return renameOrRemove(ok, temp, target);
}

}  // namespace tv
