#pragma once
// A user's own door set: one pass bit and one time-zone number per door of 16 areas, and two
// flag words; 4,612 bytes in memory and in the DoorMap file.
#include "platform/Bytes.h"

#include <array>
#include <cstdint>

struct UserDoorGroupSet {
    static constexpr size_t kSize = 4612;
    static constexpr size_t kZoneAt = 512;
    static constexpr size_t kFlagAt = 4608;
    static constexpr size_t kDatAt = 4610;
    std::array<uint8_t, kSize> bytes{};

    bool door(int area, int door) const { return bytes[size_t(area) * 32 + size_t(door) / 8] & (1u << (door & 7)); }
    void setDoor(int area, int door, bool on)
    {
        uint8_t& b = bytes[size_t(area) * 32 + size_t(door) / 8];
        b = on ? uint8_t(b | (1u << (door & 7))) : uint8_t(b & ~(1u << (door & 7)));
    }
    uint8_t zone(int area, int door) const { return bytes[kZoneAt + size_t(area) * 256 + size_t(door)]; }
    void setZone(int area, int door, uint8_t z) { bytes[kZoneAt + size_t(area) * 256 + size_t(door)] = z; }
    uint16_t wFlag() const { return rec::le16(bytes.data(), kFlagAt); }
    uint16_t wDat() const { return rec::le16(bytes.data(), kDatAt); }
    void setWFlag(uint16_t v) { rec::putLe16(bytes.data(), kFlagAt, v); }
    void setWDat(uint16_t v) { rec::putLe16(bytes.data(), kDatAt, v); }
    // Zones of 64 and above read as 0.
    void clampZones()
    {
        for (size_t i = kZoneAt; i < kFlagAt; ++i)
            if (bytes[i] >= 64)
                bytes[i] = 0;
    }
};
