// The picture processor's CPU side: the registers $2000-$2007 with their
// run-ahead ticks and delayed effects, the I/O latch with per-bit decay,
// power-on, and the state hash and text dump over the field table.
#include <algorithm>
#include <cstring>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/ppu.h"
#include "machine/ppu_internal.h"

ppu_state ppu;
uint16_t hw_frame_index[PPU_WIDTH * PPU_HEIGHT];
uint8_t hw_frame_bg[PPU_WIDTH * PPU_HEIGHT];
frame_line hw_frame_lines[PPU_HEIGHT];
uint8_t cyc_background_enabled;
uint8_t cyc_background_pipe[4];
static void no_background_output(int, uint8_t, uint8_t) {}
void (*hw_background_output)(int, uint8_t, uint8_t) = no_background_output;

namespace ppu_detail {
dot_path dot_kind;
bool sm_rest;
uint8_t sprite_slot_a12;
}  // namespace ppu_detail

using namespace ppu_detail;

#define PPU_FIELD(f) {#f, offsetof(ppu_state, f), sizeof(ppu_state::f)}
const state_field ppu_fields[PPU_FIELD_COUNT] = {
    PPU_FIELD(scanline), PPU_FIELD(dot), PPU_FIELD(odd_frame), PPU_FIELD(skipped_dot),
    PPU_FIELD(nmi_enable), PPU_FIELD(inc32), PPU_FIELD(sprite16), PPU_FIELD(sprite_table),
    PPU_FIELD(bg_table), PPU_FIELD(greyscale), PPU_FIELD(emphasis), PPU_FIELD(show_bg8),
    PPU_FIELD(show_spr8), PPU_FIELD(show_bg), PPU_FIELD(show_spr), PPU_FIELD(eval_bg),
    PPU_FIELD(eval_spr), PPU_FIELD(instant_bg), PPU_FIELD(instant_spr), PPU_FIELD(render_count),
    PPU_FIELD(w2001_value), PPU_FIELD(w2001_delay), PPU_FIELD(w2001_emph_delay),
    PPU_FIELD(w2001_oam_delay), PPU_FIELD(w2001_was_rendering), PPU_FIELD(w2005_value),
    PPU_FIELD(w2005_delay), PPU_FIELD(w2006_delay), PPU_FIELD(copy_v), PPU_FIELD(w2006_value),
    PPU_FIELD(w2006_old_v), PPU_FIELD(v), PPU_FIELD(t), PPU_FIELD(fine_x), PPU_FIELD(addr_latch),
    PPU_FIELD(vblank), PPU_FIELD(s0hit), PPU_FIELD(s0hit_late), PPU_FIELD(s0hit_pending1),
    PPU_FIELD(s0hit_pending2), PPU_FIELD(can_s0hit), PPU_FIELD(overflow),
    PPU_FIELD(overflow_late), PPU_FIELD(vset), PPU_FIELD(vset_latch1), PPU_FIELD(vset_latch2),
    PPU_FIELD(vblank_pending), PPU_FIELD(read2002), PPU_FIELD(io_bus), PPU_FIELD(io_decay_clock),
    PPU_FIELD(io_decay_deadline), PPU_FIELD(read_buffer), PPU_FIELD(oam_addr), PPU_FIELD(vbus),
    PPU_FIELD(octal_latch), PPU_FIELD(ale), PPU_FIELD(rd), PPU_FIELD(wr), PPU_FIELD(rd_sr),
    PPU_FIELD(wr_sr), PPU_FIELD(rl), PPU_FIELD(wl), PPU_FIELD(pd_rb), PPU_FIELD(rd_ale),
    PPU_FIELD(wr_ale), PPU_FIELD(db_par), PPU_FIELD(tstep_latch), PPU_FIELD(blnk_latch),
    PPU_FIELD(pal_enable), PPU_FIELD(write_data), PPU_FIELD(par_chr), PPU_FIELD(fetch_data),
    PPU_FIELD(commit), PPU_FIELD(lo_plane), PPU_FIELD(hi_plane), PPU_FIELD(attribute),
    PPU_FIELD(attr_latch), PPU_FIELD(bg_lo), PPU_FIELD(bg_hi), PPU_FIELD(attr_lo),
    PPU_FIELD(attr_hi), PPU_FIELD(oam2), PPU_FIELD(oam2_addr), PPU_FIELD(oam2_full),
    PPU_FIELD(oam2_reset), PPU_FIELD(eval_tick), PPU_FIELD(eval_wrapped), PPU_FIELD(eval_nine),
    PPU_FIELD(eval_odd_corrupt), PPU_FIELD(sprite_row), PPU_FIELD(oam_buffer_in),
    PPU_FIELD(oam_buffer), PPU_FIELD(oam_latch), PPU_FIELD(spr_lo), PPU_FIELD(spr_hi),
    PPU_FIELD(spr_attr), PPU_FIELD(spr_x), PPU_FIELD(load_tile), PPU_FIELD(load_attr),
    PPU_FIELD(next_has_s0), PPU_FIELD(cur_has_s0), PPU_FIELD(oamc_disabled),
    PPU_FIELD(oamc_disabled_now), PPU_FIELD(oamc_pending), PPU_FIELD(oamc_index),
    PPU_FIELD(oamc_reenabled), PPU_FIELD(palc_disabled), PPU_FIELD(palc_v_left), PPU_FIELD(color),
};
#undef PPU_FIELD

