#pragma once
// Plain pieces of the user card download: what a controller's information replies tell, and
// the site-code mapping table one call builds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace download {

// Data byte j of a plain reply (0 beyond what arrived).
inline uint8_t data(const std::vector<uint8_t>& r, size_t j) { return 3 + j < r.size() ? r[3 + j] : 0; }

struct ControllerInfo {
    bool refused = false;        // firmware too old: no frame after the read
    bool needsDoorList = false;  // sub-type 0xC5: the door list is read next
    int firmware = 0, sub = 0, statusDoor = 0;
    int capacity = -1;  // a capacity the controller sets, else -1
    std::array<int, 16> doors{};
};
// Replies as the link hands them back (length byte first, code at 2, data from 3); bytes
// that did not arrive read as 0.
ControllerInfo readStatus(int model, int node, const std::vector<uint8_t>& reply);    // 0x24
void readDoorList(ControllerInfo& info, const std::vector<uint8_t>& reply);           // 0x12 0x05
void readInfo12(int model, ControllerInfo& info, const std::vector<uint8_t>& reply);  // 0x12

// Site-table entries by model (0: none).
int siteEntries(int model);

class SiteTable {
public:
    static constexpr int kEntries = 200;
    static constexpr int kEntryBytes = 12;

    explicit SiteTable(int entries) : m_entries(entries < kEntries ? entries : kEntries) {}
    // The index a user's record carries: the entry its reserved byte names when that holds
    // the code, else the first entry holding it, else a free entry below the table size,
    // else the reserved byte when it names an entry of the table, else entry 0.
    uint8_t index(uint16_t code, uint8_t reserved);
    uint16_t code(int i) const { return m_codes[size_t(i)]; }
    int entries() const { return m_entries; }
    // 2,400 bytes: 200 entries of the code (little-endian) and ten zero bytes.
    std::vector<uint8_t> bytes() const;

private:
    int m_entries;
    int m_used = 0;
    std::array<uint16_t, kEntries> m_codes{};
};

}  // namespace download
