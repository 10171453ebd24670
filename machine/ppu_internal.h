// Shared pieces of the picture processor's own files (registers, VRAM bus,
// dot pipeline, sprites): the path caches and the per-dot helpers.
#pragma once
#include <algorithm>
#include <cstdint>

#include "machine/bus.h"
#include "machine/ppu.h"

namespace ppu_detail {

// Path of the next half. Any register access sets it back to PATH_UNDECIDED.
enum dot_path : uint8_t {
    PATH_UNDECIDED = 0,     // decide now
    PATH_IDLE = 1,          // idle path (rendering off, blank dots)
    PATH_FULL = 2,          // the reference dot
    PATH_STEADY = 3,        // steady rendering: mid-line dots cut down, the rest on the full path
    PATH_IDLE_SETTLED = 4,  // idle with the latches settled: half-dots do nothing
    PATH_BLANK_CHAIN = 5,   // blank dots with a $2007 access chain under way
    PATH_VBLANK_CHAIN = 6,  // steady vertical-blank dots with a $2007 access chain under way
};
extern dot_path dot_kind;
// The path decide() picks for the next dots from the state as it stands
// (ppu_render.cpp).
dot_path decide();

// A missed reset of dot_kind after a change to what decide() reads would take
// a cached path that no longer holds: in builds with assertions (Debug, the
// sanitizer build) or with FERL_CHECKS defined, each use of a cached path
// checks it against a fresh decision (see check_path).
#if !defined(NDEBUG) || defined(FERL_CHECKS)
#define FERL_PPU_CHECKS 1
#else
#define FERL_PPU_CHECKS 0
#endif
#if FERL_PPU_CHECKS
// Aborts, naming both paths and the place, unless the cached dot_kind is one
// the state as it stands allows: the path decide() gives now (with the
// shortcuts on), or the full path (right in every state), or the general idle
// path where the settled one holds. `where` names the caller.
void check_path(const char* where);
#define PPU_CHECK_PATH(where) ::ppu_detail::check_path(where)
#else
#define PPU_CHECK_PATH(where) ((void)0)
#endif

// A list of byte fields of the PPU record fixed at compile time. any() ORs
// them field by field, the same expression as written out by hand; the tests
// walk `members` to set each field off its resting value.
template <uint8_t ppu_state::*... M>
struct ppu_field_list {
    static constexpr uint8_t ppu_state::* members[] = {M...};
    static uint8_t any(const ppu_state& s) { return uint8_t((... | (s.*M))); }
};

// A copy of a show bit and the bit it copies.
struct ppu_field_copy {
    uint8_t ppu_state::* copy;
    uint8_t ppu_state::* source;
};
template <ppu_field_copy... C>
struct ppu_copy_list {
    static constexpr ppu_field_copy members[] = {C...};
    static bool agree(const ppu_state& s) { return ((s.*(C.copy) == s.*(C.source)) && ...); }
};

// What keeps a dot off the idle and steady paths, in one place: is_blank() and
// is_steady() read these lists, and the path tests set each field off its
// resting value and expect the full path.
//
// 0 on a blank dot: rendering off in every copy of the show bits, no delayed
// register effect, no odd-frame skip, no OAM or palette corruption armed, no
// fetch waiting to be committed.
using blank_rest_fields =
    ppu_field_list<&ppu_state::show_bg, &ppu_state::show_spr, &ppu_state::eval_bg,
                   &ppu_state::eval_spr, &ppu_state::instant_bg, &ppu_state::instant_spr,
                   &ppu_state::skipped_dot, &ppu_state::w2001_delay, &ppu_state::w2001_oam_delay,
                   &ppu_state::w2001_emph_delay, &ppu_state::w2005_delay, &ppu_state::w2006_delay,
                   &ppu_state::oamc_disabled, &ppu_state::oamc_disabled_now,
                   &ppu_state::palc_disabled, &ppu_state::palc_v_left, &ppu_state::commit>;
// 0 on a blank dot that may have a $2005 or $2006 write under way (the
// blank-chain path runs their delays): the list above but for those two.
using blank_write_rest_fields =
    ppu_field_list<&ppu_state::show_bg, &ppu_state::show_spr, &ppu_state::eval_bg,
                   &ppu_state::eval_spr, &ppu_state::instant_bg, &ppu_state::instant_spr,
                   &ppu_state::skipped_dot, &ppu_state::w2001_delay, &ppu_state::w2001_oam_delay,
                   &ppu_state::w2001_emph_delay, &ppu_state::oamc_disabled, &ppu_state::oamc_disabled_now,
                   &ppu_state::palc_disabled, &ppu_state::palc_v_left, &ppu_state::commit>;
// In both lists and in neither path's reach: while one of these is off its
// resting value, every path but the full one is barred, so the full path
// keeps its decision (the $2005 and $2006 delays are left out: the blank and
// the steady paths run those).
using full_only_fields =
    ppu_field_list<&ppu_state::skipped_dot, &ppu_state::w2001_delay, &ppu_state::w2001_oam_delay,
                   &ppu_state::w2001_emph_delay, &ppu_state::oamc_disabled, &ppu_state::oamc_disabled_now,
                   &ppu_state::palc_disabled, &ppu_state::palc_v_left>;
// 0 on a steady dot: no delayed register effect, no $2006 copy this dot, no
// odd-frame skip, no OAM or palette corruption armed or pending.
using steady_rest_fields =
    ppu_field_list<&ppu_state::skipped_dot, &ppu_state::w2001_delay, &ppu_state::w2001_oam_delay,
                   &ppu_state::w2001_emph_delay, &ppu_state::w2005_delay, &ppu_state::w2006_delay,
                   &ppu_state::copy_v, &ppu_state::oamc_disabled, &ppu_state::oamc_disabled_now,
                   &ppu_state::oamc_pending, &ppu_state::palc_disabled, &ppu_state::palc_v_left>;
// Equal to the show bits on a steady dot: the fetch/evaluation and the instant
// copies.
using steady_show_copies =
    ppu_copy_list<ppu_field_copy{&ppu_state::eval_bg, &ppu_state::show_bg},
                  ppu_field_copy{&ppu_state::eval_spr, &ppu_state::show_spr},
                  ppu_field_copy{&ppu_state::instant_bg, &ppu_state::show_bg},
                  ppu_field_copy{&ppu_state::instant_spr, &ppu_state::show_spr}>;
// render_count on a steady dot: rendering has been on for this many dots (the
// count saturates there).
constexpr uint8_t RENDER_COUNT_STEADY = 5;
// Rendering came on 1-4 dots ago. The full dot reads the count only as zero
// or not (the scroll updates skip the first dot), so such a dot is a steady
// one but for the count going up.
inline bool render_ramp() { return uint8_t(ppu.render_count - 1u) < RENDER_COUNT_STEADY - 1u; }
// The count after n more dots of rendering from `count`.
inline uint8_t render_count_after(uint8_t count, uint32_t n) {
    return uint8_t(std::min<uint32_t>(count + n, RENDER_COUNT_STEADY));
}
// A $2001 write under way whose delayed effects change nothing: the show
// bits, the greyscale and the emphasis already hold what it wrote, with a
// show bit on (so its OAM effect does nothing either). Its delays then only
// count down.
bool mask_write_idle();
// Steady but for a $2005 or $2006 write still under way (its delay counting
// down), the $2006 copy done the dot before, an idle $2001 write under way,
// or rendering on for fewer than RENDER_COUNT_STEADY dots (see render_ramp):
// the state with those fields at rest is steady and the next dot is one a
// steady dot covers.
bool steady_but_for_writes();
// The $2007 access chains are at rest.
extern bool sm_rest;
// Bit n: A12 of sprite slot n's 8x16 pattern fetches on the current line (the
// tile's bit 0), kept as each slot takes its tile, for boards that are handed
// the A12 changes of a run afterwards. Not machine state.
extern uint8_t sprite_slot_a12;
inline void note_slot_tile(unsigned slot, uint8_t tile) {
    sprite_slot_a12 = uint8_t((sprite_slot_a12 & ~(1u << slot)) | ((tile & 1u) << slot));
}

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
// k dots of I/O latch decay at once: dots count while a bit is set, and a
// deadline inside the run takes the dots one at a time.
inline void io_decay_dots(uint32_t k) {
    if (!ppu.io_bus) return;
    if (ppu.io_decay_next - ppu.io_decay_clock > k) ppu.io_decay_clock += k;
    else
        while (k--) io_decay_dot();
}
// VRAM bus (ppu_vram.cpp).

// Boards whose pattern and nametable reads are plain page-map lookups (no CHR
// enable, pattern latch, nametable mapping or A10 control of their own; the
// table's BOARD_PLAIN_FETCH column): the read fetches of the rendering dots go
// straight to the maps for them.
inline bool plain_fetch_board(uint16_t board) { return hw_board_has(board, BOARD_PLAIN_FETCH); }

// Nametable RAM index of a nametable address under the header's and the
// board's mirroring (boards without A10 control).
inline uint16_t mirrored_index(uint16_t a) {
    uint16_t page;
    if (hw_cart.header.four_screen) {
        page = a & 0x0C00;
    } else {
        switch (hw_cart.mirroring & 3) {
            case 0: page = (a >> 1) & 0x0400; break;
            case 1: page = a & 0x0400; break;
            case 2: page = 0; break;
            default: page = 0x0400; break;
        }
    }
    return uint16_t((a & 0x03FF) | page);
}

// Nametable RAM page of a pattern page mapped onto CIRAM: the page's offset.
inline uint32_t ciram_page_offset(unsigned page) { return hw_cart.chr_off[page] & 0x0C00; }

// One access of the VRAM bus in full: board hooks, the write strobe,
// strobe-less cycles.
uint8_t vram_access();

// A read of a plain board (see plain_fetch_board) at the 14-bit address a:
// nametable space or the pattern page maps.
inline uint8_t plain_vram_read(uint16_t a) {
    if (a & 0x2000) return ppu.nametable[mirrored_index(a)];
    unsigned page = (a >> 10) & 7;
    if (hw_cart.ciram_pages & (1u << page)) return ppu.nametable[(a & 0x03FF) | ciram_page_offset(page)];
    if (!hw_cart.chr_data) return 0;
    uint32_t off = hw_cart.chr_off[page] | (a & 0x03FF);
    if (hw_cart.chr_is_ram && hw_cart.chr_size && off >= hw_cart.chr_size) off %= hw_cart.chr_size;
    return hw_cart.chr_data[off];
}

// The two planes of a pattern row on a plain board: the bytes at a and a | 8
// (a with bit 3 clear), which lie in one pattern page.
inline void plain_pattern_pair(unsigned a, uint8_t& lo, uint8_t& hi) {
    const unsigned page = (a >> 10) & 7;
    if (hw_cart.ciram_pages & (1u << page)) {
        const uint8_t* row = &ppu.nametable[ciram_page_offset(page) | (a & 0x03F7)];
        lo = row[0];
        hi = row[8];
        return;
    }
    if (!hw_cart.chr_data) {
        lo = hi = 0;
        return;
    }
    const uint32_t off = hw_cart.chr_off[page] | (a & 0x03F7);
    if (hw_cart.chr_is_ram && hw_cart.chr_size && off + 8 >= hw_cart.chr_size) {
        lo = plain_vram_read(uint16_t(a));
        hi = plain_vram_read(uint16_t(a | 8));
        return;
    }
    lo = hw_cart.chr_data[off];
    hi = hw_cart.chr_data[off | 8];
}

// The byte on the VRAM bus this dot (the octal latch holds the low address
// byte); a read with the write strobe down on a plain board goes straight to
// the nametable or pattern maps.
inline uint8_t vram_fetch() {
    if (!ppu.rd || ppu.wr || !plain_fetch_board(hw_cart.board)) return vram_access();
    uint16_t vb = ppu.vbus;
    uint8_t byte = plain_vram_read(uint16_t(ppu.octal_latch | (vb & 0x3F00)));
    ppu.vbus = uint16_t((vb & 0xFF00) | byte);
    return byte;
}

uint16_t nametable_index(uint16_t address);
// The $2007 write strobe: store write_data at the address on the bus.
void store_write_data();

// The $2007 access chains, a half-dot at a time: whether they are at rest,
// and the steps of a dot's two halves.
inline void sm_recompute_rest() {
    sm_rest = !(ppu.rd_sr | ppu.wr_sr | ppu.rl[0] | ppu.rl[2] | ppu.rl[4] | ppu.wl[0] | ppu.wl[2] |
                ppu.wl[4] | ppu.pd_rb | ppu.rd_ale | ppu.wr_ale | ppu.db_par | ppu.tstep_latch) &&
              ppu.rl[1] && ppu.rl[3] && ppu.wl[1] && ppu.wl[3];
}

inline void sm_first_half(bool blank) {
    bool odd = ppu.dot & 1;
    if (sm_rest) {
        ppu.rd = !blank && !odd;
        if (hw_cart_watches_ppu_rd()) hw_cart_ppu_rd(ppu.rd);
        ppu.ale = !blank && odd;
        return;
    }
    ppu.rl[0] = ppu.rd_sr;
    ppu.rl[2] = !ppu.rl[1];
    ppu.rl[4] = !ppu.rl[3];
    ppu.pd_rb = ppu.rl[4] && !ppu.rl[2];
    ppu.rd_ale = ppu.rl[2] && !ppu.rl[4];
    ppu.rd = (!blank && !odd) || ppu.pd_rb;
    if (hw_cart_watches_ppu_rd()) hw_cart_ppu_rd(ppu.rd);
    ppu.wl[0] = ppu.wr_sr;
    ppu.wl[2] = !ppu.wl[1];
    ppu.wl[4] = !ppu.wl[3];
    ppu.wr_ale = ppu.wl[2] && !ppu.wl[4];
    ppu.tstep_latch = ppu.db_par;
    ppu.ale = (!blank && odd) || ppu.rd_ale || ppu.wr_ale;
    if ((ppu.rd_ale || ppu.wr_ale) && !ppu.rd) {
        ppu.vbus = ppu.v;
        ppu.octal_latch = uint8_t(ppu.v);
    }
}

inline void sm_second_half() {
    if (sm_rest) {
        ppu.ale = 0;
        ppu.wr = 0;
        return;
    }
    if (ppu.tstep_latch || ppu.pd_rb) {
        uint16_t v;
        if (ppu.blnk_latch) {
            v = uint16_t(ppu.v + (ppu.inc32 ? 32 : 1));
        } else if (ppu.copy_v) {
            v = uint16_t(ppu.w2006_value & ppu.w2006_old_v);
        } else {
            v = y_increment(ppu.v);
        }
        ppu.v = uint16_t(v & 0x7FFF);
    }
    ppu.ale = ppu.wr_ale || ppu.rd_ale;
    if (ppu.pd_rb) {
        ppu.read_buffer = vram_fetch();
        if (ppu.ale) ppu.octal_latch = uint8_t(ppu.vbus);
    }
    ppu.rl[1] = !ppu.rl[0];
    ppu.rl[3] = !ppu.rl[2];
    if (ppu.rl[2]) ppu.rd_sr = 0;
    ppu.wl[1] = !ppu.wl[0];
    ppu.wl[3] = !ppu.wl[2];
    if (ppu.wl[2]) ppu.wr_sr = 0;
    ppu.db_par = ppu.wl[2] && !ppu.wl[0];
    ppu.wr = ppu.db_par && !ppu.pal_enable;
    if (ppu.db_par) store_write_data();
    sm_recompute_rest();
}

// Background fetch of one dot of a render line (ppu_render.cpp).
void bg_fetch();

// Sprites (ppu_sprites.cpp).

// Secondary OAM address step: wrapping past 31 marks it full.
inline void oam2_step() {
    if (++ppu.oam2_addr >= 32) {
        ppu.oam2_addr = 0;
        ppu.oam2_full = 1;
    }
}

inline uint8_t& oam2_at(unsigned a) { return ppu.oam2[a & 31]; }

// The pre-render line's vertical copy of t into v ahead of the steady dot d
// (one copy each after dots 280-304).
inline void vertical_copy_before(int d) {
    if (unsigned(d - 281) <= 24u) ppu.v = uint16_t((ppu.v & 0x041F) | (ppu.t & 0x7BE0));
}

// The half-dot step of the secondary OAM reset countdown: reaching 0 it
// rewinds the address and clears the full flag.
inline void oam2_reset_step() {
    if (ppu.oam2_reset && --ppu.oam2_reset == 0) {
        ppu.oam2_addr = 0;
        ppu.oam2_full = 0;
    }
}

void oam_row_copy();
void eval_clear(bool pre);
void eval_objects(bool pre);
void sprite_fetch_step();
// sprite_fetch_step with rendering steady on a plain board (see
// plain_fetch_board): evaluation active, no OAM corruption armed, the write
// strobe down and the reads straight from the maps.
void sprite_fetch_step_plain();
void sprite_late_step();  // dots 321-340
// Sprite work of dots 2-340 of a render line with rendering
// steady; P is the dot's fetch phase when the caller knows it (dot 8g + P + 1
// of dots 1-256), else -1.
template <int P, bool Plain = false>
inline void sprite_steady_step(bool pre) {
    int d = ppu.dot;
    const bool odd = P >= 0 ? (P & 1) == 0 : (d & 1) != 0;
    if (d <= 64) {
        // Secondary OAM clear: odd dots read $FF, even dots write it.
        if (odd) {
            ppu.oam_buffer_in = pre ? oam2_at(ppu.oam2_addr) : 0xFF;
        } else {
            if (!pre) oam2_at(ppu.oam2_addr) = ppu.oam_buffer;
            if (!ppu.oam2_full) oam2_step();
        }
        if (d == 63) ppu.oam2_reset = 3;
    } else if (d <= 256) {
        if (odd && d != 65) {
            ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
        } else if (ppu.eval_wrapped && d != 65) {
            // Every entry has been scanned: the even dots only step the OAM
            // address by whole entries and read secondary OAM back.
            if (!(ppu.eval_odd_corrupt || pre)) ppu.oam_addr = uint8_t((ppu.oam_addr & 0xFC) + 4);
            ppu.oam_buffer_in = oam2_at(ppu.oam2_addr);
        } else {
            eval_objects(pre);
        }
        if (d == 255) ppu.oam2_reset = 3;
    } else if (d <= 320) {
        if (Plain) sprite_fetch_step_plain();
        else sprite_fetch_step();
    } else {
        ppu.oam_buffer_in = oam2_at(ppu.oam2_addr);
        if (d == 339) ppu.oam2_reset = 3;
    }
}
// The sprite side of the steady dots from .. to, each with its half (the OAM
// latch, the $2002 overflow copy, the reset countdown, the clear, evaluation
// or fetch step, the buffer load), leaving what the dots one at a time
// leave: on a visible line the clear and the evaluation go by whole pairs of
// dots on local state (entries out of range skipped together, entries in
// range copied whole), the other dots one by one. Leaves ppu.dot at `to`.
void sprite_steady_dots(bool pre, int from, int to);
// The sprite side of the steady dots from .. to (1-339) of a PAL refresh
// line, each with its half (the OAM latch, the $2002 overflow copy, the reset
// countdown, the clear, evaluation or OAM address step, the buffer load),
// leaving what the dots one at a time leave, with no odd-dot corruption or
// OAM row copy armed: the clear and the evaluation as on a visible line, the
// rest at once where no countdown runs. Leaves ppu.dot at `to`.
void refresh_steady_dots(int from, int to);
// The sprite side of the eight steady dots first .. first + 7 (an aligned
// fetch group inside dots 1-256 or 321-336): each dot's OAM latch, $2002
// overflow copy, secondary OAM reset countdown, clear or evaluation step, and
// the half's buffer load. Leaves ppu.dot for the caller to set. The common
// groups are taken here, the others by sprite_steady_group_general.
void sprite_steady_group_general(bool pre, int first);
inline void sprite_steady_group(bool pre, int first) {
    // The secondary OAM clear of a visible line (dots 1-56): four writes of
    // $FF, each stepping the address.
    if (!ppu.oam2_reset && first < 57 && !pre) {
        ppu.overflow_late = ppu.overflow;
        uint8_t addr = ppu.oam2_addr, full = ppu.oam2_full;
        for (int i = 0; i < 4; ++i) {
            ppu.oam2[addr & 31] = 0xFF;
            if (!full && ++addr >= 32) {
                addr = 0;
                full = 1;
            }
        }
        ppu.oam2_addr = addr;
        ppu.oam2_full = full;
        ppu.oam_latch = ppu.oam_buffer = ppu.oam_buffer_in = 0xFF;
        return;
    }
    // The common evaluation groups (dots 73-248, no reset countdown) in
    // line: the scan done, or four entries from an entry start none of which
    // is in range while secondary OAM has room.
    if (!ppu.oam2_reset && unsigned(first - 73) < 176u && !ppu.eval_odd_corrupt && !pre) {
        const uint8_t addr = ppu.oam_addr;
        if (ppu.eval_wrapped) {
            // Four whole-entry steps, secondary OAM read back.
            ppu.overflow_late = ppu.overflow;
            ppu.oam_addr = uint8_t((addr & 0xFC) + 16);
            ppu.oam_latch = ppu.oam[uint8_t((addr & 0xFC) + 12)];
            ppu.oam_buffer = ppu.oam_buffer_in = ppu.oam2[ppu.oam2_addr & 31];
            return;
        }
        if (!ppu.oam2_full && !(ppu.eval_tick & 3) && !(addr & 3) && addr <= 0xF0) {
            // Each Y byte is written to the same secondary OAM byte and the
            // address moves on by whole entries (the last step from $FC
            // wraps to 0 and ends the scan).
            const unsigned h = ppu.sprite16 ? 16u : 8u;
            const unsigned y_line = ppu.scanline & 0xFF;
            const uint8_t* y = &ppu.oam[addr];
            const uint16_t row = uint16_t(y_line - y[12]);
            if (ppu.eval_nine || (uint16_t(y_line - y[0]) >= h && uint16_t(y_line - y[4]) >= h &&
                                  uint16_t(y_line - y[8]) >= h && row >= h)) {
                const uint8_t last = y[12];
                ppu.overflow_late = ppu.overflow;
                ppu.oam2[ppu.oam2_addr & 31] = last;
                ppu.sprite_row = row;
                ppu.oam_addr = uint8_t(addr + 16);
                if (addr == 0xF0) ppu.eval_wrapped = 1;
                ppu.oam_latch = ppu.oam_buffer = ppu.oam_buffer_in = last;
                return;
            }
        }
    }
    sprite_steady_group_general(pre, first);
}
// The sprite pattern fetch of one slot with rendering steady on a plain board
// (no commit or secondary OAM reset pending): the dots from first (an aligned
// group start in dots 257-320, or dot 259) to the group's eighth dot, leaving
// the slot loaded and the bus, latches and secondary OAM address as that dot's
// half leaves them. Leaves ppu.dot, the pre-render line's v copy and the
// $2002 flag copies to the caller.
void sprite_fetch_group(int first);
// The same on a board with fetches of its own (BOARD_GROUP_FETCH): each read
// goes through the board.
void sprite_fetch_group_board(int first);
// sprite_fetch_group for every whole group from the aligned dot `first` that
// ends by dot `to` (at most 320), the pre-render line (pre) copying t's
// vertical bits into v before each group that needs it. Returns the last
// group's eighth dot (first - 1 when none fits).
int sprite_fetch_groups(bool pre, int first, int to);
// The sprite side of the steady dots first .. last of one sprite fetch group
// (inside dots 257-320) on a plain board with no commit or secondary OAM
// reset pending, each with its half: the scroll step or copy keyed on the
// dot before, the bus strobes, the OAM latch and buffer, the fetch phase and
// the commit of a nametable byte into the pattern address, as the single
// dots leave them (a group taken up or left part-way). Leaves ppu.dot at
// last; the colour pipe, dot 257's background shift and the sprite-0 chain
// to the caller.
void sprite_fetch_part(bool pre, int first, int last);
void oamc_arm(uint8_t index);
// With rendering steady: when the next dot is a line edge a cut-down edge dot
// covers (dot 0 or 1 of a render line; dot 340 of a post-render or
// vertical-blank line, or dot 0 of the line after it; see steady_dot), and no
// light gun, background capture or read-strobe watcher follows the dots, that
// dot with its half, as the single dot and half-dot take it. False, with
// nothing run, otherwise.
bool steady_edge_step();
// Up to max dots of a $2007 access chain with nothing drawn (the blank-chain
// path, or the vertical-blank chain path on dots 1-339), each with its half,
// as the single dot and half-dot take them while that path holds; with Timed
// each runs with hw.cycles at the cycle of its step (step, step + 2, ...).
// Returns the dots run (0 when the next dot takes neither path).
template <bool Timed>
uint32_t chain_run(uint32_t max, uint32_t step);

}  // namespace ppu_detail
