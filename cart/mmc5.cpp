// MMC5 (board 5): four PRG modes with ROM or RAM per 8 KB window, twelve CHR
// bank registers in two sets, 1 KB of ExRAM (nametable, extended attributes
// or plain RAM), nametable fill mode, a vertical split screen, a scanline IRQ
// driven by watching the PPU's own fetches, a CPU-cycle timer IRQ, an 8x8
// multiplier and two general-purpose pins. The chip sees every CPU write, so
// it follows PPUCTRL and PPUMASK itself.
//
// Frame tracking: the PPU fetches the same nametable address three times in
// a row only at the end of a scanline, so three repeats mark a line
// boundary; fetches are counted within the line to tell background tiles
// (fetch < 128 or >= 160) from sprite patterns.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "cart/sound_boards.h"
#include "machine/bus.h"
#include "machine/ppu.h"

namespace {

mmc5_state& m5() { return hw_cart.mmc5; }

bool rendering(uint8_t mask) { return (mask & 0x18) != 0; }

// The fetch trace switch, read once per process (at start-up, so the fetch
// paths test a plain flag).
const bool s_trace_on = [] {
    const char* v = std::getenv("CYC_MMC5_TRACE");
    return v && *v && *v != '0';
}();
inline bool trace_on() { return s_trace_on; }

// Leaving the frame (rendering off for long enough, a new enable, the NMI
// vector read, or the line after 239).
void frame_end() {
    mmc5_state& m = m5();
    m.repeats = 0;
    m.irq_pending = 0;
    m.in_frame = 0;
    m.line = 0;
    m.last_addr = 0xFFFF;
    m.split_y = m.split_scroll;
}

constexpr uint32_t NO_RAM = 0xFFFFFFFF;

// The RAM window rule: the byte offset in `wram` of the 8 KB RAM page that
// register value r selects, or NO_RAM (open bus).
uint32_t ram_window(uint8_t r) {
    const cart_state& c = hw_cart;
    const uint32_t size = c.wram_size;
    if (size == 0) return NO_RAM;
    const uint32_t ram = c.header.prg_ram, nvram = c.header.prg_nvram;
    if (ram && nvram) {  // two chips: bit 2 picks the plain RAM chip
        const uint32_t b = (r & 3u) * 8192;
        return (r & 4) ? b % ram : ram + (b % nvram);
    }
    switch (size) {
    case 32768: return (r & 4) ? NO_RAM : (r & 3u) * 8192;
    case 16384: return (r & 4u) * 2048;
    case 8192: return (r & 4) ? NO_RAM : 0;
    default: return ((r & 15u) * 8192) % size;
    }
}

// One 8 KB window of $8000-$DFFF: ROM when bit 7 of r is set (or `rom`),
// else the RAM window rule.
void map_window(uint32_t slot, uint8_t r, bool rom) {
    if (rom || (r & 0x80)) {
        board_map_prg8(slot, r & 0x7F);
        return;
    }
    const uint32_t off = ram_window(r);
    for (uint32_t i = 0; i < 2; ++i)
        hw_cart.prg_off[slot * 2 + i] = off == NO_RAM ? CART_PRG_OPEN_BUS : (CART_PRG_RAM | (off + i * 4096));
}

bool ram_writable() {
    const mmc5_state& m = m5();
    return m.ram_protect[0] == 2 && m.ram_protect[1] == 1;
}

// The PPU running behind the clock (see machine/clock.cpp). Its read strobes
// reset the idle count that the CPU cycles count up, so while it is behind
// the CPU cycles leave the count alone, and the PPU hands the board the CPU
// cycle of each read dot when it catches up: `clocked_to` is the last cycle
// whose count has been taken. In a batch of rendering dots every other dot
// reads, so every read there is a new strobe (`fresh_strobes`) and no cycle
// between two reads can reach the idle limit.
struct catch_up_state {
    bool active;
    bool fresh_strobes;
    uint64_t clocked_to;
};
catch_up_state behind;

// One CPU cycle of the idle count: three cycles without a PPU read strobe
// mean the PPU stopped rendering.
void idle_clock() {
    mmc5_state& m = m5();
    if (m.idle_cycles < 3 && ++m.idle_cycles == 3) {
        m.split_active = 0;
        m.bg_fetch = 0;
        m.repeats = 0;
        m.in_frame = 0;
        m.last_addr = 0xFFFF;
        m.split_y = m.split_scroll;
    }
}

// The idle count of the CPU cycles after `clocked_to` up to `cycle`.
void idle_clocks_to(uint64_t cycle) {
    if (cycle <= behind.clocked_to) return;
    uint64_t n = cycle - behind.clocked_to;
    behind.clocked_to = cycle;
    mmc5_state& m = m5();
    if (m.idle_cycles >= 3) return;
    if (m.idle_cycles + n >= 3) {
        m.idle_cycles = 2;
        idle_clock();
    } else {
        m.idle_cycles = uint8_t(m.idle_cycles + n);
    }
}

// Fetch tracking of a read that counts (a new strobe), the trace line aside.
inline __attribute__((always_inline)) void track_core(uint16_t address) {
    mmc5_state& m = m5();
    m.fetch_seen = 1;
    const bool boundary = m.repeats == 3;
    bool next = false;
    if (boundary) {
        if (m.in_frame) {
            const uint8_t old = m.line;
            m.line = uint8_t(old + 1);
            if (old == 239) frame_end();
            else if (m.line == m.irq_line && m.irq_line != 0) m.irq_pending = 1;
            m.split_y = m.split_y == 239 ? 0 : uint8_t(m.split_y + 1);
            next = old != 239;
        } else {
            m.line = 0;
            m.irq_pending = 0;
            m.in_frame = 1;
            m.split_y = m.split_scroll;
            next = true;
        }
        m.fetch = 1;
        m.repeats = 0;
    } else if (m.in_frame) {
        m.fetch++;
        next = true;
    }

    if (address < 0x2000 || address > 0x2FFF) m.repeats = 0;
    else m.repeats = address == m.last_addr ? uint8_t(m.repeats + 1) : 1;
    m.last_addr = address;
    if (m.repeats == 3) m.fetch = 0;

    m.bg_fetch = (m.fetch < 128 || m.fetch >= 160) && rendering(m.ppu_mask) && (next || m.repeats == 3);

    if (address >= 0x2000 && (address & 0x3FF) < 960 && m.bg_fetch) {
        const unsigned column = m.fetch >= 128 ? ((m.fetch + 96u) & 0xFF) / 4 : (m.fetch / 4u + 2) & 31;
        m.ex_attr = hw_cart.exram[address & 0x3FF];
        const bool left = column < (m.split_ctrl & 31u);
        m.split_active = (m.split_ctrl & 0x80) && m.exram_mode < 2 && (left != bool(m.split_ctrl & 0x40));
        // The row of the next line for the prefetched tiles; y stays 8 bits
        // so the row stays inside ExRAM.
        uint8_t y = m.split_y;
        if (m.fetch >= 160 || (boundary && next)) y = m.split_y == 239 ? 0 : uint8_t(m.split_y + 1);
        const unsigned row = y >> 3;
        m.split_index = uint16_t(column | (row << 5));
        m.split_tile = hw_cart.exram[(row * 32 + column) & 0x3FF];
    }
}

// Fetch tracking, once per PPU read strobe that reaches a pattern or
// nametable read.
inline __attribute__((always_inline)) void track_fetch(uint16_t address) {
    mmc5_state& m = m5();
    if (m.fetch_seen && !behind.fresh_strobes) return;
    if (trace_on())
        std::fprintf(stderr, "M5 %04x fetch=%u line=%u frame=%u repeats=%u split=%u y=%u nt=%u\n", address,
                     m.fetch, m.line, m.in_frame, m.repeats, m.split_active, m.split_y, m.split_index);
    track_core(address);
}

// Whether the reads of a batch may take the short ways below: every read is a
// new strobe and no trace line is wanted.
inline bool fresh_untraced() { return behind.fresh_strobes && !trace_on(); }

// Whether a read at fetch count f inside the frame is a background fetch
// (the sprite patterns are fetches 128-159), given rendering is on.
inline bool bg_count(uint8_t f) { return f < 128 || f >= 160; }

// Console nametable RAM, 1 KB page 0 or 1.
uint8_t& ciram(unsigned page, uint16_t address) { return ppu.nametable[(page & 1) * 0x400 + (address & 0x3FF)]; }

// The CHR byte offset of a pattern address: the split or extended-attribute
// page of a background fetch, else set A or B (bg: the read is a background
// fetch; live: inside the frame with rendering on).
inline __attribute__((always_inline)) uint32_t chr_offset(uint16_t address, bool bg, bool live) {
    const cart_state& c = hw_cart;
    const mmc5_state& m = c.mmc5;
    const uint32_t p = (address >> 10) & 7;
    uint32_t page;
    if (bg && m.split_active) {
        page = m.split_bank * 4u + (p & 3);
    } else if (bg && m.exram_mode == 1) {
        page = (uint32_t(m.chr_upper) << 8) | ((m.ex_attr & 0x3Fu) << 2) | (p & 3);
    } else {
        const uint32_t mask = ~0u << (3 - m.chr_mode);
        const bool set_b = (m.ppu_ctrl & 0x20) && ((live && bg) || (!live && m.chr_last_b));
        const uint32_t index = set_b ? 8 + ((p | ~mask) & 3) : ((p | ~mask) & 7);
        page = (m.chr_bank[index] & mask) | (p & ~mask);
    }
    uint32_t off = ((page & (c.chr_pages - 1)) << 10) | (address & 0x3FF);
    if (c.chr_is_ram && c.chr_size) off %= c.chr_size;
    return off;
}

inline uint32_t chr_index(uint16_t address) {
    const mmc5_state& m = m5();
    return chr_offset(address, m.bg_fetch, m.in_frame && rendering(m.ppu_mask));
}

// A nametable read with the strobe: split tile or attribute, extended
// attribute, or the quadrant's source.
inline __attribute__((always_inline)) uint8_t nt_data(uint16_t address) {
    const mmc5_state& m = m5();
    const uint16_t offset = address & 0x3FF;
    const bool attribute = offset >= 960;
    if (m.bg_fetch && m.split_active) {
        if (attribute) {
            const unsigned column = m.split_index & 31, row = (m.split_index >> 5) & 31;
            const uint8_t a = hw_cart.exram[960 + (row >> 2) * 8 + (column >> 2)];
            return uint8_t(((a >> ((column & 2) | ((row & 2) * 2))) & 3) * 0x55);
        }
        return m.split_tile;
    }
    if (m.bg_fetch && m.exram_mode == 1 && attribute) return uint8_t((m.ex_attr >> 6) * 0x55);
    switch ((m.nt_mapping >> (((address >> 10) & 3) * 2)) & 3) {
    case 0: return ciram(0, address);
    case 1: return ciram(1, address);
    case 2: return m.exram_mode <= 1 ? hw_cart.exram[offset] : 0;
    default: return attribute ? uint8_t(m.fill_attr * 0x55) : m.fill_tile;
    }
}

inline __attribute__((always_inline)) uint8_t nt_fetch(uint16_t address) {
    track_fetch(address);
    return nt_data(address);
}

// The low and high pattern planes of a batch's fetch inside the frame where
// the last read left no line boundary due (fewer than three equal nametable
// reads): each read counts one fetch and clears the repeats, and a pattern
// address never touches the split or extended-attribute latches, so only
// the two reads' background flags differ.
inline __attribute__((always_inline)) void pattern_pair_counted(uint16_t pattern, uint8_t out[2]) {
    mmc5_state& m = m5();
    const bool on = rendering(m.ppu_mask);
    const uint8_t f1 = uint8_t(m.fetch + 1), f2 = uint8_t(m.fetch + 2);
    const bool bg1 = on && bg_count(f1), bg2 = on && bg_count(f2);
    const uint16_t high = uint16_t(pattern | 8);
    m.fetch_seen = 1;
    m.fetch = f2;
    m.repeats = 0;
    m.last_addr = high;
    m.bg_fetch = bg2;
    const uint8_t* chr = hw_cart.chr_data;
    if (!chr) {
        out[0] = out[1] = 0;
        return;
    }
    const uint32_t lo_off = chr_offset(pattern, bg1, on);
    out[0] = chr[lo_off];
    out[1] = chr[bg1 == bg2 && !(hw_cart.chr_is_ram && hw_cart.chr_size) ? lo_off | 8 : chr_offset(high, bg2, on)];
}

inline bool pattern_pair_counts(uint16_t pattern) {
    const mmc5_state& m = m5();
    return fresh_untraced() && m.in_frame && m.repeats != 3 && pattern < 0x2000;
}

// What a background fetch group reads through, looked up once while the PPU
// catches up: nothing the CPU sets (the mappings, the modes, the banks, the
// split, PPUCTRL) can change before it has caught up, so the view taken at
// the first group holds for the rest of the catch-up. Any CPU write to the
// board and every new catch-up drop it. Only the contents of the nametables
// and ExRAM may change meanwhile (the PPU's own writes): they are read at
// each group.
struct group_view {
    bool valid;
    bool plain;          // CHR present and read straight (no CHR RAM wrap)
    bool ex_attributes;  // ExRAM mode 1: extended attributes
    uint32_t split_columns;  // bit c: the split covers tile column c
    const uint8_t* source[4];  // tile and attribute bytes of each quadrant
    uint32_t chr_base[8];      // byte offsets of the background's CHR pages
    uint32_t sprite_base[8];   // and of the sprites' (set A) inside the frame
    uint32_t page_mask;        // of the CHR pages
    uint32_t ex_upper;         // the upper CHR bits over an extended attribute
    uint32_t split_page;       // the split's first CHR page
};
group_view s_view;

// Whether the reads of a batch may go through the view: every read is a new
// strobe, no trace line is wanted, the view is taken and CHR reads straight.
bool s_view_reads;

inline void view_reads_now() {
    s_view_reads = behind.fresh_strobes && !trace_on() && s_view.valid && s_view.plain;
}

// A quadrant that reads as zeros (ExRAM as a nametable in modes 2 and 3).
const uint8_t zero_page[1024] = {};
// A quadrant in fill mode: the fill tile before the attributes, the fill
// attribute in all four fields after.
uint8_t fill_page[1024];

inline void drop_group_view() {
    s_view.valid = false;
    s_view_reads = false;
}

__attribute__((noinline)) void take_group_view() {
    const cart_state& c = hw_cart;
    const mmc5_state& m = c.mmc5;
    group_view& g = s_view;
    g.plain = c.chr_data && !(c.chr_is_ram && c.chr_size);
    g.ex_attributes = m.exram_mode == 1;
    const uint32_t left = (1u << (m.split_ctrl & 31u)) - 1;
    g.split_columns = (m.split_ctrl & 0x80) && m.exram_mode < 2 ? ((m.split_ctrl & 0x40) ? ~left : left) : 0;
    bool fill = false;
    for (unsigned q = 0; q < 4; ++q) {
        switch ((m.nt_mapping >> (q * 2)) & 3) {
        case 0: g.source[q] = &ppu.nametable[0]; break;
        case 1: g.source[q] = &ppu.nametable[0x400]; break;
        case 2: g.source[q] = m.exram_mode <= 1 ? c.exram : zero_page; break;
        default:
            g.source[q] = fill_page;
            fill = true;
            break;
        }
    }
    if (fill) {
        std::memset(fill_page, m.fill_tile, 960);
        std::memset(fill_page + 960, m.fill_attr * 0x55, 64);
    }
    g.page_mask = c.chr_pages - 1;
    const uint32_t mask = ~0u << (3 - m.chr_mode);
    for (uint32_t p = 0; p < 8; ++p) {
        const uint32_t index = (m.ppu_ctrl & 0x20) ? 8 + ((p | ~mask) & 3) : ((p | ~mask) & 7);
        g.chr_base[p] = (((m.chr_bank[index] & mask) | (p & ~mask)) & g.page_mask) << 10;
        g.sprite_base[p] = (((m.chr_bank[(p | ~mask) & 7] & mask) | (p & ~mask)) & g.page_mask) << 10;
    }
    g.ex_upper = uint32_t(m.chr_upper) << 8;
    g.split_page = m.split_bank * 4u;
    g.valid = true;
    view_reads_now();
}

// A nametable read of a batch inside the frame that is no background fetch
// (the two reads of a sprite fetch group) and leaves no line boundary due,
// through the view; false (nothing changed) otherwise.
inline bool nt_fetch_quiet(uint16_t address, uint8_t& out) {
    mmc5_state& m = m5();
    if (!m.in_frame || m.repeats == 3 || (address & 0xF000) != 0x2000) return false;
    const uint8_t repeats = address == m.last_addr ? uint8_t(m.repeats + 1) : 1;
    const uint8_t f = uint8_t(m.fetch + 1);
    if (repeats == 3 || (rendering(m.ppu_mask) && bg_count(f))) return false;
    m.fetch_seen = 1;
    m.fetch = f;
    m.repeats = repeats;
    m.last_addr = address;
    m.bg_fetch = 0;
    out = s_view.source[(address >> 10) & 3][address & 0x3FF];
    return true;
}

// The pattern pair of a sprite of a batch inside the frame with rendering on
// (two fetches past the background's, set A), through the view; false
// (nothing changed) otherwise.
inline bool sprite_pair_quiet(uint16_t pattern, uint8_t out[2]) {
    mmc5_state& m = m5();
    if (!m.in_frame || m.repeats == 3 || pattern >= 0x2000 || !rendering(m.ppu_mask)) return false;
    const uint8_t f1 = uint8_t(m.fetch + 1), f2 = uint8_t(m.fetch + 2);
    if (bg_count(f1) || bg_count(f2)) return false;
    const uint16_t high = uint16_t(pattern | 8);
    const uint8_t* page = hw_cart.chr_data + s_view.sprite_base[(pattern >> 10) & 7];
    out[0] = page[pattern & 0x3FF];
    out[1] = page[high & 0x3FF];
    m.fetch_seen = 1;
    m.fetch = f2;
    m.repeats = 0;
    m.last_addr = high;
    m.bg_fetch = 0;
    return true;
}

}  // namespace

