// Zapper light gun: the PPU reports each pixel it outputs; a bright pixel
// within four pixels of the aim lights the sensor for twenty scanlines.
#include "machine/zapper.h"

#include "machine/palette.h"

zapper_state hw_zapper;

namespace {

constexpr int WINDOW = 4;                 // pixels each side of the aim
constexpr uint32_t LIGHT_LUMA = 85 * 256;  // 77 R + 150 G + 29 B at or above this is light
constexpr uint64_t LIGHT_DOTS = 20 * 341;

}  // namespace

bool cyc_zapper_attach(unsigned int port) {
    if (port > 2) return false;
    hw_zapper = zapper_state{};
    hw_zapper.x = hw_zapper.y = -1;
    hw_zapper.port = uint8_t(port);
    return true;
}

void cyc_set_zapper(unsigned int x, int y, uint8_t trigger) {
    if (x < 256 && y >= 0 && y < 240) {
        hw_zapper.x = int16_t(x);
        hw_zapper.y = int16_t(y);
    } else {
        hw_zapper.x = hw_zapper.y = -1;
    }
    hw_zapper.trigger = trigger;
}

void cyc_zapper_state(cyc_zapper_info* out) {
    out->port = hw_zapper.port;
    out->x = hw_zapper.x;
    out->y = hw_zapper.y;
    out->trigger = hw_zapper.trigger != 0;
    out->light = hw_zapper.clock < hw_zapper.light_until;
}

void hw_zapper_pixel(int x, int y, uint16_t index) {
    const zapper_state& z = hw_zapper;
    if (!z.port || z.x < 0 || z.y < 0) return;
    const int dx = x - z.x, dy = y - z.y;
    if (dx < -WINDOW || dx > WINDOW || dy < -WINDOW || dy > WINDOW) return;
    const uint32_t c = hw_palette_argb[index & 0x1FF];
    const uint32_t luma = 77 * ((c >> 16) & 0xFF) + 150 * ((c >> 8) & 0xFF) + 29 * (c & 0xFF);
    if (luma >= LIGHT_LUMA) hw_zapper.light_until = z.clock + LIGHT_DOTS;
}

bool hw_zapper_port_read(int port, uint8_t* out) {
    const zapper_state& z = hw_zapper;
    if (!z.port || z.port != port + 1) return false;
    uint8_t b = 0;
    if (z.trigger) b |= 0x10;
    if (z.clock >= z.light_until) b |= 0x08;  // no light
    *out = b;
    return true;
}
