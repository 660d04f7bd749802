#include "AppSettings.h"

#include "DataFolder.h"

#include "platform/Registry.h"

#include <algorithm>
#include <climits>

namespace {

const QString kSettings = QStringLiteral("Settings");

int readInt(const QString& name, int def) { return platform::GetProfileInt(kSettings, name, def); }

QString fileValue(const char* name)
{
    return platform::GetProfileString(QStringLiteral("Files"), QString::fromLatin1(name), QString());
}

QString filePath(const char* name) { return DataFolder::normalizeStoredPath(fileValue(name)); }

}  // namespace

int AppSettings::LoadConfirmSettings()
{
    ConfirmSettings& c = confirm;
    c.alarmConfirm = readInt("AlarmConfirm", 0);
    c.errorConfirm = readInt("ErrorConfirm", 0);
    c.nodeDetail = readInt("NodeDetail", 0);
    c.autoHiding = readInt("AutoHiding", 0);
    c.waitHiding = readInt("WaitHiding", 30);
    // Five 200 ms ticks per second; a stored value too large for that stays at the largest.
    const long long ticks = 5LL * c.waitHiding;
    c.hidingCountdown = int(std::clamp<long long>(ticks, INT_MIN, INT_MAX));
    return 1;
}

FileSettings AppSettings::LoadFileSettings()
{
    FileSettings f;
    f.path = DataFolder::fromStored(fileValue("Path"));
    f.userCards = filePath("UserCards");
    if (f.userCards.isEmpty())
        f.userCards = f.path + QStringLiteral("Default.usr");
    f.popGra = filePath("PopGra");
    if (f.popGra.isEmpty())
        f.popGra = f.path + QStringLiteral("PopGra/");
    f.language = fileValue("Language");
    f.access = filePath("Access");
    if (f.access.isEmpty())
        f.access = f.path + QStringLiteral("Default.acc");
    f.project = fileValue("Project");
    if (f.project.isEmpty())
        f.project = QStringLiteral("Default");
    f.server = filePath("Server");
    f.doorName = filePath("DoorName");
    f.doorGroup = filePath("DoorGroup");
    f.holiday = filePath("Holiday");
    f.wrkName = filePath("WrkName");
    f.timeZone = filePath("TimeZone");
    f.salary = filePath("Salary");
    return f;
}

ServerAddress AppSettings::LoadServerAddress()
{
    const QString section = QStringLiteral("DorielServer");
    ServerAddress a;
    a.ip = platform::GetProfileString(section, QStringLiteral("IP"), QString());
    if (a.ip.isEmpty())
        a.ip = QStringLiteral("127.0.0.1");
    a.port = platform::GetProfileString(section, QStringLiteral("Port"), QString());
    if (a.port.isEmpty())
        a.port = QStringLiteral("1631");
    return a;
}
