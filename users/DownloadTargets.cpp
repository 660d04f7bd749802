/*
 * Reads the target table from a file of exactly 4160 bytes, leaving it zero on any failure.
 */
#include "users/DownloadTargets.h"

#include "platform/StoreFile.h"

bool DownloadTargets::load(const QString& path)
{
    clear();
    if (platform::storefile::size(path) != int64_t(kSize))
        return false;
    if (!platform::storefile::readAt(path, 0, m_b.data(), kSize)) {
        clear();
        return false;
    }
    return true;
}
