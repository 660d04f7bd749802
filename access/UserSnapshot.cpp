/*
 * Answers user lookups from memory: the first request copies the store's whole range into two
 * parallel arrays, and later requests only index them, so changes made to the store afterwards are
 * not seen.
 */
#include "access/UserSnapshot.h"

#include "users/UserStore.h"

bool UserSnapshot::load(int address, UserRecord& out)
{
    const int capacity = m_store.capacity();
    if (!m_read) {
        m_read = true;
        m_records.assign(size_t(capacity), UserRecord());
        m_loaded.assign(size_t(capacity), 0);
        m_store.LoadUserRange(0, capacity, [this](int a, int loaded, const UserRecord& r) {
            m_records[size_t(a)] = r;
            m_loaded[size_t(a)] = loaded == 1;
        });
    }
    // The range test comes first because it guards the index into m_loaded; on false, out is left
    // untouched.
    if (address < 0 || address >= capacity || !m_loaded[size_t(address)])
        return false;
    out = m_records[size_t(address)];
    return true;
}
