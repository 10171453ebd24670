// Picture processor (2C02 NTSC / 2C07 PAL) modelled at half-dot resolution:
// the state record, the CPU-visible registers $2000-$2007, the dot entry points
// the master clock calls, and the frame buffers the dots fill.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "machine/state_field.h"

// The whole chip state. Save states, snapshots and the mod API copy it as raw
// bytes, so its layout is a file format: every offset is pinned below.
struct ppu_state {
    uint16_t scanline;  // 0-239 visible, 240 post-render, vblank, pre-render 261 / 311
    uint16_t dot;       // 0-340
    uint8_t odd_frame;
    uint8_t skipped_dot;  // the odd-frame skip took effect (set at dot 1, cleared at dot 2)
    uint8_t nmi_enable;   // $2000 bit 7
    uint8_t inc32;        // $2000 bit 2
    uint8_t sprite16;     // $2000 bit 5
    uint8_t sprite_table; // $2000 bit 3
    uint8_t bg_table;     // $2000 bit 4
    uint8_t greyscale;    // $2001 bit 0 as applied
    uint8_t emphasis;     // $2001 bits 5-7 as applied
    uint8_t show_bg8;
    uint8_t show_spr8;
    uint8_t show_bg;
    uint8_t show_spr;
    uint8_t eval_bg;      // show_bg as seen by fetch and evaluation
    uint8_t eval_spr;
    uint8_t instant_bg;   // show_bg copied at $2001 writes and when they apply
    uint8_t instant_spr;
    uint8_t render_count; // dots since rendering came on, saturating at 5
    uint8_t w2001_value;
    uint8_t w2001_delay;
    uint8_t w2001_emph_delay;
    uint8_t w2001_oam_delay;
    uint8_t w2001_was_rendering;
    uint8_t w2005_value;
    uint8_t w2005_delay;
    uint8_t w2006_delay;
    uint8_t copy_v;       // the $2006 copy happened this dot
    uint8_t pad0;
    uint16_t w2006_value; // t at the second $2006 write
    uint16_t w2006_old_v; // v at the second $2006 write
    uint16_t v;           // current VRAM address (15 bits)
    uint16_t t;           // temporary VRAM address
    uint8_t fine_x;
    uint8_t addr_latch;   // $2005/$2006 write toggle
    uint8_t vblank;
    uint8_t s0hit;
    uint8_t s0hit_late;   // $2002 bit 6 reads this
    uint8_t s0hit_pending1;
    uint8_t s0hit_pending2;
    uint8_t can_s0hit;
    uint8_t overflow;
    uint8_t overflow_late;  // $2002 bit 5 reads this
    uint8_t vset;
    uint8_t vset_latch1;
    uint8_t vset_latch2;
    uint8_t vblank_pending;
    uint8_t read2002;     // a $2002 read is under way: the next dot clears vblank
    uint8_t io_bus;       // the I/O latch
    uint64_t io_decay_clock;        // dots counted while io_bus is non-zero
    uint64_t io_decay_deadline[8];  // per bit: the clock value at which it clears
    uint64_t io_decay_next;         // earliest pending deadline (all ones: none)
    uint8_t read_buffer;
    uint8_t oam_addr;
    uint16_t vbus;        // PPU address/data bus
    uint8_t octal_latch;  // external latch of the low address byte
    uint8_t ale;
    uint8_t rd;
    uint8_t wr;
    uint8_t rd_sr;        // $2007 read request
    uint8_t wr_sr;        // $2007 write request
    uint8_t rl[5];        // read latch chain
    uint8_t wl[5];        // write latch chain
    uint8_t pd_rb;        // read-buffer load strobe
    uint8_t rd_ale;
    uint8_t wr_ale;
    uint8_t db_par;       // data-bus-to-VRAM write strobe
    uint8_t tstep_latch;  // v steps after a write
    uint8_t blnk_latch;
    uint8_t pal_enable;
    uint8_t write_data;
    uint16_t par_chr;     // pattern address register
    uint8_t fetch_data;
    uint8_t commit;       // 1 tile, 2 attribute, 4 low plane, 8 high plane
    uint8_t lo_plane;
    uint8_t hi_plane;
    uint8_t attribute;
    uint8_t attr_latch;
    uint16_t bg_lo;
    uint16_t bg_hi;
    uint16_t attr_lo;
    uint16_t attr_hi;
    uint8_t oam2[32];     // secondary OAM
    uint8_t oam2_addr;
    uint8_t oam2_full;
    uint8_t oam2_reset;
    uint8_t eval_tick;
    uint8_t eval_wrapped;
    uint8_t eval_nine;
    uint8_t eval_odd_corrupt;
    uint8_t pad1;
    uint16_t sprite_row;
    uint8_t oam_buffer_in;
    uint8_t oam_buffer;
    uint8_t oam_latch;
    uint8_t spr_lo[8];
    uint8_t spr_hi[8];
    uint8_t spr_attr[8];
    uint8_t spr_x[8];
    uint8_t load_tile;
    uint8_t load_attr;
    uint8_t next_has_s0;
    uint8_t cur_has_s0;
    uint8_t oamc_disabled;
    uint8_t oamc_disabled_now;
    uint8_t oamc_pending;
    uint8_t oamc_index;
    uint8_t oamc_reenabled;
    uint8_t palc_disabled;
    uint8_t palc_v_left;
    uint8_t color[4];        // output colour pipeline, stage 0 newest
    uint8_t oam[256];        // primary OAM
    uint8_t palette[32];     // palette RAM (6-bit entries)
    uint8_t nametable[4096]; // console nametable RAM plus four-screen RAM
};

