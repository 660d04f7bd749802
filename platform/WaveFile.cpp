/*
 * Reads a WAVE image in three steps that share no state: findWaveChunks gives the offsets of the
 * two chunks, readWaveFormat decodes the format bytes and isPlayableFormat judges the result. The
 * caller carries the offset and length from the first step to the second.
 */
#include "platform/WaveFile.h"

#include "platform/Bytes.h"

#include <algorithm>
#include <cstring>

namespace platform {

bool findWaveChunks(const uint8_t* image, size_t length, WaveChunks& out)
{
    out = WaveChunks{};
    if (!image || length < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0)
        return false;
    // The RIFF size leaves out the first 8 bytes: a size of 36 ends the walk at 44. The 64-bit sum
    // can't wrap, even for a size of 0xFFFFFFFF.
    const uint64_t end = std::min<uint64_t>(8 + uint64_t(rec::le32(image, 4)), length);
    bool haveFmt = false, haveData = false;
    uint64_t pos = 12;
    while (pos + 8 <= end && !(haveFmt && haveData)) {
        const uint32_t size = rec::le32(image, size_t(pos) + 4);
        const uint64_t start = pos + 8;
        // The loop test keeps start at or before end, so the subtraction can't go below zero.
        const uint64_t inside = std::min<uint64_t>(size, end - start);
        if (!haveFmt && std::memcmp(image + pos, "fmt ", 4) == 0) {
            if (inside < 14)
                return false;
            out.fmtOffset = size_t(start);
            out.fmtLength = size_t(inside);
            haveFmt = true;
        } else if (!haveData && std::memcmp(image + pos, "data", 4) == 0) {
            out.dataOffset = size_t(start);
            out.dataLength = size_t(inside);
            haveData = true;
        }
        // A size of 5 with its data at 20 puts the next header at 26.
        pos = start + uint64_t(size) + (size & 1);  // chunks are padded to an even length
    }
    return haveFmt && haveData;
}

WaveFormat readWaveFormat(const uint8_t* fmt, size_t length)
{
    WaveFormat f;
    if (length < 14)
        return f;
    f.formatTag = rec::le16(fmt, 0);
    f.channels = rec::le16(fmt, 2);
    f.samplesPerSec = rec::le32(fmt, 4);
    f.avgBytesPerSec = rec::le32(fmt, 8);
    f.blockAlign = rec::le16(fmt, 12);
    // A 14-byte format leaves bitsPerSample at 0, which isPlayableFormat refuses.
    if (length >= 16)
        f.bitsPerSample = rec::le16(fmt, 14);
    if (length >= 18)
        f.cbSize = rec::le16(fmt, 16);
    f.subFormat = f.formatTag;
    // The extensible form names its sample kind in the first two bytes of its sub-format.
    if (f.formatTag == WAVE_FORMAT_EXTENSIBLE)
        f.subFormat = (f.cbSize >= 22 && length >= 26) ? rec::le16(fmt, 24) : 0;
    return f;
}

bool isPlayableFormat(const WaveFormat& f)
{
    if (f.channels < 1 || f.channels > 8 || f.samplesPerSec < 1000 || f.samplesPerSec > 384000)
        return false;
    // 24-bit stereo needs 2 * 3 = 6; 24 bits held in 4-byte containers are refused.
    if (f.blockAlign != f.channels * ((f.bitsPerSample + 7) / 8))
        return false;
    switch (f.subFormat) {
    case WAVE_FORMAT_PCM:
        return f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32;
    case WAVE_FORMAT_IEEE_FLOAT: return f.bitsPerSample == 32;
    default: return false;
    }
}

}  // namespace platform
