#pragma once
// Replacing a file the libraries write (the settings file's cache, a message store, a decoded
// message): the bytes go to a temporary file beside the target, which is flushed to the disk
// and renamed over the target only when everything was written. A failure at any point
// removes the temporary file and leaves the target as it was.
#include <cstdio>
#include <string>

namespace tv {

// A new temporary file named pattern with its trailing "XXXXXX" replaced (mkstemp); the
// descriptor, or -1 with pattern unchanged in meaning.
int openTemp(std::string& pattern);
// Puts the finished temporary file in place of target: synced, closed, renamed. ok false (an
// earlier write failed) only cleans up. False when the target was not replaced.
bool commitTemp(int fd, const std::string& temp, const std::string& target, bool ok = true);
// The same for a temporary file written through stdio: flushed first, then closed.
bool commitTemp(std::FILE* file, const std::string& temp, const std::string& target, bool ok = true);

}  // namespace tv
