#include "core/MainTimer.h"

#include "core/DataFolder.h"

#include "platform/Clock.h"
#include "platform/StoreFile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

bool MainTimer::tick(const Ops& ops)
{
    const platform::LocalTime t = platform::Clock::current().now();
    if (t.hour != 0 || t.minute != 0 || !(t.second < 5 || t.second > 55))
        return false;
    const QString name = DataFolder::dayFileName(t.year, t.month, t.day);
    if (name == m_lastDayFile)
        return false;
    m_lastDayFile = name;
    // The folder as start-up reads it (a value in the server's own form included), so the
    // list opened at start-up is recognised here.
    const QString path = DataFolder::join(DataFolder::serverFolder(), name);
    if (!ops.sqlMode) {
        // Made empty when missing; a link planted in the day's place is not followed.
        const int fd = platform::storefile::openRegular(path, O_RDWR | O_CREAT, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    bool shown = false;
    const std::vector<OpenDocument> docs = ops.documents ? ops.documents() : std::vector<OpenDocument>{};
    for (int i = 0; i < int(docs.size()); ++i) {
        if (docs[i].viewMode != 0)
            continue;
        if (docs[i].path == path) {
            shown = true;
            break;
        }
        if (ops.close)
            ops.close(i);
    }
    if (!shown && ops.open)
        ops.open(path);
    return true;
}
