#include "monitor/DoorCount.h"

#include "platform/StoreFileGuard.h"

#include <QList>

#include <cerrno>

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
    // Added to what the file holds when it is replaced: passages another station counted
    // meanwhile stay. Only a day without a file starts at zero; a file that is there and cannot
    // be read (a link, which is never followed, a failing disk) keeps its counts, which the
    // caller keeps for its next try.
    int failed = 0;
    const bool saved = platform::storefile::updateMerged(
        path,
        [&](const std::optional<QByteArray>& held) {
            DoorCounts c = DoorCounts::parse(held.value_or(QByteArray()));
            c.total += more.total;
            c.low += more.low;
            c.high += more.high;
            return c.line();
        },
        platform::FileAccess::Ordinary, &failed);
    if (!saved && error)
        *error = failed ? failed : EIO;
    return saved;
}

}  // namespace doorcount
