#pragma once
// The users of a whole download read once, in one pass over the store (one read of the users
// file, or one SELECT in SQL mode): a download walks every address, several times.
#include "users/UserRecord.h"

#include <cstdint>
#include <vector>

class UserStore;

class UserSnapshot {
public:
    explicit UserSnapshot(UserStore& store) : m_store(store) {}
    // As the store's own read of the address: false for an address it refuses or cannot read.
    bool load(int address, UserRecord& out);

private:
    UserStore& m_store;
    bool m_read = false;
    std::vector<UserRecord> m_records;  // the capacity's records
    std::vector<uint8_t> m_loaded;
};
