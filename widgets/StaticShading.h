#pragma once
// The shaded backgrounds of the static control: vertical bands darkening away from a bright
// edge (mode 1 bright at the right, 3 at the left, 2 in the middle).
#include <cstdint>
#include <vector>

namespace widgets {

struct ShadeBand {
    int x;
    int width;
    uint32_t color;  // 0x00BBGGRR
};

// Band width: 1 pixel under 256 pixels, else width / 128. Each colour component c becomes
// c - c*d*d/(L*L) for a band at distance d from the bright edge in a span of length L; what
// the bands leave over is black (returned as bands too).
std::vector<ShadeBand> shadeBands(int width, uint32_t color, int mode);

}  // namespace widgets
