#pragma once
// Bytes carried between a file or memory and a BLOB column. While locked (the session is
// streaming from it) the data can be neither replaced nor freed.
#include <QString>

#include <cstdint>

class CBlobBuffer {
public:
    CBlobBuffer() = default;
    ~CBlobBuffer();
    CBlobBuffer(const CBlobBuffer&) = delete;
    CBlobBuffer& operator=(const CBlobBuffer&) = delete;

    // Frees the old data and allocates size bytes (zeroed); fails (0) while locked.
    int Alloc(uint32_t size);
    void Free();
    uint8_t* Lock();
    void Unlock();
    uint32_t GetSize() const { return m_size; }
    bool IsAllocated() const { return m_allocated != 0; }
    int IsLocked() const { return m_lockCount; }
    // The whole file, binary; 0 when it cannot be read (the old data kept).
    int LoadFromFile(const QString& path);
    // Frees, allocates and copies.
    int CopyFromMemory(const void* data, uint32_t size);
    // Read-only view of the bytes (nullptr when empty).
    const uint8_t* Data() const { return m_data; }

private:
    uint8_t* m_data = nullptr;
    int32_t m_allocated = 0;
    uint32_t m_size = 0;
    int32_t m_lockCount = 0;
};
