/*
 * Enciphers and deciphers byte buffers with DES or triple DES, pads data to whole 8-byte blocks
 * and computes a CBC-style authentication code. A call turns its key bytes into a KeySet, and each
 * block then goes from load through KeySet::run and desBlock to store. Blocks are handled as
 * 64-bit numbers whose top byte is the first byte in memory, which is what the bit tables expect.
 * Nothing is kept between calls: schedules and chaining values are rebuilt every time, so a
 * message must be passed whole to keep its chain.
 */
#include "core/CDES.h"

#include <algorithm>
#include <array>
#include <cstring>

// Sixteen bytes make makeKeys build two schedules, so a run with this key goes K1, K2, K1.
const uint8_t kOperatorFileKey[16] = {0x5E, 0x21, 0xC8, 0x0B, 0x97, 0x3A, 0xF4, 0x62,
                                      0x1D, 0xA0, 0x7C, 0x39, 0xE5, 0x48, 0xB6, 0x0F};

namespace {

// The standard's tables; bit 1 is the most significant bit of the first byte.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                             14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                             27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
// Exact inverse of kIP: kIP moves bit 58 to place 1, and entry 58 here is 1, which moves it back.
constexpr uint8_t kFP[64] = {40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
                             62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
                             51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Bits 8, 16, 24 and so on up to 64 are absent, so the lowest bit of each key byte has no effect
// on the result.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the width of each half, so both halves are back at their starting value
// after round 16.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2, 8, 4, 6,  15, 11, 1, 10, 9,  3,  14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7,  4,  12, 5, 6, 11, 0, 14, 9, 2, 7,
     11, 4, 1, 9, 12, 14, 2,  0, 6,  10, 13, 15, 3, 5, 8,  2, 1, 14, 7,  4, 10, 8, 13, 15, 12, 9, 0, 3,  5, 6,  11}};

// Picks the bits named by `table` (1 = most significant of a `width`-bit input) into a value
// of table-size bits, first entry most significant.
template <size_t N>
uint64_t permute(uint64_t in, const uint8_t (&table)[N], int width)
{
    // Table entries count from 1 at the top, hence width minus entry: with width 64, entry 1
    // shifts by 63 and entry 64 by 0. The width must match the input's real bit count or every
    // pick is displaced.
    uint64_t out = 0;
    for (size_t i = 0; i < N; ++i)
        out = (out << 1) | ((in >> (width - table[i])) & 1);
    return out;
}

using Schedule = std::array<uint64_t, 16>;  // 48-bit round keys

Schedule makeSchedule(const uint8_t* key)
{
    uint64_t k = 0;
    for (int i = 0; i < 8; ++i)
        k = (k << 8) | key[i];
    const uint64_t cd = permute(k, kPC1, 64);
    // The upper 28 of the 56 selected bits go to c and the lower 28 to d; they rotate separately
    // and meet again only in kPC2.
    uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF;
    uint32_t d = uint32_t(cd) & 0x0FFFFFFF;
    Schedule s{};
    for (int r = 0; r < 16; ++r) {
        for (int n = 0; n < kShifts[r]; ++n) {
            // A 28-bit rotation inside a 32-bit word: the top bit comes back at the bottom through
            // the shift by 27, and the mask drops the copy that moved to bit 28. The rotation
            // accumulates from round to round.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        s[r] = permute((uint64_t(c) << 28) | d, kPC2, 56);
    }
    return s;
}

uint32_t feistel(uint32_t r, uint64_t roundKey)
{
    // kE repeats the edge bits of each 4-bit group, widening 32 bits to 48 so that they match the
    // round key.
    const uint64_t x = permute(uint64_t(r), kE, 32) ^ roundKey;
    uint32_t sOut = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned six = unsigned(x >> (42 - 6 * i)) & 0x3F;
        // The outer two bits choose the row and the middle four the column. For six = 101101 the
        // row is 3 and the column 6, so the first box is read at index 54 and gives 1.
        const unsigned row = ((six & 0x20) >> 4) | (six & 1);
        const unsigned col = (six >> 1) & 0x0F;
        sOut = (sOut << 4) | kS[i][row * 16 + col];
    }
    return uint32_t(permute(uint64_t(sOut), kP, 32));
}

// Deciphering runs the same sixteen rounds with the round keys taken from last to first.
uint64_t desBlock(uint64_t block, const Schedule& s, bool decrypt)
{
    const uint64_t ip = permute(block, kIP, 64);
    uint32_t l = uint32_t(ip >> 32), r = uint32_t(ip);
    for (int i = 0; i < 16; ++i) {
        const uint32_t t = r;
        r = l ^ feistel(r, s[decrypt ? 15 - i : i]);
        l = t;
    }
    // The halves are joined swapped, r on top. This undoes the last round's exchange, and without
    // it the reversed key order would not restore the block.
    return permute((uint64_t(r) << 32) | l, kFP, 64);
}

// Only the first count schedules are filled; the others hold indeterminate values and must not be
// read.
struct KeySet {
    int count = 0;
    Schedule k[3];

