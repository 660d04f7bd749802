#include "users/DownloadTargets.h"

#include "users/StoreFile.h"

bool DownloadTargets::load(const QString& path)
{
    clear();
    if (users::storefile::size(path) != int64_t(kSize))
        return false;
    if (!users::storefile::readAt(path, 0, m_b.data(), kSize)) {
        clear();
        return false;
    }
    return true;
}
