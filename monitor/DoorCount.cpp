#include "monitor/DoorCount.h"

#include "platform/StoreFile.h"

#include <QFile>
#include <QList>

#include <cerrno>

#include <sys/stat.h>

DoorCounts DoorCounts::parse(const QByteArray& bytes)
{
    DoorCounts c;
    const qsizetype end = bytes.indexOf('\n');
    const QList<QByteArray> parts = bytes.left(end < 0 ? bytes.size() : end).simplified().split(' ');
    if (parts.size() >= 3) {
        c.total = parts[0].toUInt();
        c.low = parts[1].toUInt();
        c.high = parts[2].toUInt();
    }
    return c;
}

QByteArray DoorCounts::line() const
{
    return QString::asprintf("%05d %05d %05d", int(total), int(low), int(high)).toLatin1();
}

namespace doorcount {

bool add(const QString& path, const DoorCounts& more, int* error)
{
    const std::optional<QByteArray> stored = platform::storefile::readAll(path);
    if (!stored) {
        // Only a day without a file starts at zero. A file that is there and cannot be read (a
        // link, which is never followed, a failing disk) keeps its counts: replacing it would
        // start the day again at 1. The caller keeps these counts for its next try.
        const int readError = errno ? errno : EIO;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT) {
            if (error)
                *error = readError;
            return false;
        }
    }
    DoorCounts c = DoorCounts::parse(stored.value_or(QByteArray()));
    c.total += more.total;
    c.low += more.low;
    c.high += more.high;
    return platform::storefile::replace(path, c.line(), error);
}

}  // namespace doorcount
