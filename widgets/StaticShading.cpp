/*
 * Turns a width, a colour and a mode into a list of vertical bands. Bands are laid outward from
 * the bright edge and marked per pixel in a coverage map; a last pass turns each unmarked run into
 * one black band.
 */
#include "widgets/StaticShading.h"

#include "platform/gui/ColorRef.h"

namespace widgets {

namespace {
uint32_t shade(uint32_t c, int64_t d, int64_t L)
{
    // For v 200 at distance 64 of 128, 200 - 200*4096/16384 gives 150. L must not be zero; the
    // loops below make no call in that case.
    auto f = [&](int v) { return int(v - v * d * d / (L * L)); };
    return platform::RGB(f(platform::GetRValue(c)), f(platform::GetGValue(c)), f(platform::GetBValue(c)));
}
}  // namespace

std::vector<ShadeBand> shadeBands(int width, uint32_t color, int mode)
{
    std::vector<ShadeBand> out;
    if (width <= 0 || mode < 1 || mode > 3)
        return out;
    const int bw = width < 256 ? 1 : width / 128;
    std::vector<bool> covered(size_t(width), false);
    auto add = [&](int x, uint32_t c) {
        out.push_back({x, bw, c});
        for (int i = x; i < x + bw && i < width; ++i)
            if (i >= 0)
                covered[size_t(i)] = true;
    };
    if (mode == 2) {
        const int L = width / 2;
        const int n = L > 0 ? L / bw : 0;
        for (int k = 0; k < n; ++k) {
            const uint32_t c = shade(color, int64_t(k) * bw, L);
            add(L + k * bw, c);
            add(L - (k + 1) * bw, c);
        }
    } else {
        const int L = width;
        // Width 257 gives bands of 2 and n 128, so one pixel stays uncovered: x 0 in mode 1, x 256
        // in mode 3.
        const int n = L / bw;
        for (int k = 0; k < n; ++k) {
            const uint32_t c = shade(color, int64_t(k) * bw, L);
            add(mode == 3 ? k * bw : width - (k + 1) * bw, c);
        }
    }
    // The rest the bands do not reach is black.
    for (int x = 0; x < width;) {
        if (covered[size_t(x)]) {
            ++x;
            continue;
        }
        int e = x;
        while (e < width && !covered[size_t(e)])
            ++e;
        out.push_back({x, e - x, 0});
        x = e;
    }
    return out;
}

}  // namespace widgets
