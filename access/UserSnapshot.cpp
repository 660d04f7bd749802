#include "access/UserSnapshot.h"

#include "users/StoreFile.h"
#include "users/UserStore.h"

#include <cstring>

bool UserSnapshot::load(int address, UserRecord& out)
{
    if (m_store.sqlMode())
        return m_store.LoadUserRecord(address, out) == 1;
    if (!m_tried) {
        m_tried = true;
        const size_t bytes = size_t(m_store.capacity()) * UserRecord::kSize;
        m_file.resize(bytes);
        if (bytes == 0 || !users::storefile::readAt(m_store.usersFile(), 0, m_file.data(), bytes))
            m_file.clear();
    }
    if (address < 0 || address >= m_store.capacity())
        return false;
    if (m_file.empty())
        return m_store.LoadUserRecord(address, out) == 1;
    UserRecord r(m_file.data() + size_t(address) * UserRecord::kSize);
    r.applyPinRule();
    out = r;
    return true;
}