namespace {

// OAM-corruption judgement delay of a $2001 write by NTSC CPU/PPU alignment.
constexpr uint8_t oam_delay[4] = {2, 3, 3, 2};

constexpr uint8_t power_on_palette[32] = {
    0x00, 0x00, 0x28, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x01, 0x20, 0x00, 0x08, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
};

ppu_content_hook content_write_hook;

// Runs master ticks ahead inside the current CPU cycle so the access lands on
// its dot (the clock turns a request of 7 into 9 on PAL).
inline void run_ahead(int ticks) { hw_clock_run_ticks(ticks); }

inline bool rendering_line_for_regs() {
    return ppu.scanline <= 240 || ppu.scanline == prerender_line();
}

uint8_t read_status() {
    uint8_t sampled = ppu.vblank;
    ppu.read2002 = 1;
    run_ahead(7);
    uint8_t r = uint8_t(sampled << 7 | ppu.s0hit_late << 6 | ppu.overflow_late << 5 |
                        (ppu.io_bus & 0x1F));
    ppu.addr_latch = 0;
    io_refresh(r, 0xE0);
    return r;
}

uint8_t read_oam() {
    run_ahead(7);
    bool latch = (rendering() && ppu.scanline < 240) || refresh_line();
    uint8_t r = latch ? ppu.oam_latch : ppu.oam[ppu.oam_addr];
    io_refresh(r, 0xFF);
    return r;
}

uint8_t read_data() {
    hw_cart_ppu_data_read();
    uint8_t r;
    if (in_palette_space(ppu.vbus)) {
        uint8_t entry = ppu.palette[palette_entry_index(ppu.v)];
        r = uint8_t((ppu.io_bus & 0xC0) | (entry & (ppu.greyscale ? 0x30 : 0x3F)));
    } else {
        r = ppu.read_buffer;
    }
    io_refresh(r, 0xFF);
    run_ahead(7);
    ppu.rd_sr = 1;
    sm_rest = false;
    return r;
}

void write_ctrl(uint8_t value) {
    uint8_t prev = hw.data_bus;
    ppu.t = uint16_t((ppu.t & ~0x0C00) | (prev & 3) << 10);
    run_ahead(2);
    ppu.nmi_enable = (value >> 7) & 1;
    ppu.inc32 = (value >> 2) & 1;
    ppu.sprite16 = (value >> 5) & 1;
    ppu.sprite_table = (value >> 3) & 1;
    ppu.bg_table = (value >> 4) & 1;
    ppu.t = uint16_t((ppu.t & ~0x0C00) | (value & 3) << 10);
}

void write_mask(uint8_t value) {
    unsigned align = hw.align & 3;
    uint8_t prev = hw.data_bus;
    bool was = rendering();
    ppu.w2001_delay = pal() ? 2 : mask_delay[align];
    ppu.w2001_oam_delay = pal() ? 2 : oam_delay[align];
    ppu.w2001_was_rendering = was;
    // The OAM-corruption logic sees the written show bits at once, before the
    // delayed show bits change.
    ppu.instant_bg = (value >> 3) & 1;
    ppu.instant_spr = (value >> 4) & 1;
    bool on = (value & 0x18) != 0;
    if (rendering_line_for_regs()) {
        if (was && !on) {
            ppu.oamc_disabled_now = 1;
            if ((ppu.dot & 6) == 0 && ppu.dot < 251 && (ppu.v & 0x3C00) == 0x3C00)
                ppu.palc_disabled = 1;
        } else if (!was && on && ppu.oamc_pending) {
            // Back on at alignment 1 or 2, or while the secondary OAM is
            // being cleared (dots 0-64): no row is copied.
            if (align == 1 || align == 2 || ppu.dot <= 64) ppu.oamc_reenabled = 1;
        }
    }
    // The bus byte of the previous cycle reaches greyscale and the blue
    // emphasis line early on two of the four alignments.
    unsigned carried;
    if (align == 0 || align == 3) {
        ppu.greyscale = prev & 1;
        carried = (prev >> 7) & 1;
    } else {
        carried = (ppu.emphasis >> 2) & 1;
    }
    ppu.emphasis = uint8_t(((value >> 5) & 3) | carried << 2);
    ppu.w2001_emph_delay = 2;
    ppu.w2001_value = value;
}

void write_oam(uint8_t value) {
    bool busy = refresh_line() ||
                (rendering() && (ppu.scanline < 240 || ppu.scanline >= prerender_line()));
    if (busy) {
        ppu.oam_addr = uint8_t((ppu.oam_addr & 0xFC) + 4);
        return;
    }
    ppu.oam[ppu.oam_addr] = (ppu.oam_addr & 3) == 2 ? uint8_t(value & 0xE3) : value;
    ppu.oam_addr = uint8_t(ppu.oam_addr + 1);
}

void write_scroll(uint8_t value) {
    // The previous bus byte lands first; the written value follows a dot or two later.
    uint8_t d = hw.data_bus;
    ppu.w2005_delay = (!pal() && (hw.align & 3) == 2) ? 2 : 1;
    ppu.w2005_value = value;
    if (ppu.addr_latch == 0) {
        ppu.fine_x = d & 7;
        ppu.t = uint16_t((ppu.t & 0x7FE0) | d >> 3);
    } else {
        ppu.t = uint16_t((ppu.t & 0x0C1F) | (d & 0xF8) << 2 | (d & 7) << 12);
    }
}

inline int hook_increment() { return ppu.inc32 ? 32 : 1; }

void write_addr(uint8_t value) {
    if (ppu.addr_latch == 0) {
        ppu.t = uint16_t((value & 0x3F) << 8 | (ppu.t & 0xFF));
        ppu.addr_latch = 1;
        return;
    }
    ppu.t = uint16_t((ppu.t & 0x7F00) | value);
    if (content_write_hook && !hw_isolated)
        content_write_hook(6, uint16_t(ppu.t & 0x3FFF), value, hook_increment());
    ppu.w2006_value = ppu.t;
    ppu.w2006_old_v = ppu.v;
    ppu.w2006_delay = (!pal() && (hw.align & 3) == 2) ? 5 : 4;
    ppu.addr_latch = 0;
}

void write_data(uint8_t value) {
    if (content_write_hook && !hw_isolated)
        content_write_hook(7, uint16_t(ppu.v & 0x3FFF), value, hook_increment());
    ppu.write_data = value;
    run_ahead(7);
    ppu.wr_sr = 1;
    sm_rest = false;
}

}  // namespace

