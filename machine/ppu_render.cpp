// The PPU dot, one at a time: the reference (full) dot with its counters and
// events, vertical blank and NMI, delayed register effects, scroll copies and
// increments, background fetches, pixel selection and frame output; the
// single-dot idle and steady paths; and the decision which path the next dots
// take. Each dot runs in two halves (ppu_dot, then ppu_half_dot). With
// rendering off and nothing pending a cheap idle path runs instead; both paths
// give the same state. The batched runs of idle and steady dots live in
// ppu_runs.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/ppu.h"
#include "machine/ppu_dot_inline.h"
#include "machine/ppu_internal.h"
#include "machine/zapper.h"

using namespace ppu_detail;

namespace {

// Whether the next dot may be a blank one: PAL lines 265-310 never are (the
// refresh lines evaluate sprites, see is_refresh_quiet), nor is the dot
// entering line 265.
inline bool blank_line_next() {
    return !(pal() && ppu.scanline >= 264 && ppu.scanline <= 310 && (ppu.scanline > 264 || ppu.dot == 340));
}

// A PAL refresh line with rendering off and nothing pending: the sprite
// evaluation runs through OAM as it does with rendering on, and the bus rests
// on v. The full dot then does what the steady refresh dot does (its show-bit
// copies, render count, bus and $2006 copy flag already hold the values it
// would give them), so the steady path takes these dots; the line edges stay
// on the full path.
bool is_refresh_quiet() {
    return refresh_line() && !blank_rest_fields::any(ppu) && sm_rest && ppu.render_count == 0 &&
           ppu.vbus == ppu.v && !ppu.copy_v;
}

// Steady rendering: rendering on with the fetch/evaluation and instant copies
// of the show bits in agreement, no delayed register effect pending, the
// access chains at rest, no OAM or palette corruption armed, and no odd-frame
// skip in progress. Nothing the dot does can leave this state, so a steady dot
// in the middle of a line can run the cut-down sequence below.
bool is_steady() {
    return (ppu.show_bg | ppu.show_spr) && steady_show_copies::agree(ppu) &&
           ppu.render_count == RENDER_COUNT_STEADY && !steady_rest_fields::any(ppu) && sm_rest;
}

// Steady but for a $2007 access chain under way: on a line of the vertical
// blank its dots 1-339 fetch nothing and draw nothing, so only the chains,
// the latches and (on a PAL refresh line) the sprite evaluation move.
// (The caller has checked the rest.)
bool is_vblank_chain() {
    const int sl = ppu.scanline;
    return sl >= 240 && sl != prerender_line();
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

}  // namespace

uint64_t ppu_short_paths;

namespace {

// The path the state as it stands allows. With rendering on only the steady
// path can hold (or, on a vertical-blank line, the vertical-blank chain
// path); with it off, only the idle or the blank-chain one.
dot_path path_for_state() {
    if (rendering()) {
        if (!steady_show_copies::agree(ppu) || ppu.render_count != RENDER_COUNT_STEADY ||
            steady_rest_fields::any(ppu))
            return PATH_FULL;
        if (sm_rest) return PATH_STEADY;
        return is_vblank_chain() ? PATH_VBLANK_CHAIN : PATH_FULL;
    }
    if (!blank_line_next()) return is_refresh_quiet() ? PATH_STEADY : PATH_FULL;
    // Blank: nothing but the counters needs to run once the access chains
    // are at rest and no $2005 or $2006 write is under way (the idle path);
    // until then the blank-chain path runs those too.
    if (blank_write_rest_fields::any(ppu)) return PATH_FULL;
    if (!sm_rest || (ppu.w2005_delay | ppu.w2006_delay)) return PATH_BLANK_CHAIN;
    return idle_settled() ? PATH_IDLE_SETTLED : PATH_IDLE;
}

// The same, with every shortcut off the full path.
dot_path path_now() { return hw_shortcuts_off ? PATH_FULL : path_for_state(); }

}  // namespace

// The path the next dots take (see dot_path).
[[gnu::noinline]] dot_path ppu_detail::decide() {
    const dot_path path = path_now();
    if (path != PATH_FULL) ++ppu_short_paths;
    return path;
}

#if FERL_PPU_CHECKS
void ppu_detail::check_path(const char* where) {
    const dot_path cached = dot_kind;
    if (cached == PATH_UNDECIDED || cached == PATH_FULL) return;
    // The reference switch aside (a path cached before it was thrown is run
    // out until the next decision): the path the state allows.
    const dot_path now = path_for_state();
    if (cached == now || (cached == PATH_IDLE && now == PATH_IDLE_SETTLED)) return;
    static const char* const names[] = {"undecided", "idle", "full", "steady", "idle-settled", "blank-chain", "vblank-chain"};
    std::fprintf(stderr, "PPU: %s takes the cached %s path where decide() gives %s (scanline %d, dot %d)\n",
                 where, names[cached], names[now], int(ppu.scanline), int(ppu.dot));
    std::abort();
}
#endif

namespace {

// The next line (no extra line repeated): the pre-render line wraps to 0,
// and the observed line pauses the frame.
inline void next_line(int pre) {
    hw_extra_timing.line = 0;
    hw_extra_timing.active = 0;
    ppu.scanline = uint16_t(ppu.scanline >= pre ? 0 : ppu.scanline + 1);
    if (int(ppu.scanline) == hw_observe_line) {
        hw_observe_hit = 1;
        hw_frame_done = 1;
    }
}

// Dot 1 of the pre-render line: vertical blank and the sprite flags clear.
inline void clear_frame_flags() {
    ppu.vblank = 0;
    ppu.s0hit = 0;
    ppu.s0hit_late = 0;
    ppu.can_s0hit = 1;
    ppu.overflow = 0;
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
            next_line(pre);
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
            clear_frame_flags();
        } else if (sl == 264 && d == 340 && pal()) {
            // The dot entering line 265 (a refresh line) and its half are
            // the full path's: whatever path reached this dot, the next
            // decides afresh.
            dot_kind = PATH_UNDECIDED;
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

inline void write_frame_line() {
    frame_line& fl = hw_frame_lines[ppu.scanline];
    fl.v = ppu.v;
    fl.fine_x = ppu.fine_x;
    fl.ctrl = uint8_t(ppu.sprite_table << 3 | ppu.bg_table << 4 | ppu.sprite16 << 5);
    fl.mask = uint8_t(ppu.greyscale | ppu.show_bg8 << 1 | ppu.show_spr8 << 2 | ppu.show_bg << 3 |
                      ppu.show_spr << 4 | ppu.emphasis << 5);
    fl.pad = 0;
}

inline void count_down_sprites() {
    uint64_t x = load8(ppu.spr_x);
    if (x) store8(ppu.spr_x, x - nonzero_bytes(x));
}

template <bool Steady>
[[gnu::noinline]] uint8_t select_pixel_at(int d, int sl) {
    return select_pixel_on<Steady>(d, sl);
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

// The sprite side of a blank dot (rendering off, the evaluation and instant
// copies of the show bits at 0, no OAM corruption armed: the idle and
// blank-chain paths) on a line that fetches: the clear and evaluation steps
// change nothing; from dot 257 on the buffer takes OAM at its address, the
// fetch dots (up to 320) take the sprite-0 flag and latch the bus byte on a
// strobe, and dot 339 clears the counters.
inline void blank_fetch_line_sprites(int d) {
    if (d <= 256) return;
    ppu.oam_buffer_in = ppu.oam[ppu.oam_addr];
    if (d <= 320) {
        ppu.cur_has_s0 = ppu.next_has_s0;
        if (ppu.rd | ppu.ale) ppu.octal_latch = uint8_t(ppu.vbus);
    } else if (d == 339) {
        std::memset(ppu.spr_x, 0, sizeof ppu.spr_x);
    }
}

// The latches of a blank dot with the access chains at rest: the blanking
// latch, the palette enable, both strobes low, the OAM latch.
inline void blank_dot_latches() {
    ppu.blnk_latch = 1;
    ppu.pal_enable = in_palette_space(ppu.vbus);
    ppu.rd = 0;
    if (hw_cart_watches_ppu_rd()) hw_cart_ppu_rd(0);
    ppu.ale = 0;
    ppu.oam_latch = ppu.oam_buffer;
}

[[gnu::noinline]] void idle_dot() {
    int d = advance();
    int sl = ppu.scanline;
    bool rl = sl < 240 || sl == prerender_line();
    blank_dot_latches();
    ppu.copy_v = 0;
    if (ppu.oam2_reset) ppu.oam2_reset--;
    if (rl) blank_fetch_line_sprites(d);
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
    hw_cart_ppu_addr_watch(ppu.vbus);
}

// An idle dot with the latches settled (see idle_settled), landing on dots
// 2-340: no line change and no event but the frame parity flip. Without
// Hooks the light gun, the background capture and the board's read-strobe
// watcher are known to be off (a board watching the address bus sees the dot
// either way).
template <bool Hooks>
inline void settled_idle_dot(int d, int sl) {
    if (Hooks && hw_zapper.port) hw_zapper.clock++;
    ppu.dot = uint16_t(d);
    if (d == 340) {
        if (sl == prerender_line() - 1) ppu.odd_frame ^= 1;
        // The dot entering PAL line 265 (a refresh line) is the full path's.
        else if (sl == 264 && pal()) dot_kind = PATH_UNDECIDED;
    }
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
    hw_cart_ppu_addr_watch(ppu.vbus);
}

[[gnu::noinline]] void settled_idle_dot_hooked(int d, int sl) { settled_idle_dot<true>(d, sl); }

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

// Delayed $2005 effect, at the start of a dot: the written value replaces
// the early bus byte.
inline void scroll_write_delay() {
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
}

// Delayed second $2006 write, counted once per dot: t reaches v (and the
// bus) when it runs out, and v leaving palette space on a dot up to 256 of a
// drawn line (or the skipped dot) arms the palette corruption. Returns
// whether the copy landed.
inline bool addr_write_delay(int d, bool drawn) {
    if (!ppu.w2006_delay || --ppu.w2006_delay) return false;
    ppu.copy_v = 1;
    ppu.vbus = ppu.t;
    ppu.v = ppu.t;
    const uint16_t old = ppu.w2006_old_v;
    if (in_palette_space(old) && (old & 0xF) && !in_palette_space(ppu.t) && d <= 256 && drawn)
        ppu.palc_v_left = 1;
    return true;
}

// A $2007 read chain's fetch on this dot.
inline void chain_read() {
    if (ppu.pd_rb) {
        ppu.read_buffer = vram_fetch();
        if (ppu.ale) ppu.octal_latch = uint8_t(ppu.vbus);
    }
}

[[gnu::noinline]] void full_dot() {
    int pre = prerender_line();
    scroll_write_delay();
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
    addr_write_delay(d, visible || ppu.skipped_dot);
    if (ppu.oam2_reset) ppu.oam2_reset--;
    sprite_work(pre);
    if (align == 1) {
        ppu.eval_bg = ppu.show_bg;
        ppu.eval_spr = ppu.show_spr;
    }
    if (!rendering()) {
        ppu.render_count = 0;
        ppu.vbus = ppu.v;
    } else if (ppu.render_count < RENDER_COUNT_STEADY) {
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
    chain_read();
    io_decay_dot();
    // Whatever this dot changed (a delay running out, the skipped dot, the
    // line edge the steady path leaves to this one), the next half decides
    // afresh, unless an effect only the full path runs is still under way.
    dot_kind = full_only_fields::any(ppu) ? PATH_FULL : PATH_UNDECIDED;
    hw_cart_ppu_addr_watch(ppu.vbus);
}

// A blank dot (rendering off, see path_now) with a $2007 access chain or a
// $2005 or $2006 write under way: the full dot with every branch that needs
// rendering, a refresh line or another delayed register effect left out.
// The chains drive the strobes and the bus; the dots 257-320 of a render line
// latch the bus byte on a strobe.
// Once the chains are at rest and the writes landed, the next dot or half
// decides again (the idle path).
inline void blank_chain_end_check() {
    if (sm_rest && !(ppu.w2005_delay | ppu.w2006_delay)) dot_kind = PATH_UNDECIDED;
}

// The start of blank-chain dot d after the counters moved: the blanking
// latch and the palette enable, the chains' first half, the OAM latch, the
// $2006 delay (drawn: d lies on a drawn line) and the reset countdown. The
// copy may arm the palette corruption, which only the full path runs: the
// next half decides afresh.
inline __attribute__((always_inline)) void chain_blank_dot_start(int d, bool drawn) {
    ppu.blnk_latch = 1;
    ppu.pal_enable = in_palette_space(ppu.vbus);
    sm_first_half(true);
    ppu.oam_latch = ppu.oam_buffer;
    ppu.copy_v = 0;
    if (addr_write_delay(d, drawn)) dot_kind = PATH_UNDECIDED;
    if (ppu.oam2_reset) ppu.oam2_reset--;
}

// The end of a blank-chain dot: a read chain's fetch, the I/O decay, the
// rest check (the last write may have landed with the chains at rest) and
// the bus handed to a watching board.
inline __attribute__((always_inline)) void chain_blank_dot_end() {
    chain_read();
    io_decay_dot();
    blank_chain_end_check();
    hw_cart_ppu_addr_watch(ppu.vbus);
}

[[gnu::noinline]] void chain_blank_dot() {
    scroll_write_delay();
    int d = advance();
    const int sl = ppu.scanline, pre = prerender_line();
    const bool visible = sl < 240;
    if (visible && d == 1) write_frame_line();
    chain_blank_dot_start(d, visible);
    // A line of the vertical blank takes the general way (a PAL refresh line
    // evaluates).
    if (visible || sl == pre) blank_fetch_line_sprites(d);
    else sprite_work(pre);
    ppu.render_count = 0;
    ppu.vbus = ppu.v;
    shift_pipes();
    if ((visible || sl == pre) && d >= 1 && d <= 256) {
        if (visible) ppu.color[0] = select_pixel_at<false>(d, sl);
        sprite_shifters();
    }
    output_pixel();
    chain_blank_dot_end();
}

// Its half: the full half with rendering off and no fetch to commit.
inline __attribute__((always_inline)) void chain_blank_half_on() {
    oam2_reset_step();
    half_common_latches();
    sm_second_half();
    blank_chain_end_check();
}
[[gnu::noinline]] void chain_blank_half() { chain_blank_half_on(); }

// A blank-chain dot on dots 2-339 of visible line sl with neither the light
// gun nor the background capture on: chain_blank_dot where the dot changes no
// line and raises no event. A drawn dot's pixel is the blank one (rendering
// off in every copy of the show bits: no background or sprite pixel; the
// backdrop or the palette entry v points at, after a palette corruption a
// copy into v armed on this dot) and the sprite counters count down (no
// skipped dot on this path).
inline __attribute__((always_inline)) void chain_blank_line_dot(int sl) {
    scroll_write_delay();
    const int d = ++ppu.dot;
    vblank_latches();
    chain_blank_dot_start(d, true);
    blank_fetch_line_sprites(d);
    ppu.render_count = 0;
    ppu.vbus = ppu.v;
    shift_colors();
    if (d <= 256) {
        hw_frame_bg[sl * PPU_WIDTH + d - 1] = 0;
        const unsigned index = blank_index();
        if (ppu.palc_v_left | ppu.palc_disabled) {
            ppu.palc_v_left = 0;
            ppu.palc_disabled = 0;
            if ((hw.align & 3) == 2) corrupt_palette(0);
        }
        ppu.color[0] = ppu.palette[index & 31] & 0x3F;
        count_down_sprites();
    }
    output_pixel_at<false>(d, sl);
    chain_blank_dot_end();
}

// A dot 1-339 of a vertical-blank line with rendering steady and a $2007
// access chain under way (see is_vblank_chain): the steady blank (or PAL
// refresh) dot with the chains driving the strobes and the bus, as on the
// full path.
[[gnu::noinline]] void chain_vblank_dot() {
    if (hw_zapper.port) hw_zapper.clock++;
    const int d = ++ppu.dot;
    if (d == 1 && ppu.scanline == 241) {
        hw_frame_end_hit = 1;
        hw_frame_done = 1;
    }
    vblank_latches();
    ppu.blnk_latch = 1;
    ppu.pal_enable = in_palette_space(ppu.vbus);
    sm_first_half(true);
    ppu.oam_latch = ppu.oam_buffer;
    if (ppu.oam2_reset) ppu.oam2_reset--;
    if (refresh_line()) {
        if (d <= 64) eval_clear(false);
        else if (d <= 256) eval_objects(false);
        else if (d <= 320) ppu.oam_addr = 0;
    }
    if (d == 63 || d == 255 || d == 339) ppu.oam2_reset = 3;
    shift_pipes();
    chain_read();
    io_decay_dot();
    hw_cart_ppu_addr_watch(ppu.vbus);
}

// Its half: the steady half with the chains' second half.
[[gnu::noinline]] void chain_vblank_half() {
    oam2_reset_step();
    commit_fetches();
    ppu.oam_buffer = ppu.oam_buffer_in;
    half_common_latches();
    sm_second_half();
    if (sm_rest) dot_kind = PATH_UNDECIDED;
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
    hw_cart_ppu_addr_watch(ppu.vbus);
}

// Dot 0 or 1 of a render line with rendering steady (see steady_edge_covers):
// the line change (from a render line or the vertical blank's last line) and
// its events, then what the full dot does there with every pending-effect
// branch known to be idle. Dot 0 drives the pattern
// address of the line's first tile (line_end_fetch) and steps the secondary
// OAM address; dot 1 drives the first nametable address, starts the
// secondary OAM clear (the address, the evaluation count and the wrapped flag
// back to 0), draws its pixel and, on the pre-render line, clears the
// vertical-blank, sprite-0 and overflow flags. Nothing here leaves the
// steady state. D is the dot when the caller knows it (-1: not known).
template <bool Hooks, int D = -1>
inline __attribute__((always_inline)) void steady_edge_dot_on() {
    if (Hooks && hw_zapper.port) hw_zapper.clock++;
    const int pre = prerender_line();
    int d;
    if (D == 0 || (D < 0 && ppu.dot == 340)) {
        d = 0;
        ppu.dot = 0;
        next_line(pre);
    } else {
        d = 1;
        ppu.dot = 1;
        if (ppu.scanline == pre) clear_frame_flags();
    }
    vblank_latches();
    const int sl = ppu.scanline;
    const bool is_pre = sl == pre, visible = sl < 240;
    if (visible && d == 1) write_frame_line();
    ppu.blnk_latch = 0;
    ppu.pal_enable = 0;
    // The access chains at rest: the read strobe on dot 0, the address latch
    // enable on dot 1.
    ppu.rd = d == 0;
    if (Hooks && hw_cart_watches_ppu_rd()) hw_cart_ppu_rd(ppu.rd);
    ppu.ale = d == 1;
    ppu.oam_latch = ppu.oam_buffer;
    if (ppu.oam2_reset) ppu.oam2_reset--;
    if (d == 0) {
        if (!ppu.oam2_full) oam2_step();
    } else {
        ppu.oam_buffer_in = is_pre ? oam2_at(ppu.oam2_addr) : 0xFF;
        ppu.oam2_addr = 0;
        ppu.eval_tick = 0;
        ppu.eval_wrapped = 0;
    }
    if (Hooks) shift_pipes();
    else shift_colors();
    if (d == 0) {
        line_end_fetch(is_pre);
    } else {
        steady_bg_fetch_phase(0);
        if (visible) ppu.color[0] = Hooks ? select_pixel_at<true>(1, sl) : select_pixel_on<true>(1, sl);
        sprite_shifters();
    }
    io_decay_dot();
    hw_cart_ppu_addr_watch(ppu.vbus);
}
template <bool Hooks>
[[gnu::noinline]] void steady_edge_dot() { steady_edge_dot_on<Hooks>(); }

// Whether steady_edge_dot covers the next dot of render line sl: dot 1, and
// dot 0 of the next line when that is a render line, but not line 0 of an
// NTSC odd frame (the skipped dot; steady, the skip sees rendering on).
inline bool steady_edge_covers(int sl) {
    const int d = ppu.dot;
    if (d == 0) return true;
    return d == 340 && (sl < 239 || (sl == prerender_line() && !(ppu.odd_frame && !pal())));
}
// The same for a line of the vertical blank: dot 0 of the pre-render line,
// with rendering on (a quiet PAL refresh line is steady with it off).
inline bool steady_pre_edge_covers(int sl) {
    return ppu.dot == 340 && sl == prerender_line() - 1 && rendering();
}

// The light gun, the background capture or the board's read-strobe watcher
// follows the dots. A board watching the address bus needs no hooked dot:
// every single dot hands it its bus address at the end.
inline bool dot_hooks() {
    return (hw_zapper.port | cyc_background_enabled) || hw_cart_watches_ppu_rd();
}

void steady_blank_dot() { steady_blank_dot_on<true>(); }
void steady_refresh_dot() { steady_blank_dot_on<true, true>(); }

// Whether steady_blank_edge_dot covers the next dot of post-render or
// vertical-blank line sl: dot 340 of the line, and dot 0 of the next when that
// is such a line too (the pre-render line's is steady_edge_dot's; the dot
// entering PAL line 265, a refresh line, is the full path's), with rendering
// on (a quiet PAL refresh line is steady with it off).
inline bool steady_blank_edge_covers(int sl) {
    return rendering() && (ppu.dot == 339 || (ppu.dot == 340 && sl != prerender_line() - 1 && !(sl == 264 && pal())));
}

// Dot 340 of a post-render or vertical-blank line, or dot 0 of the next one,
// with rendering steady: the dot and line counters with their events (the
// frame parity flip, the vertical blank's one-shot), then what the full dot
// does there with every pending-effect branch known to be idle: the latches
// of a blank dot, and on a PAL refresh line's dot 0 the start of its
// secondary OAM clear.
[[gnu::noinline]] void steady_blank_edge_dot() {
    const int d = advance();
    blank_dot_latches();
    if (ppu.oam2_reset) ppu.oam2_reset--;
    if (d == 0 && refresh_line()) eval_clear(false);
    shift_pipes();
    io_decay_dot();
    hw_cart_ppu_addr_watch(ppu.vbus);
}

// Routes a steady dot to its cut-down sequence; false when the dot lies where
// only the full path knows what happens (the edges of the other lines, the
// odd-frame skip, scroll copies).
inline bool steady_dot() {
    int sl = ppu.scanline;
    unsigned next = unsigned(ppu.dot + 1);
    if (sl < 240 || sl == prerender_line()) {
        if (steady_render_covers(next)) {
            if (dot_hooks()) steady_render_dot<true>();
            else steady_render_dot<false>();
            return true;
        }
        if (steady_edge_covers(sl)) {
            if (dot_hooks()) steady_edge_dot<true>();
            else steady_edge_dot<false>();
            return true;
        }
    } else if (next <= 339u && !refresh_line()) {
        steady_blank_dot();
        return true;
    } else if (next <= 339u && refresh_line()) {
        steady_refresh_dot();
        return true;
    } else if (steady_pre_edge_covers(sl)) {
        if (dot_hooks()) steady_edge_dot<true>();
        else steady_edge_dot<false>();
        return true;
    } else if (steady_blank_edge_covers(sl)) {
        steady_blank_edge_dot();
        return true;
    }
    return false;
}

// Whether steady_dot covers the next dot, the edges of the post-render and
// vertical-blank lines aside (a delayed dot there takes the full path).
inline bool steady_dot_covers() {
    int sl = ppu.scanline;
    unsigned next = unsigned(ppu.dot + 1);
    if (sl < 240 || sl == prerender_line()) return steady_render_covers(next) || steady_edge_covers(sl);
    return next <= 339u || steady_pre_edge_covers(sl);
}

// Whether the state with the $2005, $2006 and $2001 writes' delays run out,
// the render count saturated (see render_ramp) and, with `copied`, the $2006
// copy's flag down is steady, with the next dot one a steady dot covers. The
// state is left as it was.
bool steady_with_writes_at_rest(bool copied) {
    const uint8_t scroll_delay = ppu.w2005_delay, addr_delay = ppu.w2006_delay, copy = ppu.copy_v,
                  mask_delay = ppu.w2001_delay, oam_delay = ppu.w2001_oam_delay, emph_delay = ppu.w2001_emph_delay,
                  count = ppu.render_count;
    ppu.w2005_delay = ppu.w2006_delay = 0;
    ppu.w2001_delay = ppu.w2001_oam_delay = ppu.w2001_emph_delay = 0;
    if (copied) ppu.copy_v = 0;
    if (render_ramp()) ppu.render_count = RENDER_COUNT_STEADY;
    const bool steady = is_steady() && steady_dot_covers();
    ppu.w2005_delay = scroll_delay;
    ppu.w2006_delay = addr_delay;
    ppu.copy_v = copy;
    ppu.w2001_delay = mask_delay;
    ppu.w2001_oam_delay = oam_delay;
    ppu.w2001_emph_delay = emph_delay;
    ppu.render_count = count;
    return steady;
}

// A dot that would be steady but for the delay of a $2005 write, of a
// second $2006 write whose copy into v is not due on this dot (a scroll split
// written in the middle of a line), of an idle $2001 write (see
// mask_write_idle), or for rendering having come on only 1-4 dots ago (see
// render_ramp). None of them touches anything else the full dot does
// before it: the $2005 value lands at the start of the dot as on the full
// path, the other delays count down, the render count goes up, and the rest
// of the dot is a steady one. The $2006 copy itself and the dot after it
// (copy_v) stay on the full path. The next half decides afresh, as after a
// full dot.
[[gnu::noinline]] bool delayed_steady_dot() {
    if (hw_shortcuts_off || ppu.w2006_delay == 1) return false;
    const uint8_t mask = ppu.w2001_delay | ppu.w2001_oam_delay | ppu.w2001_emph_delay;
    const bool ramp = render_ramp();
    if (!(ppu.w2005_delay | ppu.w2006_delay | mask | ramp) || (mask && !mask_write_idle())) return false;
    // Steady in every other respect (the copy's flag stays as it is: the dot
    // after a copy is the full path's here).
    if (!steady_with_writes_at_rest(false)) return false;
    scroll_write_delay();
    if (ppu.w2006_delay) --ppu.w2006_delay;
    if (ppu.w2001_delay) --ppu.w2001_delay;
    if (ppu.w2001_oam_delay) --ppu.w2001_oam_delay;
    if (ppu.w2001_emph_delay) --ppu.w2001_emph_delay;
    if (ramp) ppu.render_count = render_count_after(ppu.render_count, 1);
    steady_dot();
    dot_kind = PATH_UNDECIDED;
    ++ppu_short_paths;
    return true;
}

}  // namespace

bool ppu_detail::mask_write_idle() {
    const uint8_t v = ppu.w2001_value;
    return (v & 0x18) && ppu.show_bg8 == ((v >> 1) & 1) && ppu.show_spr8 == ((v >> 2) & 1) &&
           ppu.show_bg == ((v >> 3) & 1) && ppu.show_spr == ((v >> 4) & 1) && ppu.greyscale == (v & 1) &&
           ppu.emphasis == (v >> 5);
}

bool ppu_detail::steady_but_for_writes() {
    if (hw_shortcuts_off) return false;
    const uint8_t mask = ppu.w2001_delay | ppu.w2001_oam_delay | ppu.w2001_emph_delay;
    if (mask && !mask_write_idle()) return false;
    return steady_with_writes_at_rest(true);
}

namespace {

[[gnu::noinline]] void idle_half() {
    oam2_reset_step();
    half_common_latches();
    ppu.ale = 0;
    ppu.wr = 0;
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
    if (!rendering() && !full_only_fields::any(ppu)) dot_kind = PATH_UNDECIDED;
}

void steady_half() { steady_half_on(render_line()); }

// Line edge of the settled idle path: the general idle dot moves the line and
// runs its events. The vblank one-shot unsettles the latches, and the PAL
// lines from 264 on need a fresh decision every dot (the settled dots leave
// dot 340 of line 264 undecided: the dot entering 265 is a full one).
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

}  // namespace

// Palette RAM corruption when v leaves palette space or rendering is switched
// off at the wrong moment: entries are overwritten by bitwise mixes of the
// entries as they were before this dot.
void ppu_detail::corrupt_palette(unsigned pixel) {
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

bool ppu_detail::steady_edge_step() {
    if (dot_hooks()) return false;
    const int sl = ppu.scanline;
    if (sl < 240 && ppu.dot == 0) {
        // Dot 1 of a visible line, and below dot 0 of a visible line after
        // a visible line (the most common edges), each with its dot known.
        PPU_CHECK_PATH("dot");
        steady_edge_dot_on<false, 1>();
    } else if (sl < 239 && ppu.dot == 340) {
        PPU_CHECK_PATH("dot");
        steady_edge_dot_on<false, 0>();
    } else if (sl < 240 || sl == prerender_line()) {
        if (!steady_edge_covers(sl)) return false;
        PPU_CHECK_PATH("dot");
        steady_edge_dot<false>();
    } else if (steady_pre_edge_covers(sl)) {
        PPU_CHECK_PATH("dot");
        steady_edge_dot<false>();
    } else if (steady_blank_edge_covers(sl) && !(sl == 264 && pal())) {
        // Not dot 340 of PAL line 264: the half after it decides afresh (see
        // advance), as the single half-dot does.
        PPU_CHECK_PATH("dot");
        steady_blank_edge_dot();
    } else {
        return false;
    }
    PPU_CHECK_PATH("half-dot");
    steady_half_on(render_line());
    return true;
}

template <bool Timed>
uint32_t ppu_detail::chain_run(uint32_t max, uint32_t step) {
    const uint64_t now = hw.cycles;
    uint32_t k = 0;
    for (; k < max; ++k) {
        // As ppu_dot: from PAL line 264 on the dots decide afresh each time.
        if (pal() && ppu.scanline > 263) dot_kind = decide();
        else PPU_CHECK_PATH("chain run");
        const dot_path kind = dot_kind;
        if (kind == PATH_BLANK_CHAIN) {
            if (Timed) hw.cycles = hw_ppu_step_cycle(step + 2 * k);
            // A dot inside a visible line runs inline.
            if (ppu.scanline < 240 && ppu.dot - 1u <= 337u && !(hw_zapper.port | cyc_background_enabled))
                chain_blank_line_dot(ppu.scanline);
            else
                chain_blank_dot();
        } else if (kind == PATH_VBLANK_CHAIN && ppu.dot + 1u <= 339u) {
            if (Timed) hw.cycles = hw_ppu_step_cycle(step + 2 * k);
            chain_vblank_dot();
        } else {
            break;
        }
        // The half as ppu_half_dot takes it: the chain's own while the path
        // holds.
        if (dot_kind != kind) {
            ppu_half_dot();
        } else {
            if (!(pal() && ppu.scanline == 264 && ppu.dot == 0)) PPU_CHECK_PATH("half-dot");
            if (kind == PATH_BLANK_CHAIN) chain_blank_half_on();
            else chain_vblank_half();
        }
    }
    if (Timed) hw.cycles = now;
    return k;
}
template uint32_t ppu_detail::chain_run<true>(uint32_t, uint32_t);
template uint32_t ppu_detail::chain_run<false>(uint32_t, uint32_t);

void ppu_dot() {
    if (dot_kind == PATH_IDLE_SETTLED) {
        PPU_CHECK_PATH("dot");
        settled_idle_step();
        return;
    }
    // Steady rendering needs no fresh decision: a dot it does not cover runs
    // on the full path, which decides again afterwards.
    if (dot_kind == PATH_STEADY) {
        PPU_CHECK_PATH("dot");
        if (!steady_dot()) full_dot();
        return;
    }
    // With every shortcut off the decision is the full path, and no delayed
    // dot is cut down: neither is asked.
    if (dot_kind == PATH_UNDECIDED || (pal() && ppu.scanline > 263))
        dot_kind = hw_shortcuts_off ? PATH_FULL : decide();
    else PPU_CHECK_PATH("dot");
    if (dot_kind == PATH_IDLE_SETTLED) settled_idle_step();
    else if (dot_kind == PATH_IDLE) idle_dot();
    else if (dot_kind == PATH_BLANK_CHAIN) chain_blank_dot();
    else if (dot_kind == PATH_VBLANK_CHAIN) {
        // The line edges are the full path's.
        if (ppu.dot + 1u <= 339u) chain_vblank_dot();
        else full_dot();
    }
    else if (dot_kind == PATH_STEADY) {
        if (!steady_dot()) full_dot();
    } else if (hw_shortcuts_off || !delayed_steady_dot()) {
        full_dot();
    }
}

void ppu_half_dot() {
    // Settled idle: the half-dot leaves every latch as it is.
    if (dot_kind == PATH_IDLE_SETTLED) {
        PPU_CHECK_PATH("half-dot");
        return;
    }
    if (dot_kind == PATH_STEADY) {
        PPU_CHECK_PATH("half-dot");
        steady_half();
        return;
    }
    if (dot_kind == PATH_UNDECIDED) dot_kind = hw_shortcuts_off ? PATH_FULL : decide();
    // From PAL line 264 on the dots decide afresh each time, by their line:
    // the half-dot after the dot that entered line 264 keeps its dot's idle
    // path.
    else if (!(pal() && ppu.scanline == 264 && ppu.dot == 0)) PPU_CHECK_PATH("half-dot");
    if (dot_kind == PATH_IDLE) {
        idle_half();
        // Once the latches hold still, the next dot decides again and takes
        // the settled path.
        if (idle_settled()) dot_kind = PATH_UNDECIDED;
    } else if (dot_kind == PATH_STEADY) {
        steady_half();
    } else if (dot_kind == PATH_FULL) {
        full_half();
    } else if (dot_kind == PATH_BLANK_CHAIN) {
        chain_blank_half();
    } else if (dot_kind == PATH_VBLANK_CHAIN) {
        chain_vblank_half();
    }
}
