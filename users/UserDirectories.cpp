/*
 * Serves user records and department names through the directory interfaces. The store is fetched
 * through forApp for each call, so no user data is kept here. Records are handed out as plain byte
 * copies, and a user who could not be loaded is an empty optional or is not visited.
 */
#include "users/UserDirectories.h"

#include "users/UserStore.h"

#include "platform/StoreFile.h"

#include <algorithm>
#include <cstring>

std::optional<UserDirectory::Record> StoreUserDirectory::LoadUserRecord(int address)
{
    UserRecord r;
    if (UserStore::forApp(m_app).LoadUserRecord(address, r) != 1)
        return std::nullopt;
    Record out;
    // Copies as many bytes as Record holds, so Record must not be larger than UserRecord's data.
    std::memcpy(out.data(), r.data(), out.size());
    return out;
}

std::vector<std::optional<UserDirectory::Record>> StoreUserDirectory::LoadUserRecords(const std::vector<int>& addresses)
{
    std::vector<std::optional<Record>> out;
    out.reserve(addresses.size());
    UserStore::forApp(m_app).LoadUserRecords(addresses, [&out](int, int loaded, const UserRecord& r) {
        if (loaded != 1) {
            // The empty entry keeps the result in step with addresses, so entry i answers address
            // i as long as the store calls back once per address in order.
            out.emplace_back();
            return;
        }
        Record rec;
        std::memcpy(rec.data(), r.data(), rec.size());
        out.emplace_back(rec);
    });
    return out;
}

void StoreUserDirectory::forEachUser(int count, const std::function<void(int address, const Record&)>& visit)
{
    UserStore store = UserStore::forApp(m_app);
    count = std::clamp(count, 0, store.capacity());
    if (count == 0)
        return;
    if (!store.sqlMode()) {
        std::vector<uint8_t> all(size_t(count) * UserRecord::kSize);
        if (!platform::storefile::readAt(store.usersFile(), 0, all.data(), all.size()))
            return;
        for (int a = 0; a < count; ++a) {
            UserRecord r;
            std::memcpy(r.data(), all.data() + size_t(a) * UserRecord::kSize, UserRecord::kSize);
            // These bytes come straight from the file and not through the store's load, so the PIN
            // rule has to be applied here.
            r.applyPinRule();
            Record out;
            std::memcpy(out.data(), r.data(), out.size());
            visit(a, out);
        }
        return;
    }
    for (int a = 0; a < count; ++a)
        if (auto r = LoadUserRecord(a))
            visit(a, *r);
}

int StoreUserDirectory::dutyGroup(int address) { return UserStore::forApp(m_app).GetUserDutyGroup(address); }

QString ListsDepartmentDirectory::departmentName(int level, int number)
{
    if (number < 0 || number >= kCount)
        return {};
    // Any level other than 2 reads the first list.
    return level == 2 ? m_lists.second.name(number) : m_lists.first.name(number);
}
