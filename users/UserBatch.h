#pragma once
// Users of an address range changed together: the range is read in one pass on the first load,
// saves wait in memory (loads see them) and flush() hands them to the store at once
// (UserStore::SaveUserRecords). Addresses outside the range go to the store one by one.
#include "users/UserStore.h"

#include <cstdint>
#include <vector>

class UserBatch {
public:
    UserBatch(UserStore& store, int first, int count);

    // As the store's.
    int LoadUserRecord(int address, UserRecord& out);
    // 1 when kept for the next flush (0 refused); applies the store's corrections at once, so
    // the caller's record is what will be stored.
    int SaveUserRecord(int address, UserRecord& r);
    // The waiting records into the store; false when not all of them were saved. The records
    // the store did not take are not kept: the next load reads the store again.
    bool flush();
    int waiting() const { return int(m_waiting.size()); }
    // Records that failed flushes did not save.
    int lost() const { return m_lost; }

private:
    bool inRange(int address) const { return address >= m_first && address < m_end; }
    void read();
    static constexpr uint8_t kAskStore = 2;  // saved in SQL mode: the table's row is what counts

    UserStore& m_store;
    int m_first, m_end;
    bool m_read = false;
    std::vector<UserRecord> m_records;
    std::vector<uint8_t> m_loaded;  // 0 not loaded, 1 loaded, kAskStore
    std::vector<UserStore::PendingUser> m_waiting;
    std::vector<int> m_slot;  // index into m_waiting by address - first, -1 when none
    int m_lost = 0;
};