void ppu_detail::io_refresh(uint8_t value, uint8_t mask) {
    ppu.io_bus = value;
    uint64_t clock = ppu.io_decay_clock;
    uint64_t deadline = clock > NO_DEADLINE - IO_DECAY_DOTS ? NO_DEADLINE : clock + IO_DECAY_DOTS;
    if (mask == 0xFF) {
        // Every bit refreshed (a write): all share the one deadline.
        for (int i = 0; i < 8; ++i) ppu.io_decay_deadline[i] = deadline;
        ppu.io_decay_next = deadline > clock ? deadline : NO_DEADLINE;
        return;
    }
    uint64_t next = NO_DEADLINE;
    for (int i = 0; i < 8; ++i) {
        if (mask & (1u << i)) ppu.io_decay_deadline[i] = deadline;
        uint64_t d = ppu.io_decay_deadline[i];
        if (d > clock && d < next) next = d;
    }
    ppu.io_decay_next = next;
}

uint64_t ppu_status_read_cycle = ~0ull;

uint8_t ppu_status_peek() {
    return uint8_t(ppu.vblank << 7 | ppu.s0hit_late << 6 | ppu.overflow_late << 5 | (ppu.io_bus & 0x1F));
}

uint8_t ppu_read(uint16_t address) {
    hw_ppu_sync();
    // A status read changes nothing steady rendering depends on (its $2002
    // clear goes through the latches every steady dot runs): steady dots may
    // go on without a fresh decision.
    if ((address & 7) == 2) {
        ppu_status_read_cycle = hw.cycles;
        if (dot_kind != PATH_STEADY) dot_kind = PATH_UNDECIDED;
        const uint8_t r = read_status();
        if (dot_kind != PATH_STEADY) dot_kind = PATH_UNDECIDED;
        return r;
    }
    dot_kind = PATH_UNDECIDED;
    uint8_t r;
    switch (address & 7) {
        case 4: r = read_oam(); break;
        case 7: r = read_data(); break;
        default: r = ppu.io_bus; break;
    }
    // The run-ahead dots may have settled on a path that no longer holds.
    dot_kind = PATH_UNDECIDED;
    return r;
}

