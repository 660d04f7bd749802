#include "access/DownloadTables.h"

#include <algorithm>

namespace download {
namespace {

bool doorFrameModel(int m) { return m == 3 || m == 4 || m == 13; }

}  // namespace

ControllerInfo readStatus(int model, int node, const std::vector<uint8_t>& r)
{
    ControllerInfo c;
    c.doors.fill(node);
    c.firmware = data(r, 8);
    if (model == 18) {
        c.doors[0] = data(r, 9);
        c.doors[1] = data(r, 10);
        c.doors[2] = data(r, 13);
    } else if (model == 21 || model == 22) {
        c.doors[0] = data(r, 9);
        c.doors[1] = data(r, 10);
        c.sub = data(r, 12);
        c.needsDoorList = c.sub == 0xC5;
    } else {
        const int length = r.empty() ? 0 : r[0];
        if (length < 13 || c.firmware < 0x42) {
            c.refused = true;
            return c;
        }
        // A reply shorter than 17 carries no sub-type: its data byte 12, where there is one,
        // picks no doors, as the editor's download of one user reads it, so that both send the
        // controller the same doors.
        c.sub = length >= 17 ? data(r, 12) : 0;
        if (c.firmware < 0x66) {
            c.doors[0] = c.doors[1] = node;
        } else if (c.sub == 0x27) {
            c.doors[0] = data(r, 10);
            c.doors[1] = data(r, 11);
        } else if (c.sub == 0x86 || c.sub == 0x20) {
            c.doors[0] = data(r, 9);
            c.doors[1] = data(r, 10);
        } else {
            c.doors[0] = c.doors[1] = data(r, 10);
        }
        if (c.sub == 0x37 || c.sub == 0x38)
            c.capacity = 6144;
    }
    return c;
}

void readDoorList(ControllerInfo& c, const std::vector<uint8_t>& r)
{
    for (size_t i = 0; i < 16; ++i)
        c.doors[i] = data(r, 1 + i);
}

void readInfo12(int model, ControllerInfo& c, const std::vector<uint8_t>& r)
{
    if (doorFrameModel(model))
        for (size_t i = 0; i < 16; ++i)
            c.doors[i] = data(r, 5 + i);
    else
        c.statusDoor = data(r, 3);
}

uint8_t SiteTable::index(uint16_t code, uint8_t reserved)
{
    // Entries beyond the table size are never sent: an index there would point elsewhere.
    if (reserved < m_entries && m_codes[reserved] == code)
        return reserved;
    for (int i = 0; i < m_entries; ++i)
        if (m_codes[size_t(i)] == code)
            return uint8_t(i);
    if (m_used < m_entries)
        for (int i = 0; i < m_entries; ++i)
            if (m_codes[size_t(i)] == 0) {
                m_codes[size_t(i)] = code;
                ++m_used;
                return uint8_t(i);
            }
    // A full table: the reserved byte may stay only while it names an entry of the table (an
    // entry holding another code refuses the card); past the table it would name whatever the
    // controller keeps there (user memory on model 9).
    return reserved < m_entries ? reserved : 0;
}

std::vector<uint8_t> SiteTable::bytes() const
{
    std::vector<uint8_t> out(size_t(SiteTable::kEntries) * SiteTable::kEntryBytes, 0);
    for (size_t i = 0; i < SiteTable::kEntries; ++i) {
        out[i * SiteTable::kEntryBytes] = uint8_t(m_codes[i]);
        out[i * SiteTable::kEntryBytes + 1] = uint8_t(m_codes[i] >> 8);
    }
    return out;
}

int siteEntries(int model)
{
    switch (model) {
    case 3:
    case 4:
    case 7:
    case 8: return 200;
    case 9: return 48;
    case 0:
    case 1:
    case 2:
    case 5:
    case 6: return 100;
    default: return 0;
    }
}

}  // namespace download
