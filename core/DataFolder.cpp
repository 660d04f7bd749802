/*
 * Turns stored folder values into usable paths and builds dated file names under the server
 * folder, from static calls that keep no state here.
 */
#include "core/DataFolder.h"

#include "core/SettingsKeys.h"

#include "platform/Clock.h"

QString DataFolder::normalizeStoredPath(const QString& stored)
{
    QString p = stored;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "C:\Data" becomes "/Data", but "C:Data" becomes the relative "Data".
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].isLetter() && p[0].unicode() < 0x80)
        p.remove(0, 2);
    return p;
}

QString DataFolder::fromStored(const QString& stored)
{
    QString p = normalizeStoredPath(stored);
    // Without the empty check an unset folder would become "/", the root.
    if (!p.isEmpty() && !p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return p;
}

QString DataFolder::join(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    QString f = folder;
    // A drive letter survives here, unlike in fromStored.
    f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!f.endsWith(QLatin1Char('/')))
        f.append(QLatin1Char('/'));
    return f + name;
}

QString DataFolder::dayFileName(int year, int month, int day)
{
    return QString::asprintf("%04d%02d%02d.msg", year, month, day);
}

QString DataFolder::dayDutyFileName(int year, int month, int day)
{
    return QString::asprintf("%04d%02d%02d.dut", year, month, day);
}

// May lack its trailing "/", which join adds.
QString DataFolder::serverFolder() { return normalizeStoredPath(settings::kServerFolder.get()); }

QString DataFolder::eventFile(int year, int month, int day)
{
    return join(serverFolder(), dayFileName(year, month, day));
}

QString DataFolder::todayEventFile()
{
    // One clock reading gives all three parts, so midnight cannot split the date.
    const platform::LocalTime t = platform::Clock::current().now();
    return eventFile(t.year, t.month, t.day);
}
