// The PPU dot: counters and events, vertical blank and NMI, delayed register
// effects, scroll copies and increments, background fetches and shifters,
// pixel selection, the colour pipeline and frame output. Each dot runs in two
// halves (ppu_dot, then ppu_half_dot). With rendering off and nothing pending
// a cheap idle path runs instead; both paths give the same state.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/ppu.h"
#include "machine/ppu_internal.h"
#include "machine/zapper.h"

using namespace ppu_detail;

namespace {

// Nothing but the counters needs to run: rendering off, no delayed effect
// pending, the access chains at rest. PAL lines 264-310 always take the full
// path (the refresh lines evaluate sprites; 264 covers the dot entering 265).
bool is_blank() {
    if (pal() && ppu.scanline >= 264 && ppu.scanline <= 310) return false;
    return !(ppu.show_bg | ppu.show_spr | ppu.eval_bg | ppu.eval_spr | ppu.instant_bg |
             ppu.instant_spr | ppu.skipped_dot | ppu.w2001_delay | ppu.w2001_oam_delay |
             ppu.w2001_emph_delay | ppu.w2005_delay | ppu.w2006_delay | ppu.oamc_disabled |
             ppu.oamc_disabled_now | ppu.palc_disabled | ppu.palc_v_left | ppu.commit) &&
           sm_rest;
}

// Steady rendering: rendering on with the fetch/evaluation and instant copies
// of the show bits in agreement, no delayed register effect pending, the
// access chains at rest, no OAM or palette corruption armed, and no odd-frame
// skip in progress. Nothing the dot does can leave this state, so a steady dot
// in the middle of a line can run the cut-down sequence below.
bool is_steady() {
    return (ppu.show_bg | ppu.show_spr) && ppu.eval_bg == ppu.show_bg &&
           ppu.eval_spr == ppu.show_spr && ppu.instant_bg == ppu.show_bg &&
           ppu.instant_spr == ppu.show_spr && ppu.render_count == 5 &&
           !(ppu.skipped_dot | ppu.w2001_delay | ppu.w2001_oam_delay | ppu.w2001_emph_delay |
             ppu.w2005_delay | ppu.w2006_delay | ppu.copy_v | ppu.oamc_disabled |
             ppu.oamc_disabled_now | ppu.oamc_pending | ppu.palc_disabled | ppu.palc_v_left) &&
           sm_rest;
}

// On the idle path the latches every dot and half-dot rewrite (the vblank
// one-shot, the $2002 copies of the flags, the bus and strobe lines, the OAM
// latch, the secondary OAM reset) reach fixed values within a few dots. Once
// they hold them, a half-dot changes nothing and a dot away from the line
// edges only moves the dot counter, the colour pipe, the pixel output, the
// sprite counters and the I/O decay.
bool idle_settled() {
    return !(ppu.vset | ppu.vblank_pending | ppu.vset_latch2 | ppu.read2002 | ppu.s0hit_pending1 |
             ppu.s0hit_pending2 | ppu.oam2_reset | ppu.rd | ppu.ale | ppu.wr | ppu.copy_v |
             ppu.render_count) &&
           ppu.vset_latch1 == 1 && ppu.blnk_latch == 1 && ppu.overflow_late == ppu.overflow &&
           ppu.s0hit_late == ppu.s0hit && ppu.oam_latch == ppu.oam_buffer && ppu.vbus == ppu.v &&
           ppu.pal_enable == uint8_t(in_palette_space(ppu.vbus));
}

// The path the next dots take (see dot_path).
[[gnu::noinline]] dot_path decide() {
    if (hw_shortcuts_off) return PATH_FULL;
    // With rendering on only the steady path can hold; with it off, only the
    // idle one.
    if (rendering()) return is_steady() ? PATH_STEADY : PATH_FULL;
    if (is_blank()) return idle_settled() ? PATH_IDLE_SETTLED : PATH_IDLE;
    return PATH_FULL;
}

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

// Dot counter, line counter (with the repeated post-render lines), and the
// events of the new position; then the vblank one-shot and the $2002 clear.
// Returns the new dot (the caller keeps it in a register).
inline int advance() {
    if (hw_zapper.port) hw_zapper.clock++;
    int pre = prerender_line();
    if (++ppu.dot > 340) {
        ppu.dot = 0;
        if (ppu.scanline == 240 && hw_extra_timing.line < hw_extra_timing.scanlines) {
            hw_extra_timing.line++;
            hw_extra_timing.active = 1;
        } else {
            hw_extra_timing.line = 0;
            hw_extra_timing.active = 0;
            ppu.scanline = uint16_t(ppu.scanline >= pre ? 0 : ppu.scanline + 1);
            if (int(ppu.scanline) == hw_observe_line) {
                hw_observe_hit = 1;
                hw_frame_done = 1;
            }
        }
    }
    int sl = ppu.scanline, d = ppu.dot;
    // Every event falls on dot 0, 1 or 340.
    if (d <= 1 || d == 340) {
        if (sl == 241) {
            if (d == 1) {
                hw_frame_end_hit = 1;
                hw_frame_done = 1;
            } else if (d == 0) {
                ppu.vblank_pending = 1;
            }
        } else if (sl == pre - 1 && d == 340) {
            ppu.odd_frame ^= 1;
        } else if (sl == pre && d == 1) {
            ppu.vblank = 0;
            ppu.s0hit = 0;
            ppu.s0hit_late = 0;
            ppu.can_s0hit = 1;
            ppu.overflow = 0;
        }
    }
    vblank_latches();
    return d;
}

// Rendering as the odd-frame skip sees it at the start of line 0. The skip
// logic picks up a $2001 write three dots after the write at every CPU/PPU
// alignment: only a write made before dot 338 of the pre-render line counts.
// The show bits apply after `mask_delay` dots, which is three dots on one
// alignment only; on the others the skip reads eval_bg/eval_spr, the copy of
// the show bits taken one dot earlier.
inline bool skip_sees_rendering() {
    if (mask_delay[hw.align & 3] >= 3) return rendering();
    return (ppu.eval_bg | ppu.eval_spr) != 0;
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

inline void write_frame_line() {
    frame_line& fl = hw_frame_lines[ppu.scanline];
    fl.v = ppu.v;
    fl.fine_x = ppu.fine_x;
    fl.ctrl = uint8_t(ppu.sprite_table << 3 | ppu.bg_table << 4 | ppu.sprite16 << 5);
    fl.mask = uint8_t(ppu.greyscale | ppu.show_bg8 << 1 | ppu.show_spr8 << 2 | ppu.show_bg << 3 |
                      ppu.show_spr << 4 | ppu.emphasis << 5);
    fl.pad = 0;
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

// k dots of I/O latch decay at once: dots count while a bit is set, and a
// deadline inside the run takes the dots one at a time.
inline void io_decay_dots(uint32_t k) {
    if (!ppu.io_bus) return;
    if (ppu.io_decay_next - ppu.io_decay_clock > k) ppu.io_decay_clock += k;
    else
        while (k--) io_decay_dot();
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

inline void count_down_sprites() {
    uint64_t x = load8(ppu.spr_x);
    if (x) store8(ppu.spr_x, x - nonzero_bytes(x));
}

// n dots of sprite counting at once: each counter stops at 0.
inline void count_down_sprites_by(uint32_t n) {
    // All eight counters at once, as byte lanes.
    typedef uint8_t counters __attribute__((vector_size(8)));
    counters x;
    std::memcpy(&x, ppu.spr_x, 8);
    const counters step = counters{} + uint8_t(std::min<uint32_t>(n, 255));
    x = (x - step) & (x > step);
    std::memcpy(ppu.spr_x, &x, 8);
}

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

// Palette RAM corruption when v leaves palette space or rendering is switched
// off at the wrong moment: entries are overwritten by bitwise mixes of the
// entries as they were before this dot.
void corrupt_palette(unsigned pixel) {
    uint8_t p[32];
    std::memcpy(p, ppu.palette, 32);
    uint8_t q[32];
    std::memcpy(q, p, 32);
    auto N = [](uint8_t x) { return uint8_t(~x); };
    unsigned f = ppu.v & 0xF;
    if (pixel == 0) {
        uint8_t a = p[f], b = p[ppu.v & 0xC];
        q[f] = uint8_t((a & b) | ((a | b) & p[0]));
    } else if (pixel == 1) {
        switch (f) {
            case 0: q[0] = (p[1] & p[13]) | p[0]; q[4] = p[5]; q[8] = p[9]; q[12] = p[13]; break;
            case 2:
                q[2] = (p[13] | p[2]) & p[3]; q[3] = (p[2] | p[1]) & p[3];
                q[6] = (p[5] | p[6]) & p[7]; q[10] = (p[9] | p[10]) & p[11];
                q[14] = p[13]; q[15] = p[13]; break;
            case 3: q[3] = p[3] & (p[1] | p[13]); q[15] = p[13]; break;
            case 4: q[0] = p[1]; q[4] = (p[5] & p[13]) | p[4]; q[8] = p[9]; q[12] = p[13]; break;
            case 6:
                q[2] = (p[1] | p[2]) & p[3]; q[6] = (p[7] | p[6]) & p[13];
                q[7] = (p[7] | p[6]) & p[5]; q[10] = (p[9] | p[10]) & p[11];
                q[14] = p[13]; q[15] = p[13]; break;
            case 7: q[7] = p[7] & (p[5] | p[13]); q[15] = p[13]; break;
            case 8: q[0] = p[1]; q[4] = p[5]; q[8] = (p[9] & p[13]) | p[8]; q[12] = p[13]; break;
            case 10:
                q[2] = (p[1] | p[2]) & p[3]; q[6] = (p[6] | p[13]) & p[7];
                q[10] = (p[11] | p[13]) & p[10]; q[11] = (p[10] | p[9]) & p[11];
                q[14] = p[13]; q[15] = p[13]; break;
            case 11: q[11] = p[11] & (p[9] | p[13]); q[15] = p[13]; break;
            case 12: q[0] = p[1]; q[4] = p[5]; q[8] = p[9]; q[12] = p[13]; break;
            case 14:
                q[2] = (p[1] | p[2]) & p[3]; q[6] = (p[6] | p[13]) & p[7];
                q[10] = (p[9] | p[10]) & p[11]; q[14] = p[13]; q[15] = p[13]; break;
            case 15: q[15] = p[13]; break;
            default: break;
        }
    } else if (pixel == 2) {
        switch (f) {
            case 0: q[0] = (p[2] & p[14]) | p[0]; q[4] = p[6]; q[8] = p[10]; q[12] = p[14]; break;
            case 1:
                q[1] = ((p[1] | p[2]) & p[3]) | p[14]; q[3] = ((p[2] | p[14]) | 0x3C) & p[3];
                q[5] = (p[7] | p[6]) & p[5]; q[9] = (p[11] | p[10]) & p[9];
                q[13] = p[14]; q[15] = p[14]; break;
            case 3: q[3] = p[3] & (p[2] | p[14]); q[15] = p[14]; break;
            case 4: q[0] = p[2]; q[4] = (p[6] & p[14]) | p[4]; q[8] = p[10]; q[12] = p[14]; break;
            case 5:
                q[1] = (p[1] | p[2]) & p[3]; q[5] = p[5] & (p[6] | p[14]);
                q[7] = (p[6] | p[14]) & p[7]; q[13] = p[14]; q[15] = p[14]; break;
            case 7: q[7] = p[7] & (p[14] | p[6]); break;
            case 8: q[0] = p[2]; q[4] = p[6]; q[8] = (p[10] & p[14]) | p[8]; q[12] = p[14]; break;
            case 9:
                q[1] = (p[1] | p[2]) & p[3]; q[5] = (p[5] | p[6]) & p[7];
                q[9] = ((p[10] | p[14]) | 0x01) & p[9]; q[11] = ((p[10] | p[14]) | 0x31) & p[11];
                q[13] = p[14]; q[15] = p[14]; break;
            case 11: q[11] = p[11] & (p[10] | p[14]); q[15] = p[14]; break;
            case 12: q[0] = p[2]; q[4] = p[6]; q[8] = p[10]; q[12] = p[14]; break;
            case 13:
                q[1] = (p[1] | p[2]) & p[3]; q[5] = (p[5] | p[6]) & p[7];
                q[9] = (p[9] | p[10]) & p[11]; q[13] = p[14]; q[15] = p[14]; break;
            case 15: q[15] = p[14]; break;
            default: break;
        }
    } else {
        switch (f) {
            case 0:
                q[0] = (p[0] & p[15]) | p[3]; q[4] = p[4] & p[7];
                q[8] = p[8] & ((((p[9] | p[10]) | p[11]) | p[15]) | 0x22); q[12] = p[15]; break;
            case 1: q[1] = (p[1] | p[15]) & p[3]; q[5] = p[7]; q[9] = p[11]; q[13] = p[15]; break;
            case 2: q[2] = p[3]; q[6] = p[7]; q[10] = p[11]; q[14] = p[15]; break;
            case 4:
                q[0] = p[0] & ((((N(p[15]) | p[1]) | p[2]) | p[3]) | 0x07);
                q[4] = p[4] & (p[7] | p[15]); q[8] = p[8] & ((N(p[12]) | p[11]) | p[15]);
                q[12] = (p[7] & p[15]) | p[12]; break;
            case 5: q[1] = p[3]; q[5] = (p[5] | p[15]) & p[7]; q[9] = p[11]; q[13] = p[15]; break;
            case 6: q[2] = p[3]; q[6] = (p[6] | p[15]) & p[7]; q[10] = p[11]; q[14] = p[15]; break;
            case 8:
                q[0] = p[0] & ((((N(p[15]) | p[1]) | p[2]) | p[3]) | 0x23); q[4] = p[7];
                q[8] = p[8] & ((p[15] | p[11]) | N(p[12])); q[12] = (p[11] & p[15]) | p[12]; break;
            case 9: q[1] = p[3]; q[5] = p[7]; q[9] = (p[9] | p[15]) & p[11]; q[13] = p[15]; break;
            case 10: q[2] = p[3]; q[6] = p[7]; q[10] = (p[10] | p[15]) & p[11]; q[14] = p[15]; break;
            case 12:
                q[0] = p[0] & ((((N(p[15]) | p[1]) | p[2]) | p[3]) | 0x37); q[4] = p[7];
                q[8] = p[8] & (p[11] | 0x2F); q[12] = p[15]; break;
            case 13: q[1] = p[3]; q[5] = p[7]; q[9] = p[11]; q[13] = p[15]; break;
            case 14: q[2] = p[3]; q[6] = p[7]; q[10] = p[11]; q[14] = p[15]; break;
            default: break;
        }
    }
    for (int i = 0; i < 32; ++i) ppu.palette[i] = q[i] & 0x3F;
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

template <bool Steady>
[[gnu::noinline]] uint8_t select_pixel_at(int d, int sl) {
    return select_pixel_on<Steady>(d, sl);
}

// The colour bits greyscale lets through.
inline uint8_t output_grey_mask() { return ppu.greyscale ? 0x30 : 0x3F; }

// The emphasis bits of an output pixel (bits 6-8), in the frame's order.
inline uint16_t output_emphasis() {
    uint8_t e = ppu.emphasis & 7;
    if (pal()) e = uint8_t((e & 4) | (e & 1) << 1 | (e >> 1 & 1));
    return uint16_t(e << 6);
}

// Pixel output: the colour selected three dots ago lands at x = dot - 4, with
// the greyscale and emphasis in force now.
// Without Hooks the caller knows the light gun and the background capture are
// off.
template <bool Hooks = true>
inline void output_pixel_at(int d, int sl) {
    if (unsigned(d - 4) > 255u || sl >= 240) return;
    int x = d - 4;
    uint8_t c = ppu.color[3] & output_grey_mask();
    uint16_t e = output_emphasis();
    int pos = sl * PPU_WIDTH + x;
    uint16_t value = uint16_t(e | c);
    hw_frame_index[pos] = value;
    if (!Hooks) return;
    if (cyc_background_enabled) hw_background_output(pos, uint8_t(e >> 6), ppu.greyscale);
    if (hw_zapper.port) hw_zapper_pixel(x, sl, value);
}

inline void output_pixel() { output_pixel_at(ppu.dot, ppu.scanline); }

[[gnu::noinline]] void idle_dot() {
    int d = advance();
    int sl = ppu.scanline;
    bool rl = sl < 240 || sl == prerender_line();
    ppu.blnk_latch = 1;
    ppu.pal_enable = in_palette_space(ppu.vbus);
    ppu.rd = 0;
    if (hw_cart_watches_ppu_rd()) hw_cart_ppu_rd(0);
    ppu.ale = 0;
    ppu.oam_latch = ppu.oam_buffer;
    ppu.copy_v = 0;
    if (ppu.oam2_reset) ppu.oam2_reset--;
    if (rl && d >= 257) {
        ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
        if (d <= 320) ppu.cur_has_s0 = ppu.next_has_s0;
        if (d == 339) std::memset(ppu.spr_x, 0, sizeof ppu.spr_x);
    }
    ppu.render_count = 0;
    uint16_t v = ppu.v;
    ppu.vbus = v;
    shift_pipes();
    if (rl && d >= 1 && d <= 256) {
        if (sl < 240) {
            if (d == 1) write_frame_line();
            hw_frame_bg[sl * PPU_WIDTH + d - 1] = 0;
            uint8_t c = ppu.palette[in_palette_space(v) ? palette_entry_index(v) : 0] & 0x3F;
            ppu.color[0] = c;
            if (cyc_background_enabled) cyc_background_pipe[0] = c;
        }
        count_down_sprites();
    }
    output_pixel_at(d, sl);
    io_decay_dot();
    if (hw_cart.watch_ppu_bus) hw_cart_ppu_addr_watched(ppu.vbus);
}

// An idle dot with the latches settled (see idle_settled), landing on dots
// 2-340: no line change and no event but the frame parity flip. Without
// Hooks the light gun, the background capture and the board's read-strobe and
// address-bus watchers are known to be off.
template <bool Hooks>
inline void settled_idle_dot(int d, int sl) {
    if (Hooks && hw_zapper.port) hw_zapper.clock++;
    ppu.dot = uint16_t(d);
    if (d == 340 && sl == prerender_line() - 1) ppu.odd_frame ^= 1;
    if (Hooks && hw_cart_watches_ppu_rd()) hw_cart_ppu_rd(0);
    if (Hooks) shift_pipes();
    else shift_colors();
    bool visible = sl < 240;
    if (visible || sl == prerender_line()) {
        if (d <= 256) {
            if (visible) {
                hw_frame_bg[sl * PPU_WIDTH + d - 1] = 0;
                uint8_t c = ppu.palette[blank_index()] & 0x3F;
                ppu.color[0] = c;
                if (Hooks && cyc_background_enabled) cyc_background_pipe[0] = c;
            }
            count_down_sprites();
        } else {
            ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
            if (d <= 320) ppu.cur_has_s0 = ppu.next_has_s0;
            if (d == 339) std::memset(ppu.spr_x, 0, sizeof ppu.spr_x);
        }
        if (visible) output_pixel_at<Hooks>(d, sl);
    }
    io_decay_dot();
    if (Hooks && hw_cart.watch_ppu_bus) hw_cart_ppu_addr_watched(ppu.vbus);
}

[[gnu::noinline]] void settled_idle_dot_hooked(int d, int sl) { settled_idle_dot<true>(d, sl); }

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

void sprite_work(int pre) {
    int sl = ppu.scanline, d = ppu.dot;
    if (sl >= 240 && sl < pre) {
        if (refresh_line()) {
            if (d <= 64) eval_clear(false);
            else if (d <= 256) eval_objects(false);
            else if (d <= 320) ppu.oam_addr = 0;
        }
    } else {
        oam_row_copy();
        bool is_pre = sl == pre;
        if (d <= 64) eval_clear(is_pre);
        else if (d <= 256) eval_objects(is_pre);
        else if (d <= 320) sprite_fetch_step();
        else sprite_late_step();
    }
    if ((d == 63 || d == 255 || d == 339) && eval_active()) ppu.oam2_reset = 3;
}

[[gnu::noinline]] void full_dot() {
    int pre = prerender_line();
    // Delayed $2005 effect: the written value replaces the early bus byte.
    if (ppu.w2005_delay && --ppu.w2005_delay == 0) {
        uint8_t val = ppu.w2005_value;
        if (ppu.addr_latch == 0) {
            ppu.fine_x = val & 7;
            ppu.t = uint16_t((ppu.t & 0x7FE0) | val >> 3);
        } else {
            ppu.t = uint16_t((ppu.t & 0x0C1F) | ((val * 0x1004) & 0x73E0));
        }
        ppu.addr_latch ^= 1;
    }
    // Scroll updates keyed on the dot just finished.
    if (render_line() && rendering() && ppu.render_count) {
        int d = ppu.dot;
        if (d == 257) {
            ppu.v = uint16_t((ppu.v & 0x7BE0) | (ppu.t & 0x041F));
        } else if (d == 256) {
            ppu.v = ppu.copy_v ? uint16_t(ppu.w2006_value & ppu.w2006_old_v & 0x7FFF)
                               : y_increment(ppu.v);
        } else if (ppu.scanline == pre && d >= 280 && d <= 304) {
            ppu.v = uint16_t((ppu.v & 0x041F) | (ppu.t & 0x7BE0));
        }
    }
    int d = advance();
    // Odd frames with rendering on skip dot 0 of line 0 (NTSC).
    if (d == 0 && ppu.scanline == 0 && ppu.odd_frame && !pal() && skip_sees_rendering()) {
        ppu.dot = 1;
        d = 1;
        ppu.skipped_dot = 1;
    } else if (d == 2) {
        ppu.skipped_dot = 0;
    }
    bool visible = ppu.scanline < 240;
    if (visible && d == 1) write_frame_line();
    unsigned align = hw.align & 3;
    if (align != 1) {
        ppu.eval_bg = ppu.show_bg;
        ppu.eval_spr = ppu.show_spr;
    }
    bool blank = blanking();
    ppu.blnk_latch = blank;
    ppu.pal_enable = blank && in_palette_space(ppu.vbus);
    sm_first_half(blank);
    ppu.oam_latch = ppu.oam_buffer;
    ppu.copy_v = 0;
    // Delayed second $2006 write: t reaches v (and the bus).
    if (ppu.w2006_delay && --ppu.w2006_delay == 0) {
        ppu.copy_v = 1;
        ppu.vbus = ppu.t;
        ppu.v = ppu.t;
        uint16_t old = ppu.w2006_old_v;
        if (in_palette_space(old) && (old & 0xF) && !in_palette_space(ppu.t) && d <= 256 &&
            (visible || ppu.skipped_dot))
            ppu.palc_v_left = 1;
    }
    if (ppu.oam2_reset) ppu.oam2_reset--;
    sprite_work(pre);
    if (align == 1) {
        ppu.eval_bg = ppu.show_bg;
        ppu.eval_spr = ppu.show_spr;
    }
    if (!rendering()) {
        ppu.render_count = 0;
        ppu.vbus = ppu.v;
    } else if (ppu.render_count < 5) {
        ppu.render_count++;
    }
    // Delayed $2001 effects, counted once per dot.
    if (ppu.w2001_delay && --ppu.w2001_delay == 0) {
        uint8_t val = ppu.w2001_value;
        ppu.show_bg8 = (val >> 1) & 1;
        ppu.show_spr8 = (val >> 2) & 1;
        ppu.show_bg = (val >> 3) & 1;
        ppu.show_spr = (val >> 4) & 1;
        ppu.instant_bg = ppu.show_bg;
        ppu.instant_spr = ppu.show_spr;
    }
    if (ppu.w2001_oam_delay && --ppu.w2001_oam_delay == 0) {
        if (ppu.w2001_was_rendering && !(ppu.w2001_value & 0x18) && render_line() &&
            !ppu.oamc_pending)
            ppu.oamc_disabled = 1;
    }
    if (ppu.w2001_emph_delay && --ppu.w2001_emph_delay == 0) {
        ppu.greyscale = ppu.w2001_value & 1;
        ppu.emphasis = uint8_t(ppu.w2001_value >> 5);
    }
    shift_pipes();
    bool rl = render_line();
    if (rl || (ppu.scanline == 240 && d == 0)) {
        if (d >= 1 && d <= 256) {
            if (eval_active()) bg_fetch();
            if (visible) ppu.color[0] = select_pixel_at<false>(d, ppu.scanline);
            sprite_shifters();
        } else if (d >= 321 && d <= 336) {
            if (eval_active()) bg_fetch();
        } else if (d >= 337 || d == 0) {
            if (eval_active()) line_end_fetch(ppu.scanline == pre);
        }
    }
    output_pixel();
    if (ppu.pd_rb) {
        ppu.read_buffer = vram_fetch();
        if (ppu.ale) ppu.octal_latch = uint8_t(ppu.vbus);
    }
    io_decay_dot();
    // Whatever this dot changed (a delay running out, the skipped dot, the
    // line edge the steady path leaves to this one), the next half decides
    // afresh.
    dot_kind = PATH_UNDECIDED;
    if (hw_cart.watch_ppu_bus) hw_cart_ppu_addr_watched(ppu.vbus);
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
// and the board's read-strobe and address-bus watchers are known to be off.
// With Latched the caller knows the vblank latches rest (no vblank set or
// $2002 clear under way) and the bus blanking latches are down: it sets them
// once for a run of dots. P is the dot's fetch phase when the caller knows it
// (dot 8g + P + 1 of dots 1-256), else -1.
template <bool Hooks, bool Latched = false, int P = -1>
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
    sprite_steady_step<P>(is_pre);
    return d;
}

// The background side of a steady dot past the visible part: the fetches of
// the next line's first two tiles (dots 321-336) and the nametable fetches of
// dots 337-340; dots 257-320 fetch with the sprite side.
inline void steady_late_fetch(int d, bool is_pre) {
    if (d >= 337) line_end_fetch(is_pre);
    else if (d >= 321) steady_bg_fetch(d);
}

template <bool Hooks>
[[gnu::noinline]] void steady_render_dot() {
    int sl = ppu.scanline;
    const bool is_pre = sl == prerender_line();
    int d = steady_render_dot_begin<Hooks>(is_pre);
    if (Hooks) shift_pipes();
    else shift_colors();
    if (d <= 256) {
        steady_bg_fetch(d);
        if (sl < 240) ppu.color[0] = Hooks ? select_pixel_at<true>(d, sl) : select_pixel_on<true>(d, sl);
        sprite_shifters();
    } else {
        steady_late_fetch(d, is_pre);
    }
    output_pixel_at<Hooks>(d, sl);
    io_decay_dot();
    if (Hooks && hw_cart.watch_ppu_bus) hw_cart_ppu_addr_watched(ppu.vbus);
}

// The light gun, the background capture or the board watches the dots.
inline bool dot_hooks() {
    return (hw_zapper.port | cyc_background_enabled | hw_cart.watch_ppu_bus) ||
           hw_cart_watches_ppu_rd();
}

// Watchers that must see the dots as they come: everything but a board
// address watcher that is passive (a run hands it the final bus address) or
// follows A12 with the cycle of each change (a run hands it the changes
// afterwards; see replay_a12).
inline bool dot_hooks_seen() {
    if ((hw_zapper.port | cyc_background_enabled) || hw_cart_watches_ppu_rd()) return true;
    return hw_cart.watch_ppu_bus && hw_cart_ppu_watch_kind() == PPU_WATCH_EVERY_DOT;
}

// A steady dot of the post-render or a vertical-blank line (not a PAL refresh
// line), landing on dots 1-339: the bus is blanked, nothing is fetched or
// drawn; the secondary OAM reset still arms at its dots.
template <bool Hooks>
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
    if (d == 63 || d == 255 || d == 339) ppu.oam2_reset = 3;
    if (Hooks) shift_pipes();
    else shift_colors();
    io_decay_dot();
    if (Hooks && hw_cart.watch_ppu_bus) hw_cart_ppu_addr_watched(ppu.vbus);
}

void steady_blank_dot() { steady_blank_dot_on<true>(); }

// The dots a steady dot of a render line may land on: 2-340 (dots 0 and 1
// carry the line change and its events).
inline bool steady_render_covers(unsigned dot) { return dot - 2u < 339u; }

// What a steady run keeps in registers: the colour pipe, the output's
// emphasis and greyscale, and the sprite countdown owed.
struct steady_run_state {
    uint32_t pipe;
    uint16_t emphasis;
    uint8_t grey;
    bool no_sprite_bits;
    int sl;
    uint32_t countdown;
};

// Routes a steady dot to its cut-down sequence; false when the dot lies where
// only the full path knows what happens (line edges, scroll copies, PAL refresh).
inline bool steady_dot() {
    int sl = ppu.scanline;
    unsigned next = unsigned(ppu.dot + 1);
    if (sl < 240 || sl == prerender_line()) {
        if (steady_render_covers(next)) {
            if (dot_hooks()) steady_render_dot<true>();
            else steady_render_dot<false>();
            return true;
        }
    } else if (next <= 339u && !(pal() && sl >= 264)) {
        steady_blank_dot();
        return true;
    }
    return false;
}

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

[[gnu::noinline]] void idle_half() {
    oam2_reset_step();
    half_common_latches();
    ppu.ale = 0;
    ppu.wr = 0;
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

[[gnu::noinline]] void full_half() {
    int d = ppu.dot;
    bool on = rendering();
    if (on && (unsigned(d - 1) < 257u || unsigned(d - 321) < 16u) && render_line())
        shift_background();
    oam2_reset_step();
    commit_fetches();
    if (on || eval_active()) ppu.oam_buffer = ppu.oam_buffer_in;
    half_common_latches();
    sm_second_half();
    if (!rendering()) dot_kind = PATH_UNDECIDED;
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

void steady_half() { steady_half_on(render_line()); }

// Steady render-line dots in one go, each with its half, with nothing
// watching: the dots after the current one that steady_dot covers, up to max.
// The colour pipe stays in a register, and greyscale and emphasis hold still
// (a $2001 write ends the run). A run lies in dots 2-340; in dots 1-256,
// with no sprite pattern bits left nothing can shift out, so the sprite
// counters are counted down once, before the sprite fetches. With the
// vblank latches at rest on a render line they keep their values: they, the
// blanking latches and the I/O decay are brought up to date once.
// One dot of a steady run with its half; P is its fetch phase when known.
template <bool Visible, int P>
inline __attribute__((always_inline)) void steady_run_dot(steady_run_state& r) {
    int d = steady_render_dot_begin<false, true, P>(!Visible);
    r.pipe = (r.pipe << 8) | (r.pipe & 0xFF);
    if (P >= 0 || d <= 256) {
        steady_bg_fetch_phase(P >= 0 ? unsigned(P) : unsigned(d - 1) & 7);
        if (r.no_sprite_bits) {
            if (Visible) r.pipe = (r.pipe & ~0xFFu) | select_pixel_on<true, false>(d, r.sl);
            r.countdown++;
        } else {
            if (Visible) r.pipe = (r.pipe & ~0xFFu) | select_pixel_on<true>(d, r.sl);
            sprite_shifters();
        }
    } else {
        steady_late_fetch(d, !Visible);
    }
    if (Visible && unsigned(d - 4) <= 255u)
        hw_frame_index[r.sl * PPU_WIDTH + d - 4] = uint16_t(r.emphasis | ((r.pipe >> 24) & r.grey));
    steady_half_on<true, P>(true);
}

template <bool Visible, int... P>
inline void steady_run_group(steady_run_state& r, std::integer_sequence<int, P...>) {
    (steady_run_dot<Visible, P>(r), ...);
}

// Byte P of an entry is bit 7 - P of its index: the eight pixels of a fetch
// group with the leftmost in the lowest byte.
constexpr auto bits_to_bytes = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned p = 0; p < 8; ++p) t[b] |= uint64_t((b >> (7 - p)) & 1) << (8 * p);
    return t;
}();

// Bytes 0-3 of x as four 16-bit lanes.
inline uint64_t widen_bytes(uint32_t x) {
    uint64_t w = x;
    w = (w | w << 16) & 0x0000FFFF0000FFFFull;
    return (w | w << 8) & 0x00FF00FF00FF00FFull;
}

// n dots of the $2002 sprite-0 copy and the hit chain, with no new hit.
inline void sprite0_chain_dots(int n) {
    for (; n && (ppu.s0hit_pending1 | ppu.s0hit_pending2); --n) {
        ppu.s0hit_late = ppu.s0hit;
        sprite0_chain();
    }
    if (n) ppu.s0hit_late = ppu.s0hit;
}

// A whole aligned fetch group of a steady run (dots 8g+1 .. 8g+8 inside
// dots 9-256 or 321-336) on a plain board, computed at once: nothing outside
// the PPU sees the dots in between, so only the state after the eighth dot's
// half and the pixels count. Within the group the sprite side, the
// background fetch and the pixels share nothing, so each runs on its own.
template <bool Visible>
inline void steady_fetch_group(steady_run_state& r) {
    const int first = ppu.dot + 1;
    const bool drawing = first <= 256;
    sprite_steady_group(!Visible, first);

    // The fetches: nametable byte, attribute byte, low and high pattern
    // plane of the tile at v, each an address dot (the octal latch takes the
    // low byte) and a read dot. Tile and attribute lie in one nametable.
    const uint16_t v = ppu.v;
    const uint16_t nt = mirrored_index(v & 0x0C00);
    const uint8_t tile = ppu.nametable[nt | (v & 0x03FF)];
    const uint8_t attr_byte = ppu.nametable[nt | 0x03C0 | ((v >> 4) & 0x38) | ((v >> 2) & 7)];
    const uint16_t pattern = uint16_t(ppu.bg_table << 12 | tile << 4 | ((v >> 12) & 7));
    const uint8_t lo = plain_vram_read(pattern);
    const uint8_t hi = plain_vram_read(uint16_t(pattern | 8));
    const uint8_t attribute = uint8_t((attr_byte >> (v & 2) >> ((v >> 4) & 4)) & 3);

    // Each dot's half shifts the background registers once, the attribute
    // registers taking in the latched bits; the loads of the eighth half come
    // after its shift, so all eight pixels come from the registers as they
    // stand now: dot 8g+P+1 shows bit 15 - fine_x - P of the pattern
    // registers (of the attribute registers with the latched bits below).
    const unsigned attr_fill_lo = 0xFFu * (ppu.attr_latch & 1);
    const unsigned attr_fill_hi = 0xFFu * ((ppu.attr_latch >> 1) & 1);
    const bool sprite_bits = drawing && (load8(ppu.spr_lo) | load8(ppu.spr_hi)) != 0;
    if (Visible && drawing) {
        const unsigned fx = ppu.fine_x & 7;
        unsigned lo_bits = 0, hi_bits = 0;
        if (ppu.show_bg) {
            lo_bits = ((unsigned(ppu.bg_lo) << fx) >> 8) & 0xFF;
            hi_bits = ((unsigned(ppu.bg_hi) << fx) >> 8) & 0xFF;
        }
        const unsigned attr_lo_bits = (((ppu.attr_lo & 0xFFu) << 8 | attr_fill_lo) << fx >> 8) & 0xFF;
        const unsigned attr_hi_bits = (((ppu.attr_hi & 0xFFu) << 8 | attr_fill_hi) << fx >> 8) & 0xFF;
        const uint64_t opaque = bits_to_bytes[lo_bits | hi_bits];
        const uint64_t bg_pix = bits_to_bytes[lo_bits] | bits_to_bytes[hi_bits] << 1;
        const uint64_t bg_pal =
            (bits_to_bytes[attr_lo_bits] | bits_to_bytes[attr_hi_bits] << 1) & (opaque * 0xFF);
        const int pos = r.sl * PPU_WIDTH + first - 1;
        store8(&hw_frame_bg[pos], opaque);
        uint8_t index[8];
        store8(index, bg_pal << 2 | bg_pix);
        if (!sprite_bits) {
            // Nothing can shift out of the sprite slots: their counters are
            // counted down at the end of the run.
            sprite0_chain_dots(8);
            r.countdown += 8;
        } else {
            for (int p = 0; p < 8; ++p) {
                ppu.s0hit_late = ppu.s0hit;
                const unsigned bg = index[p] & 3;
                unsigned pix = bg, pal = index[p] >> 2;
                if (ppu.show_spr) sprite_over(first + p, bg, pix, pal);
                index[p] = uint8_t(pal << 2 | pix);
                sprite_shifters();
                sprite0_chain();
            }
        }
        uint8_t colour[8];
        for (int p = 0; p < 8; ++p) colour[p] = ppu.palette[index[p] & 31];
        const uint64_t colours = load8(colour) & (0x3F * BYTE_ONES);
        // Output lags selection by three dots: the group writes the three
        // colours still in the pipe and its own first five, with greyscale
        // and emphasis.
        const uint64_t shown =
            (colours << 24 | __builtin_bswap32(r.pipe) >> 8) & (r.grey * BYTE_ONES);
        const uint64_t emphasis = r.emphasis * 0x0001000100010001ull;
        store8(reinterpret_cast<uint8_t*>(&hw_frame_index[pos - 3]),
               widen_bytes(uint32_t(shown)) | emphasis);
        store8(reinterpret_cast<uint8_t*>(&hw_frame_index[pos + 1]),
               widen_bytes(uint32_t(shown >> 32)) | emphasis);
        r.pipe = __builtin_bswap32(uint32_t(colours >> 32));
    } else {
        if (sprite_bits) {
            for (int p = 0; p < 8; ++p) sprite_shifters();
        } else if (drawing) {
            r.countdown += 8;
        }
        sprite0_chain_dots(8);
        r.pipe = (r.pipe & 0xFF) * 0x01010101u;
    }

    // The state after the eighth dot: its read strobe up, the high plane's
    // address and byte on the bus, and its half's loads: both planes into the
    // low bytes of the pattern registers, the attribute into its latch, and
    // the coarse X step of v.
    ppu.dot = uint16_t(first + 7);
    ppu.rd = 1;
    ppu.ale = 0;
    ppu.wr = 0;
    const uint16_t high_plane = uint16_t(pattern | 8);
    ppu.par_chr = high_plane;
    ppu.octal_latch = uint8_t(high_plane);
    ppu.vbus = uint16_t((high_plane & 0xFF00) | hi);
    ppu.fetch_data = hi;
    ppu.lo_plane = lo;
    ppu.hi_plane = hi;
    ppu.attribute = attribute;
    ppu.attr_latch = attribute;
    ppu.bg_lo = uint16_t(ppu.bg_lo << 8 | lo);
    ppu.bg_hi = uint16_t(ppu.bg_hi << 8 | hi);
    ppu.attr_lo = uint16_t(ppu.attr_lo << 8 | attr_fill_lo);
    ppu.attr_hi = uint16_t(ppu.attr_hi << 8 | attr_fill_hi);
    if ((v & 0x1F) == 0x1F) ppu.v = uint16_t((v & 0x7FE0) ^ 0x0400);
    else ppu.v = uint16_t((v + 1) & 0x7FFF);
}

// The dots of a sprite fetch group of a steady run (dots 257-320, from an
// aligned group start or dot 259) on a plain board, computed at once like
// steady_fetch_group: nothing is drawn or shifted, the sprite side loads its
// slot, and the pre-render line copies the vertical scroll bits of t into v
// on dots 281-305 (every group starting there copies before it fetches).
template <bool Visible>
inline void steady_sprite_fetch_group(steady_run_state& r) {
    const int first = ppu.dot + 1;
    const int last = ((first - 1) | 7) + 1;
    if (!Visible && unsigned(first - 281) <= 24u)
        ppu.v = uint16_t((ppu.v & 0x041F) | (ppu.t & 0x7BE0));
    sprite_fetch_group(first);
    ppu.overflow_late = ppu.overflow;
    sprite0_chain_dots(last - first + 1);
    // Dot 259 outputs the line's last pixel, still in the pipe.
    if (Visible && first == 259)
        hw_frame_index[r.sl * PPU_WIDTH + 255] = uint16_t(r.emphasis | ((r.pipe >> 16) & r.grey));
    r.pipe = (r.pipe & 0xFF) * 0x01010101u;
    ppu.dot = uint16_t(last);
}

template <bool Visible>
uint32_t steady_render_run(uint32_t max) {
    if ((ppu.vset | ppu.vblank_pending | ppu.read2002) || !max ||
        !steady_render_covers(ppu.dot + 1u))
        return 0;
    ppu.vset_latch1 = 1;
    ppu.vset_latch2 = 0;
    ppu.blnk_latch = 0;
    ppu.pal_enable = 0;
    const int sl = ppu.scanline;
    const uint8_t grey = output_grey_mask();
    const uint16_t emphasis = output_emphasis();
    const bool no_sprite_bits = !(load8(ppu.spr_lo) | load8(ppu.spr_hi));
    const bool plain = plain_fetch_board(hw_cart.board);
    steady_run_state r{0, emphasis, grey, no_sprite_bits, sl, 0};
    std::memcpy(&r.pipe, ppu.color, 4);
    // The run ends at dot 340 at the latest: dots 0 and 1 carry the line
    // change and its events.
    const int first = ppu.dot + 1;
    const int last = std::min(first - 1 + int(std::min<uint32_t>(max, 341)), 340);
    for (int next = first; next <= last;) {
        // The sprite fetches from dot 257 on reload the counters: the
        // countdown owed by the drawn dots is paid before.
        if (next == 257 && r.countdown) {
            count_down_sprites_by(r.countdown);
            r.countdown = 0;
        }
        // Whole 8-dot groups of dots 1-256 run with their fetch phases known.
        if (((next - 1) & 7) == 0 && next + 7 <= last && next <= 256) {
            if (plain && !ppu.commit) steady_fetch_group<Visible>(r);
            else steady_run_group<Visible>(r, std::make_integer_sequence<int, 8>{});
            next += 8;
        } else if (((next - 1) & 7) == 0 && next + 7 <= last && next >= 321 && plain &&
                   !ppu.commit) {
            steady_fetch_group<Visible>(r);
            next += 8;
        } else if (next >= 259 && next <= 320 && (next == 259 || ((next - 1) & 7) == 0) &&
                   ((next - 1) | 7) + 1 <= last && plain && !(ppu.commit | ppu.oam2_reset)) {
            steady_sprite_fetch_group<Visible>(r);
            next = ppu.dot + 1;
        } else {
            steady_run_dot<Visible, -1>(r);
            ++next;
        }
    }
    const uint32_t k = uint32_t(last - first + 1);
    io_decay_dots(k);
    std::memcpy(ppu.color, &r.pipe, 4);
    if (r.countdown) count_down_sprites_by(r.countdown);
    return k;
}

// Steady dots in one go, each with its half, with nothing watching (see
// steady_dot for the dots covered). Returns the dots run.
uint32_t steady_run(uint32_t max) {
    const int sl = ppu.scanline;
    uint32_t k = 0;
    if (sl < 240) {
        k = steady_render_run<true>(max);
    } else if (sl == prerender_line()) {
        k = steady_render_run<false>(max);
    } else if (!(pal() && sl >= 264)) {
        for (; k < max && ppu.dot < 339; ++k) {
            steady_blank_dot_on<false>();
            steady_half_on(false);
        }
    }
    return k;
}

// Line edge of the settled idle path: the general idle dot moves the line and
// runs its events. The vblank one-shot unsettles the latches, and the PAL
// lines from 264 on need a fresh decision every dot.
[[gnu::noinline]] void settled_idle_edge() {
    idle_dot();
    if (ppu.vblank_pending || (pal() && ppu.scanline > 263)) dot_kind = PATH_IDLE;
}

// A dot on the idle path with the latches settled.
inline void settled_idle_step() {
    unsigned d = ppu.dot + 1u;
    if (d - 2u > 338u) {
        settled_idle_edge();
    } else if (dot_hooks()) {
        settled_idle_dot_hooked(int(d), ppu.scanline);
    } else {
        settled_idle_dot<false>(int(d), ppu.scanline);
    }
}

// The colour pipe after n dots that each take colour c in (the pipe moves
// up one stage per dot).
inline uint32_t pipe_hold(uint32_t pipe, uint32_t n, uint8_t c) {
    if (n >= 4) return c * 0x01010101u;
    for (; n; --n) pipe = (pipe << 8) | c;
    return pipe;
}

// Up to max dots of the settled idle path in one go, with no light gun,
// background capture or board watching: the dots after the current one up to
// dot 340 of this line (the line edge is left to the single dot). Returns the
// dots run.
uint32_t settled_idle_run(uint32_t max) {
    const int d0 = ppu.dot;
    if (d0 < 1 || d0 >= 340) return 0;
    const int last = int(std::min<uint32_t>(max, uint32_t(340 - d0))) + d0;
    const int sl = ppu.scanline, pre = prerender_line();
    const bool visible = sl < 240;
    uint32_t pipe;
    std::memcpy(&pipe, ppu.color, 4);
    if (visible || sl == pre) {
        // With rendering off v and the palette stand still: every visible dot
        // selects the same colour, and the sprite counters count down.
        const uint8_t c = ppu.palette[blank_index()] & 0x3F;
        const uint8_t grey = output_grey_mask();
        uint8_t e = ppu.emphasis & 7;
        if (pal()) e = uint8_t((e & 4) | (e & 1) << 1 | (e >> 1 & 1));
        int countdown = 0;
        // The first three dots still show colours selected before the run.
        const int head = std::min(last, d0 + 3);
        int d = d0 + 1;
        for (; d <= head; ++d) {
            pipe = (pipe << 8) | (pipe & 0xFF);
            if (d <= 256) {
                if (visible) {
                    hw_frame_bg[sl * PPU_WIDTH + d - 1] = 0;
                    pipe = (pipe & ~0xFFu) | c;
                }
                countdown++;
            }
            if (visible && unsigned(d - 4) <= 255u)
                hw_frame_index[sl * PPU_WIDTH + d - 4] = uint16_t(e << 6 | ((pipe >> 24) & grey));
        }
        if (d <= last) {
            // From here on every dot selects (or, past dot 256, holds) the
            // colour the pipe took in last, and every dot shows it.
            const uint8_t held = uint8_t(pipe & 0xFF);
            const int drawn_end = std::min(last, 256);
            if (d <= drawn_end) {
                if (visible) std::memset(&hw_frame_bg[sl * PPU_WIDTH + d - 1], 0, size_t(drawn_end - d + 1));
                countdown += drawn_end - d + 1;
            }
            const int shown_end = std::min(last, 259);
            if (visible && d <= shown_end)
                std::fill_n(&hw_frame_index[sl * PPU_WIDTH + d - 4], shown_end - d + 1,
                            uint16_t(e << 6 | (held & grey)));
            pipe = pipe_hold(pipe, uint32_t(last - d + 1), held);
        }
        count_down_sprites_by(countdown);
        if (last >= 257) {
            ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
            if (d0 < 320) ppu.cur_has_s0 = ppu.next_has_s0;
            if (d0 < 339 && last >= 339) std::memset(ppu.spr_x, 0, sizeof ppu.spr_x);
        }
    } else {
        pipe = pipe_hold(pipe, uint32_t(last - d0), uint8_t(pipe & 0xFF));
    }
    std::memcpy(ppu.color, &pipe, 4);
    if (last == 340 && sl == pre - 1) ppu.odd_frame ^= 1;
    ppu.dot = uint16_t(last);
    io_decay_dots(uint32_t(last - d0));
    return uint32_t(last - d0);
}

}  // namespace

void ppu_detail::io_decay_deadline() {
    uint64_t clock = ppu.io_decay_clock;
    uint64_t next = NO_DEADLINE;
    for (int i = 0; i < 8; ++i) {
        uint64_t d = ppu.io_decay_deadline[i];
        if (d == clock) ppu.io_bus = uint8_t(ppu.io_bus & ~(1u << i));
        else if (d > clock && d < next) next = d;
    }
    ppu.io_decay_next = next;
}

void ppu_detail::bg_fetch() {
    int d = ppu.dot;
    unsigned phase = (d >= 257 && d <= 320) ? 1 : unsigned(d - 1) & 7;
    if (ppu.ale && ppu.rd) ppu.octal_latch = uint8_t(ppu.vbus);
    bg_fetch_phase(phase, ppu.v);
    if (ppu.ale && !ppu.rd) ppu.octal_latch = uint8_t(ppu.vbus);
}

void ppu_dot() {
    if (dot_kind == PATH_IDLE_SETTLED) {
        settled_idle_step();
        return;
    }
    // Steady rendering needs no fresh decision: a dot it does not cover runs
    // on the full path, which decides again afterwards.
    if (dot_kind == PATH_STEADY) {
        if (!steady_dot()) full_dot();
        return;
    }
    if (dot_kind == PATH_UNDECIDED || (pal() && ppu.scanline > 263)) dot_kind = decide();
    if (dot_kind == PATH_IDLE_SETTLED) settled_idle_step();
    else if (dot_kind == PATH_IDLE) idle_dot();
    else if (dot_kind != PATH_STEADY || !steady_dot()) full_dot();
}

void ppu_half_dot() {
    // Settled idle: the half-dot leaves every latch as it is.
    if (dot_kind == PATH_IDLE_SETTLED) return;
    if (dot_kind == PATH_STEADY) {
        steady_half();
        return;
    }
    if (dot_kind == PATH_UNDECIDED) dot_kind = decide();
    if (dot_kind == PATH_IDLE) {
        idle_half();
        // Once the latches hold still, the next dot decides again and takes
        // the settled path.
        if (idle_settled()) dot_kind = PATH_UNDECIDED;
    } else if (dot_kind == PATH_STEADY) {
        steady_half();
    } else if (dot_kind == PATH_FULL) {
        full_half();
    }
}

namespace {

// The A12 changes of the steady render-line dots d0 + 1 to d0 + k, the first
// of them at step `step` of the run, handed to the board's watcher with the
// CPU cycle of each. While rendering, the nametable and attribute fetches
// (phases 0-3 of each 8-dot group, and dots 337-340) hold A12 low and the
// pattern fetches (phases 4-7) hold the table's bit: for dots 257-320 the
// sprite table's (8x8 sprites) or the slot's tile bit 0 (8x16), the
// background's otherwise. A12 moves only at phases 0 and 4.
void replay_a12(unsigned d0, uint32_t k, uint32_t step) {
    const uint64_t now = hw.cycles;
    unsigned d = d0 + 1;
    // From the first dot of phase 0 or 4 on, every fourth dot.
    unsigned skip = (4 - ((d - 1) & 3)) & 3;
    d += skip;
    step += 2 * skip;
    for (; d <= d0 + k; d += 4, step += 8) {
        uint16_t a = 0;
        if ((d - 1) & 4) {
            unsigned bit = ppu.bg_table;
            if (d >= 257 && d <= 320)
                bit = ppu.sprite16 ? (sprite_slot_a12 >> ((d - 257) >> 3)) & 1u : ppu.sprite_table;
            a = uint16_t(bit << 12);
        }
        hw.cycles = hw_ppu_step_cycle(step);
        hw_cart_ppu_addr_watched(a);
    }
    hw.cycles = now;
}

// ppu_run_steps for a board watching A12 with the cycle of each change:
// single dots see the cycle of their own step; a batch hands the changes of
// its dots to the watcher afterwards (nothing in the PPU depends on what the
// watcher does, and no IRQ can rise within the run).
[[gnu::noinline]] void run_steps_a12_timed(uint32_t n, bool dot_first) {
    const uint64_t now = hw.cycles;
    uint32_t step = 0;
    if (!dot_first) {
        ppu_half_dot();
        --n;
        step = 1;
    }
    while (n >= 2) {
        if (dot_kind == PATH_IDLE_SETTLED || dot_kind == PATH_STEADY) {
            const unsigned d0 = ppu.dot;
            const bool fetching = dot_kind == PATH_STEADY && render_line();
            if (uint32_t k = dot_kind == PATH_IDLE_SETTLED ? settled_idle_run(n / 2) : steady_run(n / 2)) {
                if (fetching) replay_a12(d0, k, step);
                n -= 2 * k;
                step += 2 * k;
                continue;
            }
        }
        hw.cycles = hw_ppu_step_cycle(step);
        ppu_dot();
        ppu_half_dot();
        hw.cycles = now;
        n -= 2;
        step += 2;
    }
    if (n) {
        hw.cycles = hw_ppu_step_cycle(step);
        ppu_dot();
        hw.cycles = now;
    }
}

}  // namespace

void ppu_run_steps(uint32_t n, bool dot_first) {
    if (hw_cart.watch_ppu_bus && hw_cart_ppu_watch_kind() == PPU_WATCH_A12_TIMED && !dot_hooks_seen()) {
        run_steps_a12_timed(n, dot_first);
        return;
    }
    if (!dot_first) {
        ppu_half_dot();
        --n;
    }
    const bool hooks = dot_hooks_seen();
    while (n >= 2) {
        if (!hooks && (dot_kind == PATH_IDLE_SETTLED || dot_kind == PATH_STEADY)) {
            if (uint32_t k = dot_kind == PATH_IDLE_SETTLED ? settled_idle_run(n / 2) : steady_run(n / 2)) {
                n -= 2 * k;
                // A passive watcher learns where the run left the bus (the
                // run's last half-dot leaves the bus as its last dot did).
                if (hw_cart.watch_ppu_bus) hw_cart_ppu_addr_watched(ppu.vbus);
                continue;
            }
        }
        ppu_dot();
        ppu_half_dot();
        n -= 2;
    }
    if (n) ppu_dot();
}

uint32_t ppu_quiet_dots() {
    // The light gun, the background capture and a watching board see every dot
    // (and the reference switch keeps the PPU in step as well).
    if (hw_shortcuts_off || dot_hooks_seen()) return 0;
    // The vertical-blank set and the $2002 clear are carried over dots by
    // latches: with one under way the PPU is not quiet.
    if (ppu.read2002 | ppu.vblank_pending | ppu.vset) return 0;
    const int lines = prerender_line() + 1;
    const int sl = ppu.scanline, d = ppu.dot;
    // Dots until dot 0 of line `at` (a whole frame when that dot has passed).
    auto until = [&](int at) {
        int n = ((at - sl + lines) % lines) * 341 - d;
        return n < 0 ? n + lines * 341 : n;
    };
    // The vertical blank starts (and the frame ends) on line 241 and ends on
    // the pre-render line; the host may observe another line.
    int quiet = std::min(until(241), until(prerender_line()));
    if (hw_observe_line >= 0) quiet = std::min(quiet, until(hw_observe_line));
    // A board following A12 may raise its IRQ within so many dots.
    if (hw_cart.watch_ppu_bus && hw_cart_ppu_watch_kind() == PPU_WATCH_A12_TIMED)
        quiet = int(std::min<uint32_t>(uint32_t(quiet), hw_cart_ppu_watch_quiet_dots()));
    // The odd-frame skip can make a frame one dot shorter.
    return quiet > 2 ? uint32_t(quiet - 2) : 0;
}
