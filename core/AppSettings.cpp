/*
 * Reads client settings through the key objects and hands them out as plain structs. The confirm
 * values stay in the object's own member, while file paths and the server address are returned by
 * value from static calls that keep nothing. Stored paths are normalised on the way, and three of
 * them fall back to places in the data folder.
 */
#include "core/AppSettings.h"

#include "core/DataFolder.h"
#include "core/SettingsKeys.h"

#include <algorithm>
#include <climits>

using namespace settings;

namespace {

QString filePath(const TextKey& key) { return DataFolder::normalizeStoredPath(key.get()); }

}  // namespace

int AppSettings::LoadConfirmSettings()
{
    ConfirmSettings& c = confirm;
    c.alarmConfirm = kAlarmConfirm.get();
    c.errorConfirm = kErrorConfirm.get();
    c.nodeDetail = kNodeDetail.get();
    c.autoHiding = kAutoHiding.get();
    c.waitHiding = kWaitHiding.get();
    // Five 200 ms ticks per second; a stored value too large for that stays at the largest.
    const long long ticks = 5LL * c.waitHiding;
    // 30 seconds give 150 ticks; 500,000,000 seconds would give 2,500,000,000, past INT_MAX, so
    // 2,147,483,647 is kept.
    c.hidingCountdown = int(std::clamp<long long>(ticks, INT_MIN, INT_MAX));
    return 1;
}

FileSettings AppSettings::LoadFileSettings()
{
    FileSettings f;
    // Read before the rest because the fallbacks below are joined to it.
    f.path = DataFolder::fromStored(kDataPath.get());
    f.userCards = filePath(kUserCardsFile);
    if (f.userCards.isEmpty())
        f.userCards = DataFolder::join(f.path, DataFolder::defaultUserCards());
    f.popGra = filePath(kPopGraFolder);
    if (f.popGra.isEmpty())
        f.popGra = DataFolder::join(f.path, DataFolder::defaultPopGra());
    f.language = kLanguage.get();
    f.access = filePath(kAccessFile);
    if (f.access.isEmpty())
        f.access = DataFolder::join(f.path, DataFolder::defaultAccess());
    f.project = kProject.nonEmpty();
    f.server = filePath(kServerFolder);
    f.doorName = filePath(kDoorNameFile);
    f.doorGroup = filePath(kDoorGroupFile);
    f.holiday = filePath(kHolidayFile);
    f.wrkName = filePath(kWrkNameFile);
    f.timeZone = filePath(kTimeZoneFile);
    f.salary = filePath(kSalaryFile);
    return f;
}

ServerAddress AppSettings::LoadServerAddress() { return {kServerIp.nonEmpty(), kServerPort.nonEmpty()}; }
