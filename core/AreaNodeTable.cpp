/*
 * Keeps area and node state as one flat byte block and turns area, node and point numbers into
 * byte offsets within it. Readers check their indexes, then decode or copy out under the lock, so
 * callers never hold a pointer into the table. Setters encode their value into local bytes and
 * pass them to writeField, the one place here that changes the table. The mutex is not recursive,
 * so a thread already holding mutex() must not call these readers or setters.
 */
#include "core/AreaNodeTable.h"

#include "platform/Bytes.h"

#include <cstring>

// m_data can take its pointer from m_owned because m_owned is declared first in the class and so
// is initialised first.
AreaNodeTable::AreaNodeTable() : m_owned(new uint8_t[kSize]()), m_data(m_owned.get()) {}

// m_owned stays null, so destruction leaves the caller's bytes alone; they must outlive this
// object.
AreaNodeTable::AreaNodeTable(uint8_t* external) : m_data(external) {}

std::vector<uint8_t> AreaNodeTable::copyArea(size_t area) const
{
    if (area >= kAreas)
        return {};
    std::lock_guard lock(m_mutex);
    const uint8_t* p = m_data + areaOffset(area);
    return std::vector<uint8_t>(p, p + kAreaRecordSize);
}

namespace {
bool inRange(size_t area, size_t node) { return area < AreaNodeTable::kAreas && node < AreaNodeTable::kNodes; }
}  // namespace

QString AreaNodeTable::areaName(size_t area) const
{
    if (area >= kAreas)
        return {};
    std::lock_guard lock(m_mutex);
    // The field length is passed in UTF-16 units, not bytes: 72 / 2 = 36.
    std::u16string s = rec::utf16Field(m_data, areaOffset(area) + kAreaNameOffset, kNameBytes / 2);
    return QString::fromStdU16String(s);
}

QString AreaNodeTable::nodeName(size_t area, size_t node) const
{
    if (!inRange(area, node))
        return {};
    std::lock_guard lock(m_mutex);
    std::u16string s = rec::utf16Field(m_data, areaOffset(area) + kNodeNamesOffset + node * kNameBytes, kNameBytes / 2);
    return QString::fromStdU16String(s);
}

// Generates a reader for a field holding one byte per node, so the node number is itself the
// offset within the field.
#define BYTE_READER(fn, off)                                  \
    uint8_t AreaNodeTable::fn(size_t area, size_t node) const \
    {                                                         \
        if (!inRange(area, node))                             \
            return 0;                                         \
        std::lock_guard lock(m_mutex);                        \
        return m_data[areaOffset(area) + (off) + node];       \
    }
BYTE_READER(online, kOnlineOffset)
BYTE_READER(pollNode, kPollNodeOffset)
BYTE_READER(netFamily, kNetFamilyOffset)
BYTE_READER(ctlCode, kCtlCodeOffset)
#undef BYTE_READER

uint32_t AreaNodeTable::ioStatus(size_t area, size_t node, size_t point) const
{
    if (!inRange(area, node) || point >= kPoints)
        return 0;
    std::lock_guard lock(m_mutex);
    // Words lie node by node, 64 points of 4 bytes each: node 1, point 2 is at 86856 + 256 + 8 =
    // 87120 in the area record.
    return rec::le32(m_data, areaOffset(area) + kIoStatusOffset + node * kPoints * 4 + point * 4);
}

uint32_t AreaNodeTable::areaFlag(size_t area) const
{
    if (area >= kAreas)
        return 0;
    std::lock_guard lock(m_mutex);
    return rec::le32(m_data, areaOffset(area) + kAreaFlagOffset);
}

std::vector<uint8_t> AreaNodeTable::nodeNameBlock(size_t area) const
{
    if (area >= kAreas)
        return {};
    std::lock_guard lock(m_mutex);
    const uint8_t* p = m_data + areaOffset(area) + kNodeNamesOffset;
    return std::vector<uint8_t>(p, p + kNodes * kNameBytes);
}

bool AreaNodeTable::writeField(size_t area, size_t fieldOffset, size_t fieldSize, size_t at,
                               std::span<const uint8_t> bytes)
{
    // The test of at comes before the subtraction, which would otherwise wrap round as unsigned.
    // In a 256-byte field, at 255 leaves room for one byte and at 256 for none.
    if (area >= kAreas || fieldOffset + fieldSize > kAreaRecordSize || at > fieldSize || bytes.size() > fieldSize - at)
        return false;
    std::lock_guard lock(m_mutex);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty())
        std::memcpy(m_data + areaOffset(area) + fieldOffset + at, bytes.data(), bytes.size());
    return true;
}

bool AreaNodeTable::setAreaFlag(size_t area, uint32_t flags)
{
    uint8_t b[4];
    rec::putLe32(b, 0, flags);
    return writeField(area, kAreaFlagOffset, 4, 0, b);
}

bool AreaNodeTable::setAreaName(size_t area, const QString& name)
{
    uint8_t b[kNameBytes];
    rec::putUtf16Field(b, 0, kNameBytes / 2, name.toStdU16String());
    return writeField(area, kAreaNameOffset, kNameBytes, 0, b);
}

bool AreaNodeTable::setNodeName(size_t area, size_t node, const QString& name)
{
    // Checked before the multiplication below, since a huge node could wrap round to an offset
    // that writeField accepts.
    if (node >= kNodes)
        return false;
    uint8_t b[kNameBytes];
    rec::putUtf16Field(b, 0, kNameBytes / 2, name.toStdU16String());
    return writeField(area, kNodeNamesOffset, kNodes * kNameBytes, node * kNameBytes, b);
}

bool AreaNodeTable::setOnline(size_t area, size_t node, uint8_t state)
{
    // No node check is needed here: node 256 leaves no room in the 256-byte field, so writeField
    // refuses it.
    return writeField(area, kOnlineOffset, kNodes, node, std::span<const uint8_t>(&state, 1));
}

bool AreaNodeTable::setPollNode(size_t area, size_t node, uint8_t polled)
{
    return writeField(area, kPollNodeOffset, kNodes, node, std::span<const uint8_t>(&polled, 1));
}

bool AreaNodeTable::setNetFamily(size_t area, size_t node, uint8_t code)
{
    return writeField(area, kNetFamilyOffset, kNodes, node, std::span<const uint8_t>(&code, 1));
}

bool AreaNodeTable::setCtlCode(size_t area, size_t node, uint8_t code)
{
    return writeField(area, kCtlCodeOffset, kNodes, node, std::span<const uint8_t>(&code, 1));
}

bool AreaNodeTable::setIoStatus(size_t area, size_t node, size_t point, uint32_t word)
{
    if (node >= kNodes || point >= kPoints)
        return false;
    uint8_t b[4];
    rec::putLe32(b, 0, word);
    // The field passed is just this node's 256 bytes, so a write cannot spill into the next node's
    // points.
    return writeField(area, kIoStatusOffset + node * kPoints * 4, kPoints * 4, point * 4, b);
}
