#pragma once
// RIFF WAVE images: finding the "fmt " and "data" chunks and reading the format, as plain
// functions over a byte buffer. Every size is checked against the image: the walk stays
// inside it, the data length is clamped to it and the format is read only as far as its
// chunk goes.
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// WAVEFORMATEX, with the sample kind of an extensible format.
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t cbSize = 0;
    uint16_t subFormat = 0;  // PCM or float inside WAVE_FORMAT_EXTENSIBLE; else formatTag
};

struct WaveChunks {
    size_t fmtOffset = 0;
    size_t fmtLength = 0;  // bytes of the chunk inside the image
    size_t dataOffset = 0;
    size_t dataLength = 0;  // clamped to the image
};

// False unless the image is RIFF/WAVE with a "fmt " chunk of at least 14 bytes and a "data"
// chunk, both found before the end of the RIFF size (and of the buffer).
bool findWaveChunks(const uint8_t* image, size_t length, WaveChunks& out);
WaveFormat readWaveFormat(const uint8_t* fmt, size_t length);

// The sample kinds the sound service plays: PCM of 8, 16, 24 or 32 bits and 32-bit float,
// 1 to 8 channels, with a block alignment that matches.
bool isPlayableFormat(const WaveFormat& f);

}  // namespace platform
