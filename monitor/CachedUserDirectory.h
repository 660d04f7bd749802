#pragma once
#include "core/contracts/UserServices.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

// Keeps each user record once looked up, so that a list shows a user's texts without asking
// the store again for every row; clear() forgets them (a store editor closed).
//
// A page of rows about to be shown asks for its users together: while collecting, an address
// not kept yet is noted and answered with no user (nothing is kept for it), and
// loadCollected() then reads the noted ones from the store in one batch.
class CachedUserDirectory : public UserDirectory {
public:
    explicit CachedUserDirectory(UserDirectory* source = nullptr) : m_source(source) {}
    void setSource(UserDirectory* source)
    {
        m_source = source;
        clear();
    }
    void clear() { m_records.clear(); }
    std::optional<Record> LoadUserRecord(int address) override
    {
        const auto it = m_records.find(address);
        if (it != m_records.end())
            return it->second;
        if (m_collecting) {
            m_collected.push_back(address);
            return std::nullopt;
        }
        std::optional<Record> r = m_source ? m_source->LoadUserRecord(address) : std::nullopt;
        m_records.emplace(address, r);
        return r;
    }
    std::vector<std::optional<Record>> LoadUserRecords(const std::vector<int>& addresses) override
    {
        std::vector<int> missing;
        for (const int a : addresses)
            if (!m_records.count(a))
                missing.push_back(a);
        keep(missing);
        std::vector<std::optional<Record>> out;
        out.reserve(addresses.size());
        for (const int a : addresses)
            out.push_back(m_records[a]);
        return out;
    }
    void forEachUser(int count, const std::function<void(int, const Record&)>& visit) override
    {
        if (m_source)
            m_source->forEachUser(count, visit);
    }
    int dutyGroup(int address) override { return m_source ? m_source->dutyGroup(address) : 0; }

    void startCollecting()
    {
        m_collecting = true;
        m_collected.clear();
    }
    size_t collectedCount() const { return m_collected.size(); }
    // Stops collecting and reads the addresses noted meanwhile in one batch; how many were read.
    size_t loadCollected()
    {
        m_collecting = false;
        std::vector<int> wanted;
        wanted.swap(m_collected);
        keep(wanted);
        return wanted.size();
    }

private:
    // Reads the addresses not kept yet (once each) in one batch and keeps what comes back.
    void keep(std::vector<int>& addresses)
    {
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        addresses.erase(
            std::remove_if(addresses.begin(), addresses.end(), [this](int a) { return m_records.count(a) != 0; }),
            addresses.end());
        if (addresses.empty())
            return;
        std::vector<std::optional<Record>> got;
        if (m_source)
            got = addresses.size() == 1 ? std::vector<std::optional<Record>>{m_source->LoadUserRecord(addresses[0])}
                                        : m_source->LoadUserRecords(addresses);
        for (size_t i = 0; i < addresses.size(); ++i)
            m_records.emplace(addresses[i], i < got.size() ? got[i] : std::nullopt);
    }

    UserDirectory* m_source;
    std::map<int, std::optional<Record>> m_records;
    bool m_collecting = false;
    std::vector<int> m_collected;
};
