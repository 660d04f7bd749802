/*
 * Answers the event monitor's look-ups by passing them to the AccessStore it refers to, which must
 * outlive it.
 */
#include "access/AccessDoorDirectory.h"

QString AccessDoorDirectory::doorName(int area, int door) { return m_store.LoadDoorName(area, door); }

QString AccessDoorDirectory::ioName(int area, int node, int point)
{
    // Result codes other than 1 give an empty name, whatever the store wrote into name.
    QString name;
    return m_store.LoadIoName(area, node, point, name) == 1 ? name : QString();
}

std::optional<DoorDirectory::DoorGroup> AccessDoorDirectory::doorGroup(int area, int group)
{
    if (area < 0 || area >= 16)
        return std::nullopt;
    const std::optional<AreaDoorGroupRecord> record = m_store.LoadAreaDoorGroup(group);
    if (!record)
        return std::nullopt;
    DoorGroup g;
    g.link = record->linkByte();
    // Each area owns 32 bytes: area 2 starts at byte 64.
    const uint8_t* bits = record->doorBits() + size_t(area) * 32;
    g.doorBits.assign(bits, bits + 32);
    return g;
}
