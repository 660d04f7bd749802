/*
 * Binds the application's modes and services to the callbacks a download works with. A service
 * that is absent leaves its callback empty.
 */
#include "users/ui/DownloadSources.h"

#include "core/CClientApp.h"
#include "core/contracts/AccessServices.h"

UserDownload::Sources userDownloadSources(CClientApp& app)
{
    UserDownload::Sources src;
    src.hugeDoorGroupMode = app.modes().HugeDoorGroupMode != 0;
    src.userCapacity = app.modes().userCapacity;
    // The callbacks keep bare service pointers, so the services must outlive the returned Sources.
    if (auto* groups = app.services().get<DoorGroupRecords>())
        src.group = [groups](int group, std::vector<uint8_t>& record) { return groups->loadDoorGroup(group, record); };
    if (auto* sets = app.services().get<UserDoorSets>())
        src.doorSet = [sets](int user, std::vector<uint8_t>& set) {
            // The vector's old content is replaced and the answer is true for any user.
            const UserDoorGroupSet s = sets->loadDoorSet(user);
            set.assign(s.bytes.begin(), s.bytes.end());
            return true;
        };
    return src;
}
