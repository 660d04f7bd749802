#include "users/UserBatch.h"

#include <algorithm>

UserBatch::UserBatch(UserStore& store, int first, int count)
    : m_store(store),
      m_first(std::clamp(first, 0, store.capacity())),
      m_end(int(std::clamp<int64_t>(int64_t(first) + std::max(count, 0), m_first, store.capacity())))
{}

void UserBatch::read()
{
    m_read = true;
    const size_t n = size_t(m_end - m_first);
    m_records.assign(n, UserRecord());
    m_loaded.assign(n, 0);
    m_slot.assign(n, -1);
    m_waiting.reserve(n);  // address space only: the records are not moved as the list grows
    m_store.LoadUserRange(m_first, m_end - m_first, [this](int a, int loaded, const UserRecord& r) {
        m_records[size_t(a - m_first)] = r;
        m_loaded[size_t(a - m_first)] = loaded == 1;
    });
}

int UserBatch::LoadUserRecord(int address, UserRecord& out)
{
    if (!inRange(address))
        return m_store.LoadUserRecord(address, out);
    if (!m_read)
        read();
    const size_t i = size_t(address - m_first);
    if (m_slot[i] >= 0) {
        if (!m_store.sqlMode()) {
            // The users file gives back the bytes saved, read as every read reads them.
            out = m_waiting[size_t(m_slot[i])].record;
            out.applyPinRule();
            return 1;
        }
        // A table row gives back less than the record held (texts cut to their columns, no
        // reserved bytes): stored first, then read as the store reads it.
        if (!flush())
            return m_store.LoadUserRecord(address, out);
    }
    if (m_loaded[i] == kAskStore)
        return m_store.LoadUserRecord(address, out);
    if (!m_loaded[i]) {
        // As the store's failed read: the file's caller keeps its record, SQL gives the default.
        if (m_store.sqlMode())
            out = UserRecord::defaultRecord();
        return 0;
    }
    out = m_records[i];
    return 1;
}

int UserBatch::SaveUserRecord(int address, UserRecord& r)
{
    if (address < 0 || address >= m_store.capacity())
        return 0;
    if (!inRange(address))
        return m_store.SaveUserRecord(address, r);
    if (!m_read)
        read();
    m_store.prepareForSave(r);
    const size_t i = size_t(address - m_first);
    if (m_slot[i] >= 0) {
        m_waiting[size_t(m_slot[i])].record = r;
    } else {
        m_slot[i] = int(m_waiting.size());
        m_waiting.push_back({address, r});
    }
    return 1;
}

bool UserBatch::flush()
{
    if (m_waiting.empty())
        return true;
    std::vector<UserStore::PendingUser> batch = std::move(m_waiting);
    m_waiting.clear();
    std::fill(m_slot.begin(), m_slot.end(), -1);
    const size_t total = batch.size();
    const int saved = m_store.SaveUserRecords(batch);
    if (size_t(saved) == total) {
        // What was stored is what the next load gives.
        for (const UserStore::PendingUser& u : batch) {
            const size_t i = size_t(u.address - m_first);
            m_records[i] = u.record;
            m_records[i].applyPinRule();
            m_loaded[i] = m_store.sqlMode() ? kAskStore : 1;
        }
        return true;
    }
    m_lost += int(total) - saved;
    m_read = false;  // the store holds something else than the batch thought: read it again
    return false;
}
