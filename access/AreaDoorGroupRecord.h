#pragma once
// Door groups: 256 records of 514 bytes (link byte, level, 16 areas of 256 door bits), the
// same bytes in memory and in the group file; and the 255 group names of 128 UTF-16 units.
#include <QString>

#include <array>
#include <cstdint>
#include <cstring>

struct AreaDoorGroupRecord {
    static constexpr size_t kSize = 514;
    static constexpr size_t kDoorBytes = 512;
    static constexpr int kGroups = 256;
    static constexpr int64_t kFileSize = int64_t(kGroups) * kSize;
    std::array<uint8_t, kSize> bytes{};

    // Byte 0 is kept whole (1 to 253 as the editors show it); bit 7 reads as the holiday flag.
    uint8_t linkByte() const { return bytes[0]; }
    bool holiday() const { return bytes[0] & 0x80; }
    uint8_t level() const { return bytes[1]; }
    uint8_t* doorBits() { return bytes.data() + 2; }
    const uint8_t* doorBits() const { return bytes.data() + 2; }
    bool door(int area, int door) const { return bytes[2 + size_t(area) * 32 + size_t(door) / 8] & (1u << (door & 7)); }
    void setDoor(int area, int door, bool on)
    {
        uint8_t& b = bytes[2 + size_t(area) * 32 + size_t(door) / 8];
        b = on ? uint8_t(b | (1u << (door & 7))) : uint8_t(b & ~(1u << (door & 7)));
    }
    bool anyDoor() const
    {
        for (size_t i = 2; i < kSize; ++i)
            if (bytes[i])
                return true;
        return false;
    }
};
static_assert(AreaDoorGroupRecord::kFileSize == 131584);

struct DoorGroupNameTable {
    static constexpr int kNames = 255;
    static constexpr int kUnits = 128;
    static constexpr int64_t kFileSize = int64_t(kNames) * kUnits * 2;
    std::array<QString, kNames> names;
};
static_assert(DoorGroupNameTable::kFileSize == 65280);
