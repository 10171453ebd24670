// Shared pieces of the picture processor's own files (registers, VRAM bus,
// dot pipeline, sprites): the path caches and the per-dot helpers.
#pragma once
#include <cstdint>

#include "machine/bus.h"
#include "machine/ppu.h"

namespace ppu_detail {

// Path of the next half: 0 decide now, 1 idle path, 2 full path, 3 steady
// rendering (mid-line dots cut down, the rest on the full path), 4 idle with
// the latches settled (half-dots do nothing). Any register access clears it.
extern uint8_t dot_kind;
// The $2007 access chains are at rest.
extern bool sm_rest;
// Test switch: never take the idle or steady path and never let the PPU run
// behind the clock (all paths must give the same state).
extern uint8_t force_full;

// Dots until the show bits of a $2001 write apply, by NTSC CPU/PPU alignment
// (PAL always 2).
inline constexpr uint8_t mask_delay[4] = {2, 2, 3, 2};

constexpr uint64_t IO_DECAY_DOTS = 1786830;
constexpr uint64_t NO_DEADLINE = ~uint64_t(0);

inline bool pal() { return hw_region_timing.pal != 0; }
inline int prerender_line() { return pal() ? 311 : 261; }
inline bool rendering() { return (ppu.show_bg | ppu.show_spr) != 0; }
inline bool render_line() { return ppu.scanline < 240 || ppu.scanline == prerender_line(); }
// PAL lines 265-310 evaluate sprites (OAM refresh) although nothing is drawn.
inline bool refresh_line() { return pal() && ppu.scanline >= 265 && ppu.scanline <= 310; }
inline bool eval_active() { return (ppu.eval_bg | ppu.eval_spr) != 0 || refresh_line(); }
// Not rendering, or a line of the vertical blank (240 up to the pre-render line).
inline bool blanking() {
    return !rendering() || (ppu.scanline >= 240 && ppu.scanline != prerender_line());
}
// The 14-bit address lies in palette space $3F00-$3FFF.
inline bool in_palette_space(uint16_t a) { return (a & 0x3F00) == 0x3F00; }
// Palette RAM entry of a palette-space address as the render and read paths see it.
inline uint8_t palette_entry_index(uint16_t a) { return uint8_t(a & ((a & 3) ? 0x1F : 0x0C)); }

// Vertical step of v: fine Y, then coarse Y with the nametable flip at 29.
inline uint16_t y_increment(uint16_t v) {
    if ((v & 0x7000) != 0x7000) return uint16_t((v + 0x1000) & 0x7FFF);
    v &= 0x0FFF;
    unsigned coarse = (v >> 5) & 31;
    if (coarse == 29) {
        v = uint16_t((v & ~0x03E0) ^ 0x0800);
    } else if (coarse == 31) {
        v = uint16_t(v & ~0x03E0);
    } else {
        v = uint16_t(v + 0x20);
    }
    return uint16_t(v & 0x7FFF);
}

// I/O latch: io_bus takes value; bits in mask get a fresh decay deadline.
void io_refresh(uint8_t value, uint8_t mask);
// The I/O decay clock reached the next deadline: the bits due decay.
void io_decay_deadline();
// One dot of I/O latch decay.
inline void io_decay_dot() {
    if (ppu.io_bus == 0) return;
    if (++ppu.io_decay_clock == ppu.io_decay_next) io_decay_deadline();
}
// VRAM bus (ppu_vram.cpp).
uint8_t vram_fetch();
uint16_t nametable_index(uint16_t address);
void sm_first_half(bool blank);
void sm_second_half();
void sm_recompute_rest();

// Background fetch of one dot of a render line (ppu_render.cpp).
void bg_fetch();

// Sprites (ppu_sprites.cpp).
void oam_row_copy();
void eval_clear(bool pre);
void eval_objects(bool pre);
void sprite_fetch_step();
void sprite_late_step();  // dots 321-340
// Sprite work of dots 2-256 and 259-336 of a render line with rendering steady.
void sprite_steady_step(bool pre);
void oamc_arm(uint8_t index);

}  // namespace ppu_detail
