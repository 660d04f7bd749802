#pragma once
// The access stores as the event monitor reads them: door names from the store's cache (no
// SQL on the worker's thread), I/O point names and door groups.
#include "access/AccessStore.h"

#include "core/contracts/AccessServices.h"

class AccessDoorDirectory : public DoorDirectory {
public:
    explicit AccessDoorDirectory(AccessStore& store) : m_store(store) {}
    QString doorName(int area, int door) override;
    QString ioName(int area, int node, int point) override;
    std::optional<DoorGroup> doorGroup(int area, int group) override;

private:
    AccessStore& m_store;
};
