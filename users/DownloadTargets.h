#pragma once
// The download targets chosen in the download dialog ("Download.Map" in the data folder):
// 16 areas of 260 bytes. A file of any other size is no choice: the table stays zero.
#include <QString>

#include <array>
#include <cstdint>

class DownloadTargets {
public:
    static constexpr size_t kAreas = 16;
    static constexpr size_t kAreaBytes = 260;
    static constexpr size_t kSize = kAreas * kAreaBytes;
    static_assert(kSize == 4160);

    // True when a file of the right size was read.
    bool load(const QString& path);
    void clear() { m_b.fill(0); }
    void set(const std::array<uint8_t, kSize>& bytes) { m_b = bytes; }
    const uint8_t* area(int a) const { return m_b.data() + size_t(a) * kAreaBytes; }
    const std::array<uint8_t, kSize>& bytes() const { return m_b; }

private:
    std::array<uint8_t, kSize> m_b{};
};
