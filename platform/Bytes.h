#pragma once
// Explicit little- and big-endian accessors over byte arrays. Records and files are read and
// written through these at their offsets, never as packed struct images, so the bytes match
// what other programs wrote whatever the compiler's layout.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace rec {

inline uint8_t u8(const uint8_t* p, size_t off) { return p[off]; }
inline void putU8(uint8_t* p, size_t off, uint8_t v) { p[off] = v; }

inline uint16_t le16(const uint8_t* p, size_t off) { return uint16_t(p[off] | (p[off + 1] << 8)); }
inline uint32_t le32(const uint8_t* p, size_t off)
{
    return uint32_t(p[off]) | (uint32_t(p[off + 1]) << 8) | (uint32_t(p[off + 2]) << 16) | (uint32_t(p[off + 3]) << 24);
}
inline uint64_t le64(const uint8_t* p, size_t off)
{
    return uint64_t(le32(p, off)) | (uint64_t(le32(p, off + 4)) << 32);
}
inline int16_t les16(const uint8_t* p, size_t off) { return int16_t(le16(p, off)); }
inline int32_t les32(const uint8_t* p, size_t off) { return int32_t(le32(p, off)); }
inline int64_t les64(const uint8_t* p, size_t off) { return int64_t(le64(p, off)); }

inline void putLe16(uint8_t* p, size_t off, uint16_t v)
{
    p[off] = uint8_t(v);
    p[off + 1] = uint8_t(v >> 8);
}
inline void putLe32(uint8_t* p, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[off + i] = uint8_t(v >> (8 * i));
}
inline void putLe64(uint8_t* p, size_t off, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[off + i] = uint8_t(v >> (8 * i));
}

inline uint16_t be16(const uint8_t* p, size_t off) { return uint16_t((p[off] << 8) | p[off + 1]); }
inline uint32_t be32(const uint8_t* p, size_t off)
{
    return (uint32_t(p[off]) << 24) | (uint32_t(p[off + 1]) << 16) | (uint32_t(p[off + 2]) << 8) | uint32_t(p[off + 3]);
}
inline void putBe16(uint8_t* p, size_t off, uint16_t v)
{
    p[off] = uint8_t(v >> 8);
    p[off + 1] = uint8_t(v);
}
inline void putBe32(uint8_t* p, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[off + i] = uint8_t(v >> (8 * (3 - i)));
}

// Big-endian values appended to a frame being built (the controllers' wire order).
inline void appendBe16(std::vector<uint8_t>& f, uint16_t v)
{
    f.push_back(uint8_t(v >> 8));
    f.push_back(uint8_t(v));
}
inline void appendBe24(std::vector<uint8_t>& f, uint32_t v)
{
    f.push_back(uint8_t(v >> 16));
    appendBe16(f, uint16_t(v));
}
inline void appendBe32(std::vector<uint8_t>& f, uint32_t v)
{
    appendBe16(f, uint16_t(v >> 16));
    appendBe16(f, uint16_t(v));
}

inline float leFloat(const uint8_t* p, size_t off)
{
    uint32_t bits = le32(p, off);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline void putLeFloat(uint8_t* p, size_t off, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putLe32(p, off, bits);
}
inline double leDouble(const uint8_t* p, size_t off)
{
    uint64_t bits = le64(p, off);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
inline void putLeDouble(uint8_t* p, size_t off, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    putLe64(p, off, bits);
}

// A fixed UTF-16LE text field of maxChars characters: reading stops at the first NUL or at
// the field's end (a full field has no terminator).
inline std::u16string utf16Field(const uint8_t* p, size_t off, size_t maxChars)
{
    std::u16string s;
    for (size_t i = 0; i < maxChars; ++i) {
        char16_t c = char16_t(le16(p, off + 2 * i));
        if (!c)
            break;
        s.push_back(c);
    }
    return s;
}

// Writes text into a fixed UTF-16LE field, cut to leave room for a terminating NUL, the
// rest zero-filled. A cut never leaves half a surrogate pair behind.
inline void putUtf16Field(uint8_t* p, size_t off, size_t maxChars, std::u16string_view s)
{
    if (maxChars == 0)
        return;
    size_t n = s.size() < maxChars - 1 ? s.size() : maxChars - 1;
    if (n > 0 && n < s.size() && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF)
        --n;
    for (size_t i = 0; i < n; ++i)
        putLe16(p, off + 2 * i, uint16_t(s[i]));
    std::memset(p + off + 2 * n, 0, 2 * (maxChars - n));
}

// A fixed 8-bit text field (ASCII or a legacy code page), NUL-terminated within the field.
inline std::string byteField(const uint8_t* p, size_t off, size_t maxBytes)
{
    size_t n = 0;
    while (n < maxBytes && p[off + n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p + off), n);
}
inline void putByteField(uint8_t* p, size_t off, size_t maxBytes, std::string_view s)
{
    if (maxBytes == 0)
        return;
    size_t n = s.size() < maxBytes - 1 ? s.size() : maxBytes - 1;
    std::memcpy(p + off, s.data(), n);
    std::memset(p + off + n, 0, maxBytes - n);
}

}  // namespace rec