uint64_t ppu_oam_writes_behind;
uint64_t ppu_scroll_writes_behind;

namespace {

// The I/O latch takes a write made while the PPU owes `dots` dots: its decay
// clock is taken to where the owed dots would bring it, the latch refreshed
// there, and the clock set back by the dots the catch-up will count (they
// count while the latch holds a set bit) so that the catch-up ends on it.
void io_refresh_behind(uint8_t value, uint32_t dots) {
    io_decay_dots(dots);
    io_refresh(value, 0xFF);
    if (value) ppu.io_decay_clock -= dots;
}

// An OAM write (the OAM DMA's) while the PPU runs behind on a line of the
// vertical blank. The dots it owes stay on such lines (a run behind
// ends before line 241 and before the pre-render line), where no dot reads
// OAM or its address and the write lands in OAM whatever the dot (on PAL
// only before the OAM refresh lines), so the PPU may stay behind. Only the
// I/O latch needs the write's own dot.
bool write_oam_behind(uint8_t value) {
    if (ppu.scanline < 240 || ppu.scanline >= prerender_line()) return false;
    const uint32_t dots = hw_ppu_owed_dots();
    // PAL refreshes OAM from line 265 on: the owed dots and the write must
    // end a few dots before it.
    if (pal() && (ppu.scanline >= 265 || int(dots) + 4 > (265 - ppu.scanline) * 341 - ppu.dot)) return false;
    io_refresh_behind(value, dots);
    write_oam(value);
    dot_kind = PATH_UNDECIDED;
    ++ppu_oam_writes_behind;
    return true;
}

// The bits of t that copies into v read in the dots `first` to `last` past
// the PPU's place, with a dot to spare on each side: the horizontal copy
// after dot 257 of a render line reads 0x041F, the pre-render line's vertical
// copies (after dots 280-304) 0x7BE0. A span over more than a frame's worth
// of lines reads every bit.
uint16_t t_bits_read_within(uint32_t first, uint32_t last) {
    const int pre = prerender_line();
    int sl = ppu.scanline;
    unsigned from = ppu.dot + first, to = ppu.dot + last;
    for (int lines = 0; from > 340; ++lines) {
        if (lines > pre) return 0x7FFF;
        from -= 341;
        to -= 341;
        sl = sl == pre ? 0 : sl + 1;
    }
    uint16_t bits = 0;
    for (int lines = 0; lines <= pre; ++lines) {
        const unsigned end = std::min(to, 340u);
        if ((sl < 240 || sl == pre) && from <= 258 && end >= 256) bits |= 0x041F;
        if (sl == pre && from <= 306 && end >= 279) bits |= 0x7BE0;
        if (to <= 340) return bits;
        to -= 341;
        from = 0;
        sl = sl == pre ? 0 : sl + 1;
    }
    return 0x7FFF;
}

// A $2000, $2005 or first $2006 write while the PPU runs behind that
// changes nothing any owed dot reads: only t, the write toggle, the $2005
// value and the I/O latch, where no dot from the PPU's place to a few dots
// past the write reads a bit of t the write changes. Of $2000 that asks that
// every bit but the nametable select stays; of a first $2005 write that fine
// X stays through both its steps (the early bus byte's, then the value's).
// The net change lands at once (the bus byte's step is overwritten by the
// value's before any dot reads t), and the PPU may stay behind.
// An earlier write's delay still counting in the owed dots: a second $2006
// write's copies the whole of t, so t must stay; a $2005 write's flips the
// toggle, which $2005 and $2006 writes read, and lands in bits of t a $2000
// write leaves alone.
bool write_scroll_behind(unsigned reg, uint8_t value) {
    // t after the write (t_new) and while its early step holds (t_early).
    const uint16_t t = ppu.t, bus = hw.data_bus;
    uint16_t t_new, t_early;
    switch (reg) {
        case 0: {
            const uint8_t ctrl = uint8_t(ppu.nmi_enable << 7 | ppu.sprite16 << 5 | ppu.bg_table << 4 |
                                         ppu.sprite_table << 3 | ppu.inc32 << 2);
            if ((value ^ ctrl) & 0xBC) return false;
            t_new = uint16_t((t & ~0x0C00) | (value & 3) << 10);
            t_early = uint16_t((t & ~0x0C00) | (bus & 3) << 10);
            break;
        }
        case 5:
            if (ppu.w2005_delay) return false;
            if (ppu.addr_latch == 0) {
                if (((bus ^ ppu.fine_x) | (value ^ ppu.fine_x)) & 7) return false;
                t_new = uint16_t((t & 0x7FE0) | value >> 3);
                t_early = uint16_t((t & 0x7FE0) | bus >> 3);
            } else {
                t_new = uint16_t((t & 0x0C1F) | ((value * 0x1004) & 0x73E0));
                t_early = uint16_t((t & 0x0C1F) | ((bus * 0x1004) & 0x73E0));
            }
            break;
        case 6:
            if (ppu.w2005_delay || ppu.addr_latch) return false;
            t_new = t_early = uint16_t((value & 0x3F) << 8 | (t & 0xFF));
            break;
        default: return false;
    }
    const uint16_t changed = uint16_t(t ^ t_new), early = uint16_t(t ^ t_early);
    if ((changed | early) && ppu.w2006_delay) return false;
    const uint32_t dots = hw_ppu_owed_dots();
    // t_new holds from the write on, through the owed dots, the write's own
    // steps (two dots at most) and a spare; t_early only in the write's
    // steps, which lie inside that span (so only bits the whole span reads
    // need the narrower look).
    if (changed | early) {
        const uint16_t read = t_bits_read_within(0, dots + 4);
        if (changed & read) return false;
        if ((early & read) && (early & t_bits_read_within(dots > 2 ? dots - 2 : 0, dots + 4))) return false;
    }
    ppu.t = t_new;
    if (reg == 5) {
        ppu.w2005_value = value;
        ppu.addr_latch ^= 1;
    } else if (reg == 6) {
        ppu.addr_latch = 1;
    }
    io_refresh_behind(value, dots);
    dot_kind = PATH_UNDECIDED;
    ++ppu_scroll_writes_behind;
    return true;
}

// A $2005 or second $2006 write made in step (the PPU then fell behind
// again) may still count its delay in the owed dots, and a write behind
// cannot land while it does: the owed dots through the delay and the dot
// after it (the copy's flag) run now, on to the end of that dot's fetch
// group (so the next catch-up starts a whole one), and the rest stay owed.
// When the owed dots do not reach that far the write catches the PPU up as
// before.
void settle_delays_behind(unsigned reg) {
    const uint8_t delay = std::max(ppu.w2005_delay, ppu.w2006_delay);
    if (!delay || !(reg == 0 || reg == 5 || reg == 6)) return;
    const unsigned d = ppu.dot, past = d + delay + 1u;
    const unsigned end = std::max(past, std::min((past + 7u) & ~7u, 340u));
    const uint32_t steps = 2u * (end - d);
    if (steps <= hw_ppu_owed) hw_ppu_run_owed(steps);
}

}  // namespace