void mmc5_reset() {
    mmc5_state& m = m5();
    drop_group_view();
    m = mmc5_state{};
    hw_cart_sound_owed = 0;
    m.prg_mode = 3;
    m.exram_mode = 3;
    m.ram_protect[0] = 1;
    m.ram_protect[1] = 2;
    m.prg_bank[0] = 0x80;
    m.prg_bank[1] = 0x81;
    m.prg_bank[2] = 0x82;
    m.prg_bank[3] = 0xFF;
    m.pin_dir = 0xC0;
    m.pcm_value = 0xFF;
    m.last_addr = 0xFFFF;
    mmc5_prg_apply();
    for (uint32_t i = 0; i < 8; ++i) hw_cart.chr_off[i] = (i & (hw_cart.chr_pages - 1)) << 10;
}

void mmc5_prg_apply() {
    const mmc5_state& m = m5();
    const uint8_t* r = m.prg_bank;  // R4-R7 = $5114-$5117
    switch (m.prg_mode & 3) {
    case 0: {
        const uint8_t b = r[3] & 0x7C;
        for (uint32_t s = 0; s < 4; ++s) board_map_prg8(s, b + s);
        break;
    }
    case 1:
        map_window(0, r[1] & 0xFE, false);
        map_window(1, r[1] | 1, false);
        board_map_prg8(2, (r[3] & 0x7E));
        board_map_prg8(3, (r[3] & 0x7F) | 1);
        break;
    case 2:
        map_window(0, r[1] & 0xFE, false);
        map_window(1, r[1] | 1, false);
        map_window(2, r[2], false);
        board_map_prg8(3, r[3] & 0x7F);
        break;
    default:
        map_window(0, r[0], false);
        map_window(1, r[1], false);
        map_window(2, r[2], false);
        board_map_prg8(3, r[3] & 0x7F);
        break;
    }
}

