#include "monitor/DoorCount.h"

#include "platform/StoreFile.h"

#include <QList>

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
    DoorCounts c = DoorCounts::parse(platform::storefile::readAll(path).value_or(QByteArray()));
    c.total += more.total;
    c.low += more.low;
    c.high += more.high;
    return platform::storefile::replace(path, c.line(), error);
}

}  // namespace doorcount
