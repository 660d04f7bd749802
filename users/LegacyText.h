#pragma once
// Text of an older 8-bit file field, read within its width (a full field has no NUL) and
// turned into UTF-16 through a legacy code page. A multi-byte code page may leave a lead byte
// without its partner at the field's end: that byte is dropped, not turned into U+FFFD.
#include <QString>

#include <cstddef>
#include <cstdint>

QString legacyText(const uint8_t* field, size_t width, int codePage);