void mmc5_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    mmc5_state& m = m5();
    drop_group_view();
    if (address < 0x4020) {
        if (address == 0x2000) {
            m.ppu_ctrl = value;
        } else if (address == 0x2001) {
            if (rendering(value) && !rendering(m.ppu_mask)) frame_end();
            m.ppu_mask = value;
            if (!rendering(value)) {
                m.bg_fetch = 0;
                m.split_active = 0;
            }
        }
        return;
    }
    if (address >= 0x8000) {
        if (address >= 0xE000 || !ram_writable()) return;
        const uint32_t w = c.prg_off[(address >> 12) & 7];
        if ((w & CART_PRG_RAM) && !(w & CART_PRG_OPEN_BUS)) c.wram[((w & 0x1FFFF) | (address & 0xFFF)) & 0x1FFFF] = value;
        return;
    }
    if (address >= 0x6000) {
        if (!ram_writable()) return;
        const uint32_t off = ram_window(m.prg_ram_bank);
        if (off != NO_RAM) c.wram[(off | (address & 0x1FFF)) & 0x1FFFF] = value;
        return;
    }
    if (address >= 0x5C00) {
        if (m.exram_mode <= 1) c.exram[address & 0x3FF] = m.in_frame ? value : 0;
        else if (m.exram_mode == 2) c.exram[address & 0x3FF] = value;
        return;
    }
    switch (address) {
    case 0x5000: case 0x5001: case 0x5002: case 0x5003: case 0x5004: case 0x5005: case 0x5006:
    case 0x5007: case 0x5010: case 0x5011: case 0x5015:
        mmc5_audio_write(address, value);
        break;
    case 0x5100: m.prg_mode = value & 3; mmc5_prg_apply(); break;
    case 0x5101: m.chr_mode = value & 3; break;
    case 0x5102: m.ram_protect[0] = value & 3; break;
    case 0x5103: m.ram_protect[1] = value & 3; break;
    case 0x5104: m.exram_mode = value & 3; break;
    case 0x5105: m.nt_mapping = value; break;
    case 0x5106: m.fill_tile = value; break;
    case 0x5107: m.fill_attr = value & 3; break;
    case 0x5113: m.prg_ram_bank = value; mmc5_prg_apply(); break;
    case 0x5114: case 0x5115: case 0x5116: case 0x5117:
        m.prg_bank[address - 0x5114] = value;
        mmc5_prg_apply();
        break;
    case 0x5130: m.chr_upper = value & 3; break;
    case 0x5200: m.split_ctrl = value; break;
    case 0x5201:
        m.split_scroll = value;
        if (!m.in_frame) m.split_y = value;
        break;
    case 0x5202: m.split_bank = value; break;
    case 0x5203: m.irq_line = value; break;
    case 0x5204: m.irq_enable = value >> 7; break;
    case 0x5205: m.mul_a = value; break;
    case 0x5206: m.mul_b = value; break;
    case 0x5207: m.pin_dir = value; break;
    case 0x5208: m.pin_out = value; break;
    case 0x5209:
        m.timer = uint16_t((m.timer & 0xFF00) | value);
        m.timer_running = m.timer != 0;
        m.timer_stamp = hw.cycles + 1;
        break;
    case 0x520A:
        m.timer = uint16_t((m.timer & 0x00FF) | (value << 8));
        m.timer_stamp = hw.cycles + 1;
        break;
    default:
        if (address >= 0x5120 && address <= 0x512B) {
            // Stored as a 1 KB page number with the CHR mode in force now.
            const uint32_t wide = (uint32_t(m.chr_upper) << 8) | value;
            m.chr_bank[address - 0x5120] = uint16_t((value & 1u) | ((wide << (3 - m.chr_mode)) & 0x3FF));
            m.chr_last_b = address >= 0x5128;
        }
        break;
    }
}

