// The per-dot helpers the single dots (ppu_render.cpp) and the batched runs
// (ppu_runs.cpp) share: latches, fetch phases, shifters, pixel selection and
// the steady dot's pieces. Only those two files include this header. The
// helpers keep internal linkage in each, as when both lived in one file, so
// the compiler inlines them into the hot loops as before.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/ppu.h"
#include "machine/ppu_internal.h"
#include "machine/zapper.h"

namespace ppu_detail {

// Palette RAM corruption of a visible dot (ppu_render.cpp).
void corrupt_palette(unsigned pixel);

namespace {

// The $2002 copies of the overflow and sprite-0 flags.
inline void status_copies() {
    ppu.overflow_late = ppu.overflow;
    // $2002 sees sprite-0 hit from the dot after s0hit rises, like the overflow
    // flag: both move in the first half, so a read that ends on either half of
    // a dot sees the two flags with the same delay.
    ppu.s0hit_late = ppu.s0hit;
}

// The vblank one-shot, the $2002 clear and the late flag copies, at the start
// of every dot after the counters moved.
inline void vblank_latches() {
    ppu.vset_latch1 = !ppu.vset;
    if (ppu.vset && !ppu.vset_latch2) ppu.vblank = 1;
    if (ppu.read2002) {
        ppu.read2002 = 0;
        ppu.vblank = 0;
    }
    status_copies();
}

// One dot of the background fetch sequence, phase 0-7 of the 8-dot group:
// nametable, attribute, low plane, high plane, each an address dot and a read
// dot. A read dot loads fetch_data and marks what the next half commits.
// Returns true on a read dot.
inline __attribute__((always_inline)) bool bg_fetch_phase(unsigned phase, uint16_t v) {
    switch (phase) {
        case 0: ppu.vbus = uint16_t(0x2000 | (v & 0x0FFF)); return false;
        case 1:
            ppu.vbus = uint16_t(0x2000 | (v & 0x0F00) | ppu.octal_latch);
            ppu.fetch_data = vram_fetch();
            ppu.commit |= 1;
            return true;
        case 2:
            ppu.vbus = uint16_t(0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 7));
            return false;
        case 3:
            ppu.vbus = uint16_t(0x2300 | (v & 0x0C00) | ppu.octal_latch);
            ppu.fetch_data = vram_fetch();
            ppu.commit |= 2;
            return true;
        case 4:
            ppu.par_chr =
                uint16_t((ppu.bg_table << 12 | (ppu.par_chr & 0x0FF8) | ((v >> 12) & 7)) & ~8);
            ppu.vbus = ppu.par_chr;
            return false;
        case 5:
            ppu.vbus = uint16_t((ppu.par_chr & 0xFF00) | ppu.octal_latch);
            ppu.fetch_data = vram_fetch();
            ppu.commit |= 4;
            return true;
        case 6:
            ppu.par_chr = uint16_t(ppu.bg_table << 12 | (ppu.par_chr & 0x0FF8) | ((v >> 12) & 7) | 8);
            ppu.vbus = ppu.par_chr;
            return false;
        default:
            ppu.vbus = uint16_t((ppu.par_chr & 0xFF00) | ppu.octal_latch);
            ppu.fetch_data = vram_fetch();
            ppu.commit |= 8;
            return true;
    }
}

// Every stage of the colour pipe takes the one before it; stage 0 keeps its
// value until the next pixel is selected (stage 0 is the lowest byte).
inline void shift_colors() {
    uint32_t c;
    std::memcpy(&c, ppu.color, 4);
    c = (c << 8) | (c & 0xFF);
    std::memcpy(ppu.color, &c, 4);
}

inline void shift_pipes() {
    if (cyc_background_enabled) {
        cyc_background_pipe[3] = cyc_background_pipe[2];
        cyc_background_pipe[2] = cyc_background_pipe[1];
        cyc_background_pipe[1] = cyc_background_pipe[0];
    }
    shift_colors();
}

// Palette entry shown with rendering off: v itself when it points into palette
// space, else the backdrop.
inline uint8_t blank_index() {
    return in_palette_space(ppu.v) ? palette_entry_index(ppu.v) : 0;
}

// The eight sprite slots are handled eight bytes at a time (slot 0 in the
// lowest byte of a little-endian word).
static_assert(std::endian::native == std::endian::little);
constexpr uint64_t BYTE_LOW7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t BYTE_HIGH = 0x8080808080808080ull;
constexpr uint64_t BYTE_ONES = 0x0101010101010101ull;
constexpr uint64_t BYTE_NOT_LOW = 0xFEFEFEFEFEFEFEFEull;

inline uint64_t load8(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}
inline void store8(uint8_t* p, uint64_t x) { std::memcpy(p, &x, 8); }
// 1 in each byte of x that is non-zero.
inline uint64_t nonzero_bytes(uint64_t x) { return ((((x & BYTE_LOW7) + BYTE_LOW7) | x) & BYTE_HIGH) >> 7; }

// Per slot: a counter at 0 shifts the pattern out, a running counter counts
// down; on the skipped dot every slot shifts; with rendering off the counters
// only count down.
void sprite_shifters() {
    uint64_t lo = load8(ppu.spr_lo), hi = load8(ppu.spr_hi), x = load8(ppu.spr_x);
    if ((lo | hi) == 0) {
        // No pattern bits left: only the counters move (not on the skipped dot).
        if (x && !ppu.skipped_dot) store8(ppu.spr_x, x - nonzero_bytes(x));
        return;
    }
    if (ppu.skipped_dot) {
        store8(ppu.spr_lo, (lo << 1) & BYTE_NOT_LOW);
        store8(ppu.spr_hi, (hi << 1) & BYTE_NOT_LOW);
    } else if (rendering()) {
        uint64_t running = nonzero_bytes(x);
        uint64_t shift = (running ^ BYTE_ONES) * 0xFF;
        store8(ppu.spr_x, x - running);
        store8(ppu.spr_lo, (lo & ~shift) | ((lo << 1) & BYTE_NOT_LOW & shift));
        store8(ppu.spr_hi, (hi & ~shift) | ((hi << 1) & BYTE_NOT_LOW & shift));
    } else {
        store8(ppu.spr_x, x - nonzero_bytes(x));
    }
}

// Sprite priority over the background pixel bg_pix of a visible dot with
// sprites shown: the first slot whose counter is 0 (any slot on the skipped
// dot) with a non-zero pixel wins, unless it lies behind an opaque background
// pixel; sprite 0 over an opaque background pixel flags a hit (not on dot
// 256). pix and pal come in as the background's and leave as the winner's.
inline void sprite_over(int d, unsigned bg_pix, unsigned& pix, unsigned& pal) {
    uint64_t lo = load8(ppu.spr_lo), hi = load8(ppu.spr_hi);
    uint64_t opaque = (lo | hi) & BYTE_HIGH;
    if (!ppu.skipped_dot) opaque &= ~(nonzero_bytes(load8(ppu.spr_x)) << 7);
    if (!opaque) return;
    int s = std::countr_zero(opaque) >> 3;
    unsigned sp = (ppu.spr_hi[s] >> 7) << 1 | ppu.spr_lo[s] >> 7;
    if (s == 0 && ppu.show_bg && ppu.can_s0hit && ppu.cur_has_s0 && bg_pix && d < 256) {
        ppu.s0hit_pending1 = 1;
        ppu.can_s0hit = 0;
    }
    if (!bg_pix || !(ppu.spr_attr[s] & 0x20)) {
        pix = sp;
        pal = 4 + (ppu.spr_attr[s] & 3);
    }
}

// Background and sprite pixel of a visible dot 1-256, priority, sprite-0 hit;
// returns the colour entering the pipeline. `Steady`: rendering is on and no
// palette corruption is armed. Without Sprites the caller knows no sprite
// slot holds a pattern bit.
template <bool Steady, bool Sprites = true>
inline uint8_t select_pixel_on(int d, int sl) {
    unsigned fx = ppu.fine_x & 7;
    unsigned bg_pix = 0, bg_pal = 0;
    if (ppu.show_bg && (d > 8 || ppu.show_bg8)) {
        bg_pix = ((ppu.bg_lo >> (15 - fx)) & 1) | ((ppu.bg_hi >> (15 - fx)) & 1) << 1;
        if (bg_pix)
            bg_pal = ((ppu.attr_lo >> (7 - fx)) & 1) | ((ppu.attr_hi >> (7 - fx)) & 1) << 1;
    }
    int pos = sl * PPU_WIDTH + d - 1;
    hw_frame_bg[pos] = bg_pix != 0;
    unsigned pix = bg_pix, pal = bg_pal;
    if (Sprites && ppu.show_spr && (ppu.show_spr8 || d > 8)) sprite_over(d, bg_pix, pix, pal);
    bool on = Steady || rendering();
    unsigned index = on ? (pal << 2 | pix) : blank_index();
    if (!Steady && (ppu.palc_v_left | ppu.palc_disabled)) {
        ppu.palc_v_left = 0;
        ppu.palc_disabled = 0;
        if ((hw.align & 3) == 2) corrupt_palette(on ? pix : 0);
    }
    if (cyc_background_enabled) {
        unsigned b = on ? (bg_pal << 2 | bg_pix) : index;
        cyc_background_pipe[0] = ppu.palette[b & 31] & 0x3F;
    }
    return ppu.palette[index & 31] & 0x3F;
}

// The colour bits greyscale lets through.
inline uint8_t output_grey_mask() { return ppu.greyscale ? 0x30 : 0x3F; }

// The emphasis bits of an output pixel (bits 6-8), in the frame's order.
inline uint16_t output_emphasis() {
    uint8_t e = ppu.emphasis & 7;
    if (pal()) e = uint8_t((e & 4) | (e & 1) << 1 | (e >> 1 & 1));
    return uint16_t(e << 6);
}

// Nametable fetches at dots 337-340 and the pattern register preset at dot 0.
void line_end_fetch(bool pre) {
    int d = ppu.dot;
    if (ppu.rd) ppu.octal_latch = uint8_t(ppu.vbus);
    if (d == 337 || d == 339) {
        ppu.vbus = uint16_t(0x2000 | (ppu.v & 0x0FFF));
    } else if (d == 338) {
        ppu.vbus = uint16_t(0x2000 | (ppu.v & 0x0FFF));
        ppu.fetch_data = vram_fetch();
        ppu.commit |= 1;
    } else if (d == 340) {
        ppu.fetch_data = vram_fetch();
    } else {
        ppu.par_chr = uint16_t((ppu.par_chr & 0x0FF0) | ppu.bg_table << 12 | ((ppu.v >> 12) & 7));
        if (!pre) ppu.vbus = ppu.par_chr;
    }
    if (ppu.ale && !ppu.rd) ppu.octal_latch = uint8_t(ppu.vbus);
}

// The background fetch of dots 1-256 and 321-336 with the access chains at
// rest: odd dots drive an address with the latch enable up (the octal latch
// takes its low byte), even dots read with the strobe.
inline __attribute__((always_inline)) void steady_bg_fetch_phase(unsigned phase) {
    if (!bg_fetch_phase(phase, ppu.v)) ppu.octal_latch = uint8_t(ppu.vbus);
}
inline void steady_bg_fetch(int d) { steady_bg_fetch_phase(unsigned(d - 1) & 7); }

// A steady dot of a render line lands on dots 2-340: no line change, no
// event, and the same sequence as the full path with every pending-effect
// branch known to be idle. The scroll updates keyed on the dot just finished
// still apply: the vertical step after dot 256, the horizontal copy after
// 257, and the pre-render line's vertical copy after dots 280-304.
//
// The part before the pixel pipeline: counters, latches and sprite work;
// returns the new dot. Without Hooks the light gun, the background capture
// and the board's read-strobe watcher are known to be off.
// With Latched the caller knows the vblank latches rest (no vblank set or
// $2002 clear under way) and the bus blanking latches are down: it sets them
// once for a run of dots. P is the dot's fetch phase when the caller knows it
// (dot 8g + P + 1 of dots 1-256), else -1.
template <bool Hooks, bool Latched = false, int P = -1, bool Plain = false>
inline __attribute__((always_inline)) int steady_render_dot_begin(bool is_pre) {
    if (P < 0) {
        const unsigned finished = ppu.dot;
        if (finished == 256) {
            ppu.v = y_increment(ppu.v);
        } else if (finished == 257) {
            ppu.v = uint16_t((ppu.v & 0x7BE0) | (ppu.t & 0x041F));
        } else if (is_pre && finished - 280u <= 24u) {
            ppu.v = uint16_t((ppu.v & 0x041F) | (ppu.t & 0x7BE0));
        }
    }
    if (Hooks && hw_zapper.port) hw_zapper.clock++;
    int d = ++ppu.dot;
    if (Latched) {
        status_copies();
    } else {
        vblank_latches();
        ppu.blnk_latch = 0;
        ppu.pal_enable = 0;
    }
    bool odd = P >= 0 ? (P & 1) == 0 : (d & 1) != 0;
    // The access chains at rest: the read strobe on even dots, the address
    // latch enable on odd ones.
    ppu.rd = !odd;
    if (Hooks && hw_cart_watches_ppu_rd()) hw_cart_ppu_rd(ppu.rd);
    ppu.ale = odd;
    ppu.oam_latch = ppu.oam_buffer;
    if (ppu.oam2_reset) ppu.oam2_reset--;
    sprite_steady_step<P, Plain>(is_pre);
    return d;
}

// The background side of a steady dot past the visible part: the fetches of
// the next line's first two tiles (dots 321-336) and the nametable fetches of
// dots 337-340; dots 257-320 fetch with the sprite side.
inline void steady_late_fetch(int d, bool is_pre) {
    if (d >= 337) line_end_fetch(is_pre);
    else if (d >= 321) steady_bg_fetch(d);
}
// A steady dot of the post-render or a vertical-blank line, landing on dots
// 1-339: the bus is blanked, nothing is fetched or drawn; the secondary OAM
// reset still arms at its dots. On a PAL refresh line (Refresh) the sprite
// evaluation runs through OAM as on a render line, into nothing drawn.
template <bool Hooks, bool Refresh = false>
inline __attribute__((always_inline)) void steady_blank_dot_on() {
    if (Hooks && hw_zapper.port) hw_zapper.clock++;
    int d = ++ppu.dot;
    if (d == 1 && ppu.scanline == 241) {
        hw_frame_end_hit = 1;
        hw_frame_done = 1;
    }
    vblank_latches();
    ppu.blnk_latch = 1;
    ppu.pal_enable = in_palette_space(ppu.vbus);
    ppu.rd = 0;
    if (Hooks && hw_cart_watches_ppu_rd()) hw_cart_ppu_rd(0);
    ppu.ale = 0;
    ppu.oam_latch = ppu.oam_buffer;
    if (ppu.oam2_reset) ppu.oam2_reset--;
    if (Refresh) {
        if (d <= 64) eval_clear(false);
        else if (d <= 256) eval_objects(false);
        else if (d <= 320) ppu.oam_addr = 0;
    }
    if (d == 63 || d == 255 || d == 339) ppu.oam2_reset = 3;
    if (Hooks) shift_pipes();
    else shift_colors();
    io_decay_dot();
    if (Hooks) hw_cart_ppu_addr_watch(ppu.vbus);
}

// The dots a steady dot of a render line may land on: 2-340 (dots 0 and 1
// carry the line change and its events).
inline bool steady_render_covers(unsigned dot) { return dot - 2u < 339u; }

// The background shifters: both pattern registers move left, the high plane
// shifting in ones, and the attribute registers shift in the latched bits.
// The four 16-bit registers lie side by side (bg_lo, bg_hi, attr_lo,
// attr_hi), so one 64-bit shift moves them all.
static_assert(offsetof(ppu_state, bg_hi) == offsetof(ppu_state, bg_lo) + 2 &&
              offsetof(ppu_state, attr_lo) == offsetof(ppu_state, bg_lo) + 4 &&
              offsetof(ppu_state, attr_hi) == offsetof(ppu_state, bg_lo) + 6);
inline void shift_background() {
    static constexpr uint64_t shifted_in[4] = {
        1ull << 16, 1ull << 16 | 1ull << 32, 1ull << 16 | 1ull << 48,
        1ull << 16 | 1ull << 32 | 1ull << 48};
    uint8_t* regs = reinterpret_cast<uint8_t*>(&ppu.bg_lo);
    store8(regs, ((load8(regs) << 1) & 0xFFFEFFFEFFFEFFFEull) | shifted_in[ppu.attr_latch & 3]);
}

// Sprite-0 hit reaches s0hit one dot after detection; $2002 reads s0hit_late,
// which follows in the next dot's first half.
inline void sprite0_chain() {
    if (ppu.s0hit_pending2) {
        ppu.s0hit_pending2 = 0;
        ppu.s0hit = 1;
    }
    if (ppu.s0hit_pending1) {
        ppu.s0hit_pending1 = 0;
        ppu.s0hit_pending2 = 1;
    }
}

inline void half_common_latches() {
    ppu.vset = ppu.vblank_pending;
    ppu.vblank_pending = 0;
    ppu.vset_latch2 = !ppu.vset_latch1;
    sprite0_chain();
}

inline __attribute__((always_inline)) void commit_fetches() {
    uint8_t c = ppu.commit;
    if (!c) return;
    if (c & 1) {
        int d = ppu.dot;
        uint8_t tile = (d >= 257 && d <= 320) ? ppu.load_tile : uint8_t(ppu.vbus);
        ppu.par_chr = uint16_t((ppu.par_chr & 0x100F) | tile << 4);
    }
    if (c & 2) ppu.attribute = uint8_t((ppu.fetch_data >> (ppu.v & 2) >> ((ppu.v >> 4) & 4)) & 3);
    if (c & 4) ppu.lo_plane = ppu.fetch_data;
    if (c & 8) {
        ppu.hi_plane = ppu.fetch_data;
        ppu.bg_lo = uint16_t((ppu.bg_lo & 0xFF00) | ppu.lo_plane);
        ppu.bg_hi = uint16_t((ppu.bg_hi & 0xFF00) | ppu.hi_plane);
        ppu.attr_latch = ppu.attribute;
        if ((ppu.v & 0x1F) == 0x1F) ppu.v = uint16_t((ppu.v & 0x7FE0) ^ 0x0400);
        else ppu.v = uint16_t((ppu.v + 1) & 0x7FFF);
    }
    ppu.commit = 0;
}

// The half of any dot with rendering steady: the access chains are at rest
// and evaluation is active.
// P as for steady_render_dot_begin: a known address phase (even) has
// nothing to commit.
template <bool Latched = false, int P = -1>
inline __attribute__((always_inline)) void steady_half_on(bool render) {
    int d = ppu.dot;
    if (render && (P >= 0 || unsigned(d - 1) < 257u || unsigned(d - 321) < 16u)) shift_background();
    oam2_reset_step();
    if (P < 0 || (P & 1)) commit_fetches();
    ppu.oam_buffer = ppu.oam_buffer_in;
    if (Latched) sprite0_chain();
    else half_common_latches();
    ppu.ale = 0;
    ppu.wr = 0;
}

}  // namespace
}  // namespace ppu_detail
