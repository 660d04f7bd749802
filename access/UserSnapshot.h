#pragma once
// The users of a whole download read once: in File System Mode the users file in one read
// (a download walks every address), in SQL mode record by record through the store.
#include "users/UserRecord.h"

#include <cstdint>
#include <vector>

class UserStore;

class UserSnapshot {
public:
    explicit UserSnapshot(UserStore& store) : m_store(store) {}
    // False for an address the store refuses or cannot read.
    bool load(int address, UserRecord& out);

private:
    UserStore& m_store;
    bool m_tried = false;
    std::vector<uint8_t> m_file;   // capacity records, when the one read succeeded
};