bool mmc5_read(uint16_t address, uint8_t* value) {
    cart_state& c = hw_cart;
    mmc5_state& m = m5();
    if (address >= 0x6000) {
        const uint32_t off = ram_window(m.prg_ram_bank);
        if (off == NO_RAM) return false;
        *value = c.wram[(off | (address & 0x1FFF)) & 0x1FFFF];
        return true;
    }
    if (address >= 0x5C00) {
        if (m.exram_mode < 2) return false;
        *value = c.exram[address & 0x3FF];
        return true;
    }
    switch (address) {
    case 0x5010:
    case 0x5015: *value = mmc5_audio_read(address); return true;
    case 0x5204:
        *value = uint8_t((m.irq_pending << 7) | (m.in_frame << 6));
        m.irq_pending = 0;
        return true;
    case 0x5205: *value = uint8_t(m.mul_a * m.mul_b); return true;
    case 0x5206: *value = uint8_t((m.mul_a * m.mul_b) >> 8); return true;
    case 0x5208: *value = uint8_t((*value & 0x3F) | (m.pin_out & ~m.pin_dir & 0xC0)); return true;
    case 0x5209:
        *value = uint8_t(m.timer_irq << 7);
        m.timer_irq = 0;
        return true;
    default: return false;
    }
}

void mmc5_read_snoop(uint16_t address, uint8_t value) {
    if (address == 0xFFFA || address == 0xFFFB) {  // the NMI vector: vertical blank
        // The frame end changes what the PPU's fetches see: its dots up to
        // now come first.
        hw_ppu_sync();
        frame_end();
    }
    mmc5_audio_snoop(address, value);
}