static_assert(sizeof(ppu_state) == 4656, "ppu_state is a file format");
#define PPU_AT(f, o) static_assert(offsetof(ppu_state, f) == (o), "ppu_state." #f)
PPU_AT(scanline, 0x00); PPU_AT(dot, 0x02); PPU_AT(odd_frame, 0x04); PPU_AT(skipped_dot, 0x05);
PPU_AT(nmi_enable, 0x06); PPU_AT(inc32, 0x07); PPU_AT(sprite16, 0x08); PPU_AT(sprite_table, 0x09);
PPU_AT(bg_table, 0x0A); PPU_AT(greyscale, 0x0B); PPU_AT(emphasis, 0x0C); PPU_AT(show_bg8, 0x0D);
PPU_AT(show_spr8, 0x0E); PPU_AT(show_bg, 0x0F); PPU_AT(show_spr, 0x10); PPU_AT(eval_bg, 0x11);
PPU_AT(eval_spr, 0x12); PPU_AT(instant_bg, 0x13); PPU_AT(instant_spr, 0x14);
PPU_AT(render_count, 0x15); PPU_AT(w2001_value, 0x16); PPU_AT(w2001_delay, 0x17);
PPU_AT(w2001_emph_delay, 0x18); PPU_AT(w2001_oam_delay, 0x19); PPU_AT(w2001_was_rendering, 0x1A);
PPU_AT(w2005_value, 0x1B); PPU_AT(w2005_delay, 0x1C); PPU_AT(w2006_delay, 0x1D);
PPU_AT(copy_v, 0x1E); PPU_AT(pad0, 0x1F); PPU_AT(w2006_value, 0x20); PPU_AT(w2006_old_v, 0x22);
PPU_AT(v, 0x24); PPU_AT(t, 0x26); PPU_AT(fine_x, 0x28); PPU_AT(addr_latch, 0x29);
PPU_AT(vblank, 0x2A); PPU_AT(s0hit, 0x2B); PPU_AT(s0hit_late, 0x2C); PPU_AT(s0hit_pending1, 0x2D);
PPU_AT(s0hit_pending2, 0x2E); PPU_AT(can_s0hit, 0x2F); PPU_AT(overflow, 0x30);
PPU_AT(overflow_late, 0x31); PPU_AT(vset, 0x32); PPU_AT(vset_latch1, 0x33);
PPU_AT(vset_latch2, 0x34); PPU_AT(vblank_pending, 0x35); PPU_AT(read2002, 0x36);
PPU_AT(io_bus, 0x37); PPU_AT(io_decay_clock, 0x38); PPU_AT(io_decay_deadline, 0x40);
PPU_AT(io_decay_next, 0x80); PPU_AT(read_buffer, 0x88); PPU_AT(oam_addr, 0x89);
PPU_AT(vbus, 0x8A); PPU_AT(octal_latch, 0x8C); PPU_AT(ale, 0x8D); PPU_AT(rd, 0x8E);
PPU_AT(wr, 0x8F); PPU_AT(rd_sr, 0x90); PPU_AT(wr_sr, 0x91); PPU_AT(rl, 0x92); PPU_AT(wl, 0x97);
PPU_AT(pd_rb, 0x9C); PPU_AT(rd_ale, 0x9D); PPU_AT(wr_ale, 0x9E); PPU_AT(db_par, 0x9F);
PPU_AT(tstep_latch, 0xA0); PPU_AT(blnk_latch, 0xA1); PPU_AT(pal_enable, 0xA2);
PPU_AT(write_data, 0xA3); PPU_AT(par_chr, 0xA4); PPU_AT(fetch_data, 0xA6); PPU_AT(commit, 0xA7);
PPU_AT(lo_plane, 0xA8); PPU_AT(hi_plane, 0xA9); PPU_AT(attribute, 0xAA); PPU_AT(attr_latch, 0xAB);
PPU_AT(bg_lo, 0xAC); PPU_AT(bg_hi, 0xAE); PPU_AT(attr_lo, 0xB0); PPU_AT(attr_hi, 0xB2);
PPU_AT(oam2, 0xB4); PPU_AT(oam2_addr, 0xD4); PPU_AT(oam2_full, 0xD5); PPU_AT(oam2_reset, 0xD6);
PPU_AT(eval_tick, 0xD7); PPU_AT(eval_wrapped, 0xD8); PPU_AT(eval_nine, 0xD9);
PPU_AT(eval_odd_corrupt, 0xDA); PPU_AT(pad1, 0xDB); PPU_AT(sprite_row, 0xDC);
PPU_AT(oam_buffer_in, 0xDE); PPU_AT(oam_buffer, 0xDF); PPU_AT(oam_latch, 0xE0);
PPU_AT(spr_lo, 0xE1); PPU_AT(spr_hi, 0xE9); PPU_AT(spr_attr, 0xF1); PPU_AT(spr_x, 0xF9);
PPU_AT(load_tile, 0x101); PPU_AT(load_attr, 0x102); PPU_AT(next_has_s0, 0x103);
PPU_AT(cur_has_s0, 0x104); PPU_AT(oamc_disabled, 0x105); PPU_AT(oamc_disabled_now, 0x106);
PPU_AT(oamc_pending, 0x107); PPU_AT(oamc_index, 0x108); PPU_AT(oamc_reenabled, 0x109);
PPU_AT(palc_disabled, 0x10A); PPU_AT(palc_v_left, 0x10B); PPU_AT(color, 0x10C);
PPU_AT(oam, 0x110); PPU_AT(palette, 0x210); PPU_AT(nametable, 0x230);
#undef PPU_AT

