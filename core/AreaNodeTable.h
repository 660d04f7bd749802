#pragma once
// The client's copy of the server's area and node tables: 16 area records of 152,396 bytes
// laid out as the server keeps them (the hex blocks of its replies are copied in byte for
// byte). Every write is bounds-checked against its field, so a malformed reply can never
// touch memory outside the table. Readers on other threads take copies under the lock.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class AreaNodeTable {
public:
    static constexpr size_t kAreas = 16;
    static constexpr size_t kNodes = 256;
    static constexpr size_t kPoints = 64;
    static constexpr size_t kNameBytes = 72;  // 36 UTF-16 characters

    // Offsets inside one area record.
    static constexpr size_t kAreaNameOffset = 0;
    static constexpr size_t kNodeNamesOffset = 72;
    static constexpr size_t kOnlineOffset = 18504;
    static constexpr size_t kPollNodeOffset = 18760;
    static constexpr size_t kNetFamilyOffset = 19016;
    static constexpr size_t kCtlCodeOffset = 21064;
    static constexpr size_t kIoStatusOffset = 86856;
    static constexpr size_t kAreaFlagOffset = 152392;
    static constexpr size_t kAreaRecordSize = 152396;
    static constexpr size_t kSize = kAreas * kAreaRecordSize;

    static_assert(kNodeNamesOffset + kNodes * kNameBytes == kOnlineOffset);
    static_assert(kOnlineOffset + kNodes == kPollNodeOffset);
    static_assert(kPollNodeOffset + kNodes == kNetFamilyOffset);
    static_assert(kIoStatusOffset + kNodes * kPoints * 4 == kAreaFlagOffset);
    static_assert(kAreaFlagOffset + 4 == kAreaRecordSize);
    static_assert(kSize == 2438336);

    static constexpr uint8_t kOnline = 0;
    static constexpr uint8_t kOffline = 0x83;

    // Owns a zero-filled table.
    AreaNodeTable();
    // Works on a table of kSize bytes owned by the caller.
    explicit AreaNodeTable(uint8_t* external);
    AreaNodeTable(const AreaNodeTable&) = delete;
    AreaNodeTable& operator=(const AreaNodeTable&) = delete;

    std::mutex& mutex() const { return m_mutex; }
    // The raw bytes; hold mutex() while touching them from more than one thread.
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }

    static size_t areaOffset(size_t area) { return area * kAreaRecordSize; }
    std::vector<uint8_t> copyArea(size_t area) const;

    // Readers (out-of-range arguments give empty or zero values).
    QString areaName(size_t area) const;
    QString nodeName(size_t area, size_t node) const;
    uint8_t online(size_t area, size_t node) const;
    uint8_t pollNode(size_t area, size_t node) const;
    uint8_t netFamily(size_t area, size_t node) const;
    uint8_t ctlCode(size_t area, size_t node) const;
    uint32_t ioStatus(size_t area, size_t node, size_t point) const;
    uint32_t areaFlag(size_t area) const;
    // The node-name block (all 256 names) of an area.
    std::vector<uint8_t> nodeNameBlock(size_t area) const;

    // Writers: false and nothing changed when the area, node, point or length is out of range.
    bool setAreaFlag(size_t area, uint32_t flags);
    bool setAreaName(size_t area, const QString& name);
    bool setNodeName(size_t area, size_t node, const QString& name);
    bool setOnline(size_t area, size_t node, uint8_t state);
    bool setPollNode(size_t area, size_t node, uint8_t polled);
    bool setNetFamily(size_t area, size_t node, uint8_t code);
    bool setCtlCode(size_t area, size_t node, uint8_t code);
    bool setIoStatus(size_t area, size_t node, size_t point, uint32_t word);

    // Copies bytes into a field of one area record: `fieldOffset` and `fieldSize` bound the
    // field, `at` is where the bytes go inside it. Refused (false, nothing written) when
    // they would not fit inside the field.
    bool writeField(size_t area, size_t fieldOffset, size_t fieldSize, size_t at, std::span<const uint8_t> bytes);

private:
    std::unique_ptr<uint8_t[]> m_owned;
    uint8_t* m_data;
    mutable std::mutex m_mutex;
};
