/*
 * Decodes a fixed-width field whole, failing that without its last byte, and at last whole again
 * with the extra flag, taking whatever that call leaves.
 */
#include "users/LegacyText.h"

#include "platform/Bytes.h"
#include "platform/CodePage.h"

#include <string>

QString legacyText(const uint8_t* field, size_t width, int codePage)
{
    const std::string bytes = rec::byteField(field, 0, width);
    std::u16string out;
    if (!platform::toUtf16(codePage, bytes, out) &&
        !(bytes.size() > 1 && platform::toUtf16(codePage, std::string_view(bytes).substr(0, bytes.size() - 1), out)))
        platform::toUtf16(codePage, bytes, out, true);
    return QString::fromUtf16(out.data(), qsizetype(out.size()));
}
