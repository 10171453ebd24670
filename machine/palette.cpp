// Palette synthesis: each colour index is turned into the twelve-phase
// composite signal the PPU would produce (two voltage levels per hue, dimmed
// by emphasis on the phases outside the emphasised colour), decoded to YUV
// and converted to RGB. No gamma correction.
#include "machine/palette.h"

uint32_t hw_palette_argb[512];

namespace {

constexpr double level_low[4] = {0.350, 0.518, 0.962, 1.550};
constexpr double level_high[4] = {1.094, 1.506, 1.962, 1.962};
constexpr double BLACK = 0.518;
constexpr double SPAN = 1.444;
constexpr double ATTENUATION = 0.746;

// cos and sin of (30 k - 15) degrees for the twelve signal phases.
constexpr double C15 = 0.9659258262890683, C45 = 0.7071067811865476, C75 = 0.25881904510252074;
constexpr double phase_cos[12] = {C15, C15, C45, C75, -C75, -C45, -C15, -C15, -C45, -C75, C75, C45};
constexpr double phase_sin[12] = {-C75, C75, C45, C15, C15, C45, C75, -C75, -C45, -C15, -C15, -C45};

bool s_palette_ready;

uint32_t channel(double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 255;
    return uint32_t(x * 255 + 0.5);
}

uint32_t synthesise(unsigned i) {
    unsigned c = i & 0xF, l = (i >> 4) & 3, e = i >> 6;
    if (c > 13) l = 1;
    double lo = c == 0 ? level_high[l] : level_low[l];
    double hi = c > 12 ? level_low[l] : level_high[l];
    double y = 0, u = 0, v = 0;
    for (unsigned k = 0; k < 12; ++k) {
        double s = (c + k) % 12 < 6 ? hi : lo;
        bool dim = ((e & 1) && k <= 5) || ((e & 2) && (k >= 8 || k <= 1)) ||
                   ((e & 4) && k >= 4 && k <= 9);
        if (dim) s *= ATTENUATION;
        s = (s - BLACK) / SPAN;
        y += s;
        u += s * phase_cos[k];
        v -= s * phase_sin[k];
    }
    y /= 12;
    u /= 6;
    v /= 6;
    uint32_t r = channel(y + 1.14 * v);
    uint32_t g = channel(y - 0.395 * u - 0.581 * v);
    uint32_t b = channel(y + 2.032 * u);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

}  // namespace

void hw_palette_init() {
    if (s_palette_ready) return;
    for (unsigned i = 0; i < 512; ++i) hw_palette_argb[i] = synthesise(i);
    s_palette_ready = true;
}
