#pragma once
// A range read of the user store checked against the store's own read of every address.
#include "users/UserStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace rangecheck {

struct Given {
    int address, loaded;
    UserRecord record;
};

// What LoadUserRange gives, address by address, and its result.
inline std::vector<Given> readRange(UserStore& store, int first, int count, bool* all = nullptr)
{
    std::vector<Given> out;
    const bool ok = store.LoadUserRange(first, count, [&out](int a, int loaded, const UserRecord& r) { out.push_back({a, loaded, r}); });
    if (all)
        *all = ok;
    return out;
}

// Every address of the range below the capacity given once, in order, as LoadUserRecord gives it.
inline void expectPerRecord(UserStore& store, int first, int count, const std::vector<Given>& got, const std::string& what)
{
    const int from = std::max(first, 0), to = std::min(first + count, store.capacity());
    ASSERT_EQ(got.size(), size_t(std::max(to - from, 0))) << what;
    for (int a = from; a < to; ++a) {
        const Given& g = got[size_t(a - from)];
        ASSERT_EQ(g.address, a) << what;
        UserRecord one = UserRecord::defaultRecord();
        const int loaded = store.LoadUserRecord(a, one);
        ASSERT_EQ(g.loaded, loaded) << what << ", address " << a;
        if (loaded) {
            ASSERT_TRUE(g.record == one) << what << ", address " << a;
        }
    }
}

}  // namespace rangecheck