void mmc5_cpu_clock() {
    mmc5_state& m = m5();
    if (m.timer_running && hw.cycles != m.timer_stamp) {
        if (--m.timer == 0) {
            m.timer_running = 0;
            m.timer_irq = 1;
        }
    }
    // Three CPU cycles without a PPU read strobe: the PPU stopped rendering.
    // Behind the clock the PPU's strobes of this cycle have not come yet: the
    // count is taken when it catches up, and the sound's cycles are settled
    // then too.
    if (hw_ppu_lazy) {
        ++hw_cart_sound_owed;
        return;
    }
    idle_clock();
    mmc5_audio_step();
}

bool mmc5_irq() { return mmc5_irq_output(); }

void mmc5_ppu_rd(uint8_t active) {
    if (active) {
        // Catching up, hw.cycles is the cycle of this dot.
        if (behind.active) idle_clocks_to(hw.cycles);
        m5().idle_cycles = 0;
    } else {
        m5().fetch_seen = 0;
    }
}

// Batches and runs behind the clock hand the detector its reads afterwards,
// unless the fetch trace wants them as they come.
bool mmc5_rd_timed() { return !trace_on(); }

void mmc5_catch_up_begin() {
    drop_group_view();
    behind.active = true;
    behind.fresh_strobes = false;
    behind.clocked_to = hw_ppu_run_cycle;
}

// A batch of rendering dots: every dot before it was a rendering dot as well
// (the steady path needs five of them), so the last read lies at most two
// dots back and no CPU cycle up to the batch's first read can reach the idle
// limit; the batch's reads reset the count.
void mmc5_batch_begin() {
    behind.fresh_strobes = true;
    if (!behind.active) drop_group_view();
    view_reads_now();
}