void ppu_write(uint16_t address, uint8_t value) {
    if (hw_ppu_lazy) {
        const unsigned reg = address & 7;
        settle_delays_behind(reg);
        if (reg == 4 ? write_oam_behind(value) : write_scroll_behind(reg, value)) return;
    }
    hw_ppu_sync();
    dot_kind = PATH_UNDECIDED;
    io_refresh(value, 0xFF);
    switch (address & 7) {
        case 0: write_ctrl(value); break;
        case 1: write_mask(value); break;
        case 2: break;
        case 3: ppu.oam_addr = value; break;
        case 4: write_oam(value); break;
        case 5: write_scroll(value); break;
        case 6: write_addr(value); break;
        default: write_data(value); break;
    }
    dot_kind = PATH_UNDECIDED;
}

bool ppu_nmi_output() { return ppu.nmi_enable && ppu.vblank; }

void ppu_power_on() {
    std::memset(&ppu, 0, sizeof ppu);
    sm_rest = false;
    dot_kind = PATH_UNDECIDED;
    ppu_status_read_cycle = ~0ull;
    ppu.io_decay_next = NO_DEADLINE;
    ppu.odd_frame = 1;
    std::memset(ppu.oam2, 0xFF, sizeof ppu.oam2);
    for (unsigned i = 0; i < 2048; ++i)
        ppu.nametable[i] = (((i >> 1) ^ (i >> 4)) & 1) ? 0x0F : 0xF0;
    std::memcpy(ppu.palette, power_on_palette, sizeof ppu.palette);
    std::memset(hw_frame_index, 0, sizeof hw_frame_index);
    std::memset(hw_frame_lines, 0, sizeof hw_frame_lines);
    std::memset(hw_frame_bg, 0, sizeof hw_frame_bg);
}

