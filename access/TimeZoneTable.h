#pragma once
// Time zones: 64 weekly access windows of 30 bytes each, the same bytes in memory and in
// zone files (1,920 bytes, no header).
#include "platform/Bytes.h"

#include <array>
#include <cstdint>
#include <cstring>

struct TimeZoneRecord {
    static constexpr size_t kSize = 30;
    std::array<uint8_t, kSize> bytes{};

    // Byte 0 whole: bits 0-6 the link, bit 7 available in holiday.
    uint8_t linkByte() const { return bytes[0]; }
    int link() const { return bytes[0] & 0x7F; }
    bool holiday() const { return bytes[0] & 0x80; }
    int level() const { return bytes[1]; }
    // Day 0 is Sunday; minutes since midnight.
    int on(int day) const { return rec::le16(bytes.data(), 2 + 4 * size_t(day)); }
    int off(int day) const { return rec::le16(bytes.data(), 4 + 4 * size_t(day)); }
    void setLinkByte(uint8_t b) { bytes[0] = b; }
    void setLevel(int l) { bytes[1] = uint8_t(l); }
    void setOn(int day, int minutes) { rec::putLe16(bytes.data(), 2 + 4 * size_t(day), uint16_t(minutes)); }
    void setOff(int day, int minutes) { rec::putLe16(bytes.data(), 4 + 4 * size_t(day), uint16_t(minutes)); }
};
static_assert(sizeof(TimeZoneRecord) == TimeZoneRecord::kSize);

struct TimeZoneTable {
    static constexpr int kZones = 64;
    static constexpr size_t kSize = kZones * TimeZoneRecord::kSize;
    std::array<uint8_t, kSize> bytes{};

    TimeZoneRecord zone(int n) const
    {
        TimeZoneRecord r;
        std::memcpy(r.bytes.data(), bytes.data() + size_t(n) * TimeZoneRecord::kSize, TimeZoneRecord::kSize);
        return r;
    }
    void setZone(int n, const TimeZoneRecord& r)
    {
        std::memcpy(bytes.data() + size_t(n) * TimeZoneRecord::kSize, r.bytes.data(), TimeZoneRecord::kSize);
    }
};
static_assert(TimeZoneTable::kSize == 1920);
