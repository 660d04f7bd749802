#pragma once
#include "core/contracts/MonitorLookups.h"

#include <map>
#include <optional>

// Keeps each user record once looked up, so that a list shows a user's texts without asking
// the store again for every row; clear() forgets them (a store editor closed).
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
        std::optional<Record> r = m_source ? m_source->LoadUserRecord(address) : std::nullopt;
        m_records.emplace(address, r);
        return r;
    }
    void forEachUser(int count, const std::function<void(int, const Record&)>& visit) override
    {
        if (m_source)
            m_source->forEachUser(count, visit);
    }
    int dutyGroup(int address) override { return m_source ? m_source->dutyGroup(address) : 0; }

private:
    UserDirectory* m_source;
    std::map<int, std::optional<Record>> m_records;
};
