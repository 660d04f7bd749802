// A RIFF WAVE image: its chunks found, the format read and judged, and the data range checked.
#include <cstddef>
#include <cstdint>

#include "platform/WaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::WaveChunks c;
    if (!platform::findWaveChunks(data, size, c))
        return 0;
    if (c.fmtOffset + c.fmtLength > size || c.dataOffset + c.dataLength > size)
        __builtin_trap();  // a chunk reported outside the image
    const platform::WaveFormat f = platform::readWaveFormat(data + c.fmtOffset, c.fmtLength);
    platform::isPlayableFormat(f);
    return 0;
}
