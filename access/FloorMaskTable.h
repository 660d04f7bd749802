#pragma once
// Per-user lift floor rights: 20,000 records of 8 bytes, record byte j bit b (bit 0 first) is
// floor 8j + b + 1. Floor banks of 16 are record bytes 2k and 2k + 1. Every accessor checks
// the user address, so nothing outside the table is ever read or written.
#include <cstdint>
#include <cstring>
#include <vector>

class FloorMaskTable {
public:
    static constexpr int kUsers = 20000;
    static constexpr int kRecordSize = 8;
    static constexpr int kBytes = kUsers * kRecordSize;
    static constexpr int kFloors = 64;
    static constexpr int kBanks = 4;
    static_assert(kBytes == 160000);

    FloorMaskTable() : m_bytes(size_t(kBytes), 0) {}

    static bool valid(int user) { return user >= 0 && user < kUsers; }
    uint8_t* data() { return m_bytes.data(); }
    const uint8_t* data() const { return m_bytes.data(); }
    // The user's record, nullptr outside the table.
    uint8_t* record(int user) { return valid(user) ? m_bytes.data() + size_t(user) * kRecordSize : nullptr; }
    const uint8_t* record(int user) const
    {
        return valid(user) ? m_bytes.data() + size_t(user) * kRecordSize : nullptr;
    }

    void clear() { std::memset(m_bytes.data(), 0, m_bytes.size()); }
    void clearRecord(int user)
    {
        if (uint8_t* r = record(user))
            std::memset(r, 0, kRecordSize);
    }
    // floor 1-64.
    bool floor(int user, int floor) const
    {
        const uint8_t* r = record(user);
        return r && floor >= 1 && floor <= kFloors && (r[(floor - 1) / 8] >> ((floor - 1) % 8)) & 1;
    }
    void setFloor(int user, int floor, bool on)
    {
        uint8_t* r = record(user);
        if (!r || floor < 1 || floor > kFloors)
            return;
        const uint8_t bit = uint8_t(1u << ((floor - 1) % 8));
        r[(floor - 1) / 8] = on ? uint8_t(r[(floor - 1) / 8] | bit) : uint8_t(r[(floor - 1) / 8] & ~bit);
    }
    // The 16 floors of bank 0-3, bit k for floor 16 * bank + k + 1.
    uint16_t bank(int user, int bank) const
    {
        const uint8_t* r = record(user);
        if (!r || bank < 0 || bank >= kBanks)
            return 0;
        return uint16_t(r[2 * bank] | (r[2 * bank + 1] << 8));
    }
    void setBank(int user, int bank, uint16_t bits)
    {
        uint8_t* r = record(user);
        if (!r || bank < 0 || bank >= kBanks)
            return;
        r[2 * bank] = uint8_t(bits & 0xFF);
        r[2 * bank + 1] = uint8_t(bits >> 8);
    }

private:
    std::vector<uint8_t> m_bytes;
};
