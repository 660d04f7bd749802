// Base64 decoding of a long text in fixed blocks through the public one-call decoder, with the
// result of one call over the whole text but only a block's worth of memory.
// One call decodes a text as a whole: a group of four characters that a block cuts would be
// finished early (or fail, when one character of it is in the block). So the characters of a
// cut group are carried to the front of the next block and their bytes dropped here. The call
// tells how much of a group was left: 1 or 2 bytes past whole groups are a group of 2 or 3
// characters; a failure may be a group of 1, which a second call without it settles. The first
// "=" ends the data, so the block holding one is the last one decoded.
#pragma once

#include "TovrinMime.h"

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace codec {

inline bool isBase64Char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// read(char* p, size_t n) gives the bytes read (fewer than n only at the end of the input, -1 on
// failure); write(const char* p, size_t n) gives false on failure. Returns false on a failed
// read or write or on text the one call would refuse. block is at least 8.
template <class Read, class Write>
bool decodeBase64Blocks(Read&& read, Write&& write, size_t block)
{
    std::vector<char> text(block + 3);
    // The call wants room for the bound of its input (three bytes a group, three more) and a zero.
    std::vector<char> data((block + 3) / 4 * 3 + 4);
    const auto decode = [&](size_t len) {
        return MimeDecodeTextA(MIME_ENCODING_BASE64, text.data(), int(len), data.data(), int(data.size()));
    };
    size_t held = 0;  // characters of a cut group, carried from the last block
    for (;;) {
        const ssize_t got = read(text.data() + held, block);
        if (got < 0)
            return false;
        size_t len = held + size_t(got);
        bool last = size_t(got) < block;
        if (const void* eq = std::memchr(text.data() + held, '=', size_t(got))) {
            len = size_t(static_cast<const char*>(eq) - text.data()) + 1;
            last = true;
        }
        int n = decode(len);
        if (last)
            return n >= 0 && write(data.data(), size_t(n));

        size_t end = len;  // the text decoded for good ends here, but for a cut group
        if (n < 0) {
            // A group of one character at the end fails the call; anything else fails the
            // whole text too. Decode up to that character and carry it.
            size_t cut = len;
            while (cut > 0 && !isBase64Char(static_cast<unsigned char>(text[cut - 1])))
                --cut;
            if (cut == 0)
                return false;
            end = cut - 1;
            n = decode(end);
            if (n < 0 || n % 3 != 0)
                return false;  // the failure lies before that character
            for (size_t i = cut; i < len; ++i) {
                if (text[i] != '\r' && text[i] != '\n')
                    return false;  // only line breaks may stand inside a group
            }
        }
        // 1 or 2 bytes past whole groups come from a cut group of 2 or 3 characters; between
        // and after them there can only be line breaks (the call would have failed), so
        // only the characters themselves are carried.
        size_t group = n % 3 ? size_t(n % 3) + 1 : 0;
        if (!write(data.data(), size_t(n) - size_t(n % 3)))
            return false;
        char carry[3];
        size_t at = end;
        for (size_t k = group; k > 0;) {
            --at;
            if (isBase64Char(static_cast<unsigned char>(text[at])))
                carry[--k] = text[at];
        }
        held = group;
        std::memcpy(text.data(), carry, group);
        if (end < len)
            text[held++] = text[end];  // the lone character of a group of one
    }
}

}  // namespace codec