void mmc5_batch_end(bool ran, bool reads, uint64_t last_read_cycle, bool last_dot_reads) {
    mmc5_state& m = m5();
    behind.fresh_strobes = false;
    s_view_reads = false;
    if (!ran) return;
    if (reads) {
        behind.clocked_to = last_read_cycle;
        m.idle_cycles = 0;
    }
    // A read dot fetches (and the fetch marks its strobe seen); any other dot
    // drops its strobe.
    m.fetch_seen = last_dot_reads ? 1 : 0;
}

void mmc5_catch_up_end() {
    idle_clocks_to(hw.cycles);
    behind.active = false;
}

// The earliest dot at which the PPU's fetches can change the IRQ output: the
// scanline detector passes at most one line boundary per line, early in the
// line (the three equal nametable fetches end on dot 2 and the next fetch
// counts the line), so k boundaries lie at least k - 1 whole lines past the
// current one (k lines when this line's boundary may still come).
uint32_t mmc5_quiet_dots() {
    const mmc5_state& m = m5();
    if (!m.irq_enable) return UINT32_MAX;
    // Boundaries until the output can change. A pending IRQ ends with the
    // next boundary outside the frame (the idle count may leave the frame
    // before any boundary); a new one rises at the line that matches the
    // compare value, at the earliest after a frame start.
    uint32_t k;
    if (m.irq_pending) {
        k = 1;
    } else if (m.irq_line == 0 || m.irq_line > 239) {
        return UINT32_MAX;
    } else if (m.in_frame && m.line < m.irq_line) {
        k = uint32_t(m.irq_line - m.line);
    } else {
        k = 1u + m.irq_line;
    }
    const int lines = (hw_region_timing.pal ? 311 : 261) + 1;
    if (k >= uint32_t(lines)) return UINT32_MAX;
    const uint32_t lines_free = k - (ppu.dot < 8 ? 1u : 0u);
    if (lines_free == 0) return 0;
    // Dots to the start of the line holding the k-th boundary.
    return (lines_free - 1) * 341u + (341u - ppu.dot);
}

// CPU accesses that depend on or change what the PPU's fetches see, or the
// line detector: the PPU must have caught up before them. The sound, timer,
// multiplier, pin and PRG registers and the cartridge RAM are the CPU's alone.
bool mmc5_access_sees_ppu(uint16_t address, bool write) {
    if (address >= 0x5C00) return address < 0x6000;  // ExRAM
    if (!write) return address == 0x5204;
    if (address < 0x5100) return false;  // sound
    if (address == 0x5100 || address == 0x5102 || address == 0x5103) return false;
    if (address >= 0x5113 && address <= 0x5117) return false;
    return !(address >= 0x5205 && address <= 0x520A);
}

uint32_t mmc5_chr_index(uint16_t address) { return chr_index(address); }

uint8_t mmc5_chr_read(uint16_t address) {
    track_fetch(address);
    if (!hw_cart.chr_data) return 0;
    return hw_cart.chr_data[chr_index(address)];
}

bool mmc5_nt_read(uint16_t address, uint8_t strobe, uint8_t* out) {
    if (!strobe) return true;
    *out = nt_fetch(address);
    return true;
}

namespace {

void pattern_pair_each(uint16_t pattern, uint8_t out[2]) {
    const uint8_t* chr = hw_cart.chr_data;
    track_fetch(pattern);
    out[0] = chr ? chr[chr_index(pattern)] : 0;
    track_fetch(uint16_t(pattern | 8));
    out[1] = chr ? chr[chr_index(uint16_t(pattern | 8))] : 0;
}

// The ways of the two calls below other than through the view, kept out of
// line so that the short ways inline where they are called.
__attribute__((noinline)) void pattern_pair_other(uint16_t pattern, uint8_t out[2]) {
    if (pattern_pair_counts(pattern)) pattern_pair_counted(pattern, out);
    else pattern_pair_each(pattern, out);
}

__attribute__((noinline)) uint8_t nt_fetch_other(uint16_t address) { return nt_fetch(address); }

}  // namespace

void mmc5_pattern_fetch_pair(uint16_t pattern, uint8_t out[2]) {
    if (s_view_reads && sprite_pair_quiet(pattern, out)) return;
    pattern_pair_other(pattern, out);
}

uint8_t mmc5_nt_fetch(uint16_t address) {
    uint8_t value;
    if (s_view_reads && nt_fetch_quiet(address, value)) return value;
    return nt_fetch_other(address);
}