extern ppu_state ppu;

// The named fields of ppu_state in layout order (pads, io_decay_next and the
// three memories excluded); they drive the state hash and the text dump.
constexpr int PPU_FIELD_COUNT = 109;
extern const state_field ppu_fields[PPU_FIELD_COUNT];

// One row of hw_frame_lines, taken at dot 1 of each visible line.
struct frame_line {
    uint16_t v;
    uint8_t fine_x;
    uint8_t ctrl;  // bit 3 sprite table, bit 4 background table, bit 5 8x16 sprites
    uint8_t mask;  // bit 0 greyscale, 1 show_bg8, 2 show_spr8, 3 show_bg, 4 show_spr, 5-7 emphasis
    uint8_t pad;
};
static_assert(sizeof(frame_line) == 6);

constexpr int PPU_WIDTH = 256;
constexpr int PPU_HEIGHT = 240;
// 9-bit colour indices: bits 0-5 PPU colour, bits 6-8 emphasis (red, green,
// blue; PAL emphasis is stored in this order too).
extern uint16_t hw_frame_index[PPU_WIDTH * PPU_HEIGHT];
// 1 where the background pixel was opaque.
extern uint8_t hw_frame_bg[PPU_WIDTH * PPU_HEIGHT];
extern frame_line hw_frame_lines[PPU_HEIGHT];

// The background-capture hook: while cyc_background_enabled is set the PPU
// runs the background-only colour pipeline (stage 0 newest, stage 3 output)
// and hands every output pixel to hw_background_output (pixel index y * 256 +
// x, the pixel's emphasis bits, greyscale). The capture in extensions/
// installs the output function and sets the flag.
extern uint8_t cyc_background_enabled;
extern uint8_t cyc_background_pipe[4];
extern void (*hw_background_output)(int index, uint8_t emphasis, uint8_t greyscale);

// The mod hook on VRAM-address writes: (register 6 or 7, 14-bit address,
// written value, increment 1 or 32); its result is ignored.
using ppu_content_hook = uint64_t (*)(int reg, uint16_t address, uint8_t value, int increment);

void ppu_power_on();
void ppu_dot();
void ppu_half_dot();
// Runs n PPU steps, dots and half-dots taking turns, the first a dot when
// dot_first is set: the steps a clock that ran ahead owes.
void ppu_run_steps(uint32_t n, bool dot_first);
// Dots from now during which nothing outside the PPU can see it change: no
// light gun, background capture or board watches its bus, and no
// vertical-blank edge, frame end or observed line comes nearer (0 when one
// watches or an edge is already on its way).
uint32_t ppu_quiet_dots();
uint8_t ppu_read(uint16_t address);
// What a $2002 read would return now, without its effects (the PPU must be
// up to date), and the CPU cycle of the last $2002 read.
uint8_t ppu_status_peek();
extern uint64_t ppu_status_read_cycle;
// OAM writes made while the PPU ran behind (the OAM DMA's in the vertical
// blank), counted for the tests that compare them with the in-step way.
extern uint64_t ppu_oam_writes_behind;
// $2000, $2005 and $2006 writes that found the PPU behind and left it there.
extern uint64_t ppu_scroll_writes_behind;
// Dots sent down the idle or steady path: each decision for one of them, and
// each steady dot or run through a scroll write's delay.
extern uint64_t ppu_short_paths;
void ppu_write(uint16_t address, uint8_t value);
// NMI output level: nmi_enable and vblank both set.
bool ppu_nmi_output();
// Drops the cached path decisions after ppu was replaced as a whole.
void ppu_state_reloaded();
uint64_t ppu_state_hash(uint64_t seed);
void ppu_state_dump(FILE* out);
const char* cyc_ppu_implementation();
void cyc_mod_set_ppu_write_hook(ppu_content_hook hook);
frame_line* cyc_frame_lines();
uint8_t* cyc_frame_bg_opaque();