void ppu_state_reloaded() {
    // The owed steps belonged to the state that was replaced (and so did the
    // board's owed sound cycles).
    hw_ppu_lazy = 0;
    hw_ppu_owed = 0;
    hw_cart_sound_owed = 0;
    dot_kind = PATH_UNDECIDED;
    sm_rest = false;
    ppu_status_read_cycle = ~0ull;
}

uint64_t ppu_state_hash(uint64_t seed) {
    hw_ppu_sync();
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&ppu);
    uint64_t h = 0;
    for (const state_field& f : ppu_fields) {
        uint64_t n = f.size ? f.size : 1;
        for (uint64_t i = 0; i < n; ++i) h = h * 131 + base[f.offset + i];
    }
    return seed ^ (h + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

void ppu_state_dump(FILE* out) {
    hw_ppu_sync();
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&ppu);
    for (const state_field& f : ppu_fields) {
        std::fprintf(out, "ppu.%s", f.name);
        for (uint64_t i = 0; i < f.size; ++i)
            std::fprintf(out, "%s%02X", i % 32 == 0 ? " " : "", base[f.offset + i]);
        std::fputc('\n', out);
    }
}

const char* cyc_ppu_implementation() { return "LLE"; }
void cyc_mod_set_ppu_write_hook(ppu_content_hook hook) { content_write_hook = hook; }
frame_line* cyc_frame_lines() {
    hw_ppu_sync();
    return hw_frame_lines;
}
uint8_t* cyc_frame_bg_opaque() {
    hw_ppu_sync();
    return hw_frame_bg;
}
