#pragma once
// Colours as stored values: 0x00BBGGRR, with 0xFFFFFFFF meaning "no colour".
#include <QColor>

#include <cstdint>

namespace platform {

constexpr uint32_t kNoColor = 0xFFFFFFFF;

constexpr uint32_t RGB(int r, int g, int b)
{
    return uint32_t(r & 0xFF) | (uint32_t(g & 0xFF) << 8) | (uint32_t(b & 0xFF) << 16);
}
constexpr int GetRValue(uint32_t c) { return int(c & 0xFF); }
constexpr int GetGValue(uint32_t c) { return int((c >> 8) & 0xFF); }
constexpr int GetBValue(uint32_t c) { return int((c >> 16) & 0xFF); }

// The high byte is ignored (palette-relative flags have no meaning here); kNoColor gives an
// invalid QColor.
QColor fromColorRef(uint32_t c);
// An invalid colour gives kNoColor; alpha is dropped.
uint32_t toColorRef(const QColor& c);

}  // namespace platform
