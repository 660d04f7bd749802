/*
 * Converts between QColor and packed colour values, with kNoColor and the invalid QColor standing
 * for each other.
 */
#include "platform/gui/ColorRef.h"

namespace platform {

QColor fromColorRef(uint32_t c)
{
    if (c == kNoColor)
        return QColor();
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

uint32_t toColorRef(const QColor& c)
{
    if (!c.isValid())
        return kNoColor;
    const QColor rgb = c.toRgb();
    return RGB(rgb.red(), rgb.green(), rgb.blue());
}

}  // namespace platform
