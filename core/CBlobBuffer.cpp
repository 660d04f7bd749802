/*
 * Holds one heap block whose replacement and release are blocked while the lock count is above
 * zero. Loading from a file or memory ends in Alloc, which drops the old block before making the
 * new one.
 */
#include "core/CBlobBuffer.h"

#include "platform/StoreFile.h"

#include <optional>

#include <cstdlib>
#include <cstring>

CBlobBuffer::~CBlobBuffer()
{
    // Clears outstanding locks, or Free would return early and leak the block.
    m_lockCount = 0;
    Free();
}

int CBlobBuffer::Alloc(uint32_t size)
{
    if (m_lockCount > 0)
        return 0;
    Free();
    // Size 0 still gets one byte, so an empty buffer counts as allocated while m_size stays 0.
    m_data = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    m_allocated = m_data != nullptr;
    m_size = m_allocated ? size : 0;
    return m_allocated;
}

void CBlobBuffer::Free()
{
    if (m_lockCount > 0 || !m_allocated)
        return;
    std::free(m_data);
    m_data = nullptr;
    m_allocated = 0;
    m_size = 0;
}

uint8_t* CBlobBuffer::Lock()
{
    ++m_lockCount;
    return m_data;
}

void CBlobBuffer::Unlock()
{
    if (m_lockCount > 0)
        --m_lockCount;
}

int CBlobBuffer::LoadFromFile(const QString& path)
{
    // A picture of the store's folder: never what a link put in its place leads to.
    const std::optional<QByteArray> bytes = platform::storefile::readAll(path);
    if (!bytes)
        return 0;
    return CopyFromMemory(bytes->constData(), uint32_t(bytes->size()));
}

int CBlobBuffer::CopyFromMemory(const void* data, uint32_t size)
{
    // The source must not lie inside this buffer, whose old block is freed here.
    if (!Alloc(size))
        return 0;
    if (size)
        std::memcpy(m_data, data, size);
    return 1;
}