namespace {

// Whether four fetches after fetch count f all count as background fetches
// (none of them reaches the sprite patterns, 128-159, or wraps past 255).
inline bool bg_run_of_four(uint8_t f) { return f <= 123 || (f >= 159 && f <= 251); }

// A whole background fetch group of a batch in the common case, through the
// view, or false (nothing changed) when it is not: inside the frame with
// rendering on, the last read a pattern read (no repeats, so no line
// boundary can come within the group), the tile read inside the tiles of its
// nametable and the attribute read in the same nametable, and all four
// fetches background fetches. Then the tile read latches the extended
// attribute and the split tile, the attribute read (a new address) counts
// one more fetch, and the pattern pair two more, all with the background
// flag up (see track_core, nt_data and chr_offset for the reads one by one).
inline __attribute__((always_inline)) bool bg_group_common(uint16_t nt_address, uint16_t attr_address,
                                                           uint16_t pattern_base, uint8_t out[4]) {
    mmc5_state& m = m5();
    const uint8_t f0 = m.fetch;
    // The attribute address past the tiles of a nametable at $2000-$2FFF,
    // the tile address in the same nametable, before its attributes; the
    // pattern rows below $2000 with the low plane's bit 3 clear.
    if (!(m.in_frame && m.repeats == 0 && rendering(m.ppu_mask) && bg_run_of_four(f0) &&
          (attr_address & 0xF3C0) == 0x23C0 && ((nt_address ^ attr_address) & 0xFC00) == 0 &&
          (nt_address & 0x3FF) < 960 && (pattern_base & 0xE008) == 0))
        return false;
    const group_view& g = s_view;
    const uint8_t* exram = hw_cart.exram;
    const uint8_t f1 = uint8_t(f0 + 1);
    const unsigned offset = nt_address & 0x3FFu, attr_offset = attr_address & 0x3FFu;

    // The tile read's latches: the extended attribute, the split's column
    // and row (of the next line for the prefetched tiles) and its tile.
    const uint8_t ex = exram[offset];
    const unsigned column = f1 >= 128 ? ((f1 + 96u) & 0xFF) / 4 : (f1 / 4u + 2) & 31;
    const bool split = (g.split_columns >> column) & 1;
    const uint8_t y = f1 >= 160 ? (m.split_y == 239 ? 0 : uint8_t(m.split_y + 1)) : m.split_y;
    const unsigned row = y >> 3;
    const uint8_t split_tile = exram[(row * 32 + column) & 0x3FF];
    m.ex_attr = ex;
    m.split_active = split;
    m.split_index = uint16_t(column | (row << 5));
    m.split_tile = split_tile;

    uint8_t tile, attr;
    if (!split) {
        const uint8_t* source = g.source[(nt_address >> 10) & 3];
        tile = source[offset];
        attr = g.ex_attributes ? uint8_t((ex >> 6) * 0x55) : source[attr_offset];
    } else {
        tile = split_tile;
        const uint8_t a = exram[960 + (row >> 2) * 8 + (column >> 2)];
        attr = uint8_t(((a >> ((column & 2) | ((row & 2) * 2))) & 3) * 0x55);
    }
    out[0] = tile;
    out[1] = attr;

    // The pattern pair: both reads lie in one 1 KB page.
    const uint16_t pattern = uint16_t(pattern_base | tile << 4);
    const uint32_t p = (pattern >> 10) & 7;
    const uint32_t base = split             ? ((g.split_page | (p & 3)) & g.page_mask) << 10
                          : g.ex_attributes ? ((g.ex_upper | (ex & 0x3Fu) << 2 | (p & 3)) & g.page_mask) << 10
                                            : g.chr_base[p];
    const uint8_t* row_bytes = hw_cart.chr_data + (base | (pattern & 0x3FFu));
    out[2] = row_bytes[0];
    out[3] = row_bytes[8];
    m.fetch_seen = 1;
    m.fetch = uint8_t(f0 + 4);
    m.repeats = 0;
    m.last_addr = uint16_t(pattern | 8);
    m.bg_fetch = 1;
    return true;
}

// Any other group: its four reads one by one, with short ways for the
// attribute read and the pattern pair where no line boundary is due.
__attribute__((noinline)) void bg_fetch_group_each(uint16_t nt_address, uint16_t attr_address,
                                                   uint16_t pattern_base, uint8_t out[4]) {
    if (!fresh_untraced()) {
        out[0] = nt_fetch(nt_address);
        out[1] = nt_fetch(attr_address);
        mmc5_pattern_fetch_pair(uint16_t(pattern_base | out[0] << 4), out + 2);
        return;
    }
    if (!s_view.valid) {
        take_group_view();
        if (s_view_reads && bg_group_common(nt_address, attr_address, pattern_base, out)) return;
    }
    mmc5_state& m = m5();
    track_core(nt_address);
    out[0] = nt_data(nt_address);
    // The attribute read inside the frame with no line boundary due: one
    // more fetch, a nametable address past the tiles (no split latch).
    if (m.in_frame && m.repeats != 3 && (attr_address & 0xF000) == 0x2000 && (attr_address & 0x3FF) >= 960) {
        const uint8_t repeats = attr_address == m.last_addr ? uint8_t(m.repeats + 1) : 1;
        const uint8_t f = repeats == 3 ? 0 : uint8_t(m.fetch + 1);
        m.repeats = repeats;
        m.fetch = f;
        m.last_addr = attr_address;
        m.bg_fetch = rendering(m.ppu_mask) && bg_count(f);
    } else {
        track_core(attr_address);
    }
    out[1] = nt_data(attr_address);
    const uint16_t pattern = uint16_t(pattern_base | out[0] << 4);
    if (m.in_frame && m.repeats != 3 && pattern < 0x2000) pattern_pair_counted(pattern, out + 2);
    else pattern_pair_each(pattern, out + 2);
}

}  // namespace

void mmc5_bg_fetch_group(uint16_t nt_address, uint16_t attr_address, uint16_t pattern_base, uint8_t out[4]) {
    // The common case without a call (the first group of a catch-up takes
    // the view on the other way).
    if (s_view_reads && bg_group_common(nt_address, attr_address, pattern_base, out)) return;
    bg_fetch_group_each(nt_address, attr_address, pattern_base, out);
}