    // DES with one key; EDE with two (K1, K2, K1) or three (K1, K2, K3); deciphering reverses it.
    uint64_t run(uint64_t b, bool decrypt) const
    {
        if (count == 1)
            return desBlock(b, k[0], decrypt);
        // With two keys the third pass reuses K1. If K1 equals K2, the first two passes cancel out
        // and the result is that of single DES.
        const Schedule& k3 = count == 3 ? k[2] : k[0];
        if (!decrypt)
            return desBlock(desBlock(desBlock(b, k[0], false), k[1], true), k3, false);
        return desBlock(desBlock(desBlock(b, k3, true), k[1], false), k[0], true);
    }
};

// Takes whole 8-byte groups, at most three: 8 to 15 bytes give one key, 16 to 23 two, 24 or more
// three, and left-over bytes are ignored. Callers must refuse keys under 8 bytes first, since a
// count of 0 would make run use unfilled schedules.
KeySet makeKeys(std::span<const uint8_t> key)
{
    KeySet ks;
    ks.count = int(std::min<size_t>(key.size() / 8, 3));
    for (int i = 0; i < ks.count; ++i)
        ks.k[i] = makeSchedule(key.data() + 8 * i);
    return ks;
}

uint64_t load(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void store(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}

}  // namespace

// Returns 1 on success and 0 on refused arguments, in which case neither buffer nor length has
// been touched. Deciphering does not strip padding, so length stays a multiple of 8.
int CDES::RunDes(std::span<uint8_t> out, std::span<uint8_t> in, size_t& length, std::span<const uint8_t> key,
                 bool decrypt, int mode)
{
    if (!out.data() || !in.data() || !key.data() || key.size() < 8)
        return 0;
    if (mode < ECB || mode > OFB)
        return 0;
    // Rounds up to whole blocks: 13 becomes 16, while 0 stays 0 and succeeds without writing. A
    // length so large that adding 7 wraps comes out smaller than it was and is refused.
    const size_t padded = (length + 7) / 8 * 8;
    if (padded < length || padded > in.size() || padded > out.size())
        return 0;
    // The padding is written into the caller's input buffer, which therefore needs room up to the
    // rounded length. An input that already fills its blocks gets none.
    if (padded != length) {
        in[length] = 0x80;
        std::memset(in.data() + length + 1, 0, padded - length - 1);
        length = padded;
    }
    const KeySet keys = makeKeys(key);
    uint64_t chain = 0;  // initialisation vector of eight zero bytes
    for (size_t off = 0; off + 8 <= length; off += 8) {
        const uint64_t b = load(in.data() + off);  // read before `out` may overwrite it
        uint64_t r = 0;
        switch (mode) {
        case ECB: r = keys.run(b, decrypt); break;
        case CBC:
            if (!decrypt) {
                r = keys.run(b ^ chain, false);
                chain = r;
            } else {
                r = keys.run(b, true) ^ chain;
                // Deciphering chains on the ciphertext just read, so the saved b is used; in[off]
                // may already be overwritten when both buffers are the same.
                chain = b;
            }
            break;
        case CFB:  // 64-bit cipher feedback: the keystream is the cipher of the last ciphertext
            r = keys.run(chain, false) ^ b;
            chain = decrypt ? b : r;
            break;
        case OFB:
            // The keystream depends only on the key and the block's position, so both directions
            // are the same operation and decrypt is not consulted.
            chain = keys.run(chain, false);
            r = chain ^ b;
            break;
        }
        store(out.data() + off, r);
    }
    return 1;
}

// Copies length bytes and fills the last block, then updates length. Five bytes get 80 00 00 with
// PadIso, 03 03 03 with PadCount and zeros with any other method; a multiple of 8 gets nothing.
bool CDES::Pad(std::span<uint8_t> out, std::span<const uint8_t> in, size_t& length, PadMethod method)
{
    const size_t padded = (length + 7) / 8 * 8;
    if (padded < length || length > in.size() || padded > out.size())
        return false;
    if (out.data() != in.data())
        std::memmove(out.data(), in.data(), length);
    const size_t n = padded - length;
    for (size_t i = 0; i < n; ++i) {
        uint8_t v = 0;
        if (method == PadIso)
            v = i == 0 ? 0x80 : 0;
        else if (method == PadCount)
            v = uint8_t(n);
        out[length + i] = v;
    }
    length = padded;
    return true;
}

// Chains all blocks but the last under the first 8 key bytes alone, then enciphers the last with
// the whole key. With a 16-byte key only that final step is triple DES.
bool CDES::CbcMac(uint8_t mac[8], std::span<const uint8_t> data, std::span<const uint8_t> key)
{
    if (!mac || !key.data() || key.size() < 8)
        return false;
    const KeySet first = makeKeys(key.first(8));
    // 0x80 then zeros, always at least the 0x80 byte.
    const size_t total = (data.size() + 8) / 8 * 8;
    uint64_t h = 0;
    for (size_t off = 0; off < total; off += 8) {
        uint8_t block[8] = {};
        for (size_t i = 0; i < 8; ++i) {
            const size_t p = off + i;
            block[i] = p < data.size() ? data[p] : (p == data.size() ? 0x80 : 0);
        }
        h ^= load(block);
        // The last block is only mixed in here, because RunDes below enciphers it; doing both
        // would change the code.
        if (off + 8 < total)
            h = first.run(h, false);
    }
    uint8_t last[8];
    store(last, h);
    size_t len = 8;
    if (RunDes({last, 8}, {last, 8}, len, key, false, ECB) != 1)
        return false;
    std::memcpy(mac, last, 8);
    return true;
}