namespace {

// The groups of a run through the view in the common case of each (see
// bg_group_common), or false (nothing changed) when some group is not: what
// bg_group_common tests per group is the same for all of them but the
// fetch counts, which must all lie on one side of the sprite fetches (so the
// split's row is the same for all). Only the last group's latches stay.
inline bool bg_run_common(uint16_t v, unsigned groups, uint16_t pattern_base, uint8_t (*out)[4]) {
    mmc5_state& m = m5();
    const unsigned f0 = m.fetch, f_last = f0 + 4 * (groups - 1);
    if (!(m.in_frame && m.repeats == 0 && rendering(m.ppu_mask) && (v & 0x3FF) < 960 && (pattern_base & 0xE008) == 0 &&
          ((f0 <= 123 && f_last <= 123) || (f0 >= 159 && f_last <= 251))))
        return false;
    // A copy: the reads' stores cannot reach it.
    const group_view g = s_view;
    const uint8_t* exram = hw_cart.exram;
    const uint8_t* chr = hw_cart.chr_data;
    const uint8_t y = f0 + 1 >= 160 ? (m.split_y == 239 ? 0 : uint8_t(m.split_y + 1)) : m.split_y;
    const unsigned row = y >> 3;
    const unsigned name_row = v & 0x3E0u, attr_row = 960 | ((v >> 4) & 0x38);
    // The column of the split of fetch count f + 1.
    auto column_of = [](unsigned f1) { return f1 >= 128 ? ((f1 + 96u) & 0xFF) / 4 : (f1 / 4u + 2) & 31; };
    // Groups k, k + 1, ... at coarse X x .. end - 1 of quadrant q, with the
    // split (Split) and the extended attributes (Ex) on or off.
    auto segment = [&](auto split_on, auto ex_on, unsigned q, unsigned x, unsigned end, unsigned k) {
        constexpr bool Split = decltype(split_on)::value, Ex = decltype(ex_on)::value;
        const uint8_t* names = g.source[q] + name_row;
        const uint8_t* attrs = g.source[q] + attr_row;
        for (; x < end; ++x, ++k) {
            uint8_t* bytes = out[k];
            uint8_t tile, attr;
            uint32_t base;
            unsigned column = 0;
            if constexpr (Split) column = column_of(f0 + 4 * k + 1);
            if (Split && ((g.split_columns >> column) & 1)) {
                tile = exram[(row * 32 + column) & 0x3FF];
                const uint8_t a = exram[960 + (row >> 2) * 8 + (column >> 2)];
                attr = uint8_t(((a >> ((column & 2) | ((row & 2) * 2))) & 3) * 0x55);
                base = ((g.split_page | ((uint16_t(pattern_base | tile << 4) >> 10) & 3u)) & g.page_mask) << 10;
            } else {
                tile = names[x];
                const uint32_t p = (uint16_t(pattern_base | tile << 4) >> 10) & 7;
                if constexpr (!Ex) {
                    attr = attrs[x >> 2];
                    base = g.chr_base[p];
                } else {
                    const uint8_t ex = exram[name_row | x];
                    attr = uint8_t((ex >> 6) * 0x55);
                    base = ((g.ex_upper | (ex & 0x3Fu) << 2 | (p & 3)) & g.page_mask) << 10;
                }
            }
            const uint8_t* row_bytes = chr + (base | (uint16_t(pattern_base | tile << 4) & 0x3FFu));
            bytes[0] = tile;
            bytes[1] = attr;
            bytes[2] = row_bytes[0];
            bytes[3] = row_bytes[8];
        }
    };
    // Coarse X wraps into the next quadrant at most once.
    const unsigned q = (v >> 10) & 3, x = v & 0x1Fu, end = x + groups;
    auto both = [&](auto split_on, auto ex_on) {
        segment(split_on, ex_on, q, x, std::min(end, 32u), 0);
        if (end > 32) segment(split_on, ex_on, q ^ 1, 0, end - 32, 32 - x);
    };
    using on = std::true_type;
    using off = std::false_type;
    if (!g.split_columns) {
        if (!g.ex_attributes) both(off{}, off{});
        else both(off{}, on{});
    } else {
        if (!g.ex_attributes) both(on{}, off{});
        else both(on{}, on{});
    }
    // The last group's latches (see bg_group_common).
    const unsigned column = column_of(f0 + 4 * (groups - 1) + 1);
    m.ex_attr = exram[name_row | ((end - 1) & 31)];
    m.split_active = (g.split_columns >> column) & 1;
    m.split_index = uint16_t(column | (row << 5));
    m.split_tile = exram[(row * 32 + column) & 0x3FF];
    m.fetch_seen = 1;
    m.fetch = uint8_t(f0 + 4 * groups);
    m.repeats = 0;
    m.last_addr = uint16_t(pattern_base | out[groups - 1][0] << 4 | 8);
    m.bg_fetch = 1;
    return true;
}

}  // namespace

void mmc5_bg_fetch_run(uint16_t v, unsigned groups, uint16_t pattern_base, uint8_t (*out)[4]) {
    for (unsigned k = 0; k < groups; ++k) {
        if (s_view_reads && bg_run_common(v, groups - k, pattern_base, out + k)) return;
        mmc5_bg_fetch_group(uint16_t(0x2000 | (v & 0x0FFF)),
                            uint16_t(0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 7)), pattern_base,
                            out[k]);
        if ((v & 0x1F) == 0x1F) v = uint16_t((v & 0x7FE0) ^ 0x0400);
        else v = uint16_t((v + 1) & 0x7FFF);
    }
}

bool mmc5_nt_write(uint16_t address, uint8_t value) {
    const mmc5_state& m = m5();
    switch ((m.nt_mapping >> (((address >> 10) & 3) * 2)) & 3) {
    case 0: ciram(0, address) = value; break;
    case 1: ciram(1, address) = value; break;
    case 2:
        if (m.exram_mode < 2) hw_cart.exram[address & 0x3FF] = value;
        break;
    default: break;
    }
    return true;
}
