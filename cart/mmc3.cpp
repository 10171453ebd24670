// MMC3 family: two switchable 8 KB PRG windows and six CHR windows (two of
// 2 KB, four of 1 KB) loaded through a bank-select / bank-data pair.
//   4    MMC3: the A12 scanline counter, RAM protect, mirroring register
//   118  TxSROM: nametable A10 comes from bit 7 of the CHR registers
//   119  TQROM: CHR bank bit 6 picks the 8 KB of CHR RAM instead of ROM
//   206  Namco 108 (DxROM); 88 and 154 tie CHR A16 to PPU A12, 154 adds a
//        one-screen select; 95 takes nametable A10 from CHR bank bit 5
//   76   Namco 109: four 2 KB CHR windows
// The A12 counter here is shared with the Taito TC0690 (board 48).
#include <cstdio>
#include <cstdlib>

#include "cart/boards.h"
#include "machine/bus.h"
#include "machine/ppu.h"
#include "machine/trace.h"

namespace {

void prg8(uint32_t slot, uint32_t bank) {
    for (uint32_t i = 0; i < 2; ++i)
        hw_cart.prg_off[slot * 2 + i] = ((bank * 2 + i) & (hw_cart.prg_pages - 1)) << 12;
}

// One 1 KB pattern page of the MMC3 CHR layout.
void chr_page(uint32_t page, uint32_t value) {
    cart_state& c = hw_cart;
    if (c.board == 88 || c.board == 154) value = (value & 0x3F) | (page >= 4 ? 0x40 : 0);
    if (c.board == 119) {
        const bool ram = (value & 0x40) != 0;
        c.chr_writable[page] = ram;
        c.chr_off[page] = ram ? c.chr_ram_offset + (value & 7) * 1024
                              : ((value & 0x3F) & (c.chr_pages - 1)) << 10;
        return;
    }
    c.chr_writable[page] = c.chr_is_ram;
    c.chr_off[page] = (value & (c.chr_pages - 1)) << 10;
}

// Namco 109: $8000/$A000 from R6/R7, $C000-$FFFF fixed to the last 16 KB,
// four 2 KB CHR windows from R2-R5.
void namco109_apply() {
    cart_state& c = hw_cart;
    prg8(0, c.reg[6] & 15);
    prg8(1, c.reg[7] & 15);
    for (uint32_t w = 0; w < 4; ++w)
        for (uint32_t i = 0; i < 2; ++i)
            c.chr_off[w * 2 + i] = ((c.reg[2 + w] * 2u + i) & (c.chr_pages - 1)) << 10;
}

// Optional trace of every counter clock, switched on by the environment
// variable CYC_MMC3_TRACE (looked up once, at the first clock). The counter
// is clocked from the PPU's end-of-dot bus watch, so `vbus` is the PPU
// address bus of that dot.
void mmc3_trace_clock(uint16_t vbus) {
    static int on = -1;
    if (on < 0) on = std::getenv("CYC_MMC3_TRACE") ? 1 : 0;
    if (!on) return;
    std::fprintf(stderr, "MMC3 clk tc=%u sl=%u dot=%u ctr=%02X out=%u vbus=%04X\n",
                 unsigned(cyc_trace_cycle), unsigned(ppu.scanline), unsigned(ppu.dot),
                 unsigned(hw_cart.irq_counter),
                 unsigned(hw_cart.irq_out), unsigned(vbus));
}

// One clock of the scanline counter: reload from the latch when asked to or
// when it ran out, otherwise count down; reaching 0 while enabled raises the
// IRQ (the TC0690 starts its delay instead).
void mmc3_counter_clock(uint16_t vbus) {
    cart_state& c = hw_cart;
    if (c.irq_reload || c.irq_counter == 0)
        c.irq_counter = c.irq_latch;
    else
        c.irq_counter--;
    if (c.irq_counter == 0 && c.irq_enable) {
        if (c.board == 48)
            taito_irq_start();
        else
            c.irq_out = 1;
    }
    c.irq_reload = 0;
    mmc3_trace_clock(vbus);
}

}  // namespace

void mmc3_power_on() {
    cart_state& c = hw_cart;
    switch (c.board) {
    case 76:
        uxrom_map();
        c.reg[7] = 1;
        for (uint32_t i = 0; i < 8; ++i) c.chr_off[i] = ((i & 1) & (c.chr_pages - 1)) << 10;
        return;
    case 4:
    case 118:
    case 119:
        c.reg[7] = 1;
        c.a12_low_cycle = 0;
        c.wram_readable = c.wram_writable = 1;
        mmc3_apply();
        c.mirroring = 1;
        return;
    default:  // 88, 95, 154, 206
        c.reg[7] = 1;
        mmc3_apply();
        if (c.board == 154) c.mirroring = 2;
        return;
    }
}

void mmc3_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    switch (address & 0xE001) {
    case 0x8000: c.bank_select = value; mmc3_apply(); break;
    case 0x8001: c.reg[c.bank_select & 7] = value; mmc3_apply(); break;
    case 0xA000:
        c.mirror_reg = value;
        if (c.board != 118) c.mirroring = (value & 1) ? 0 : 1;
        break;
    case 0xA001:
        c.ram_protect = value;
        c.wram_readable = (value >> 7) & 1;
        c.wram_writable = (value & 0xC0) == 0x80;
        break;
    case 0xC000: c.irq_latch = value; break;
    case 0xC001: c.irq_counter = 0; c.irq_reload = 1; break;
    case 0xE000: c.irq_enable = 0; c.irq_out = 0; break;
    default: c.irq_enable = 1; break;  // $E001
    }
}

void namco108_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    if (c.board == 154) c.mirroring = (value & 0x40) ? 3 : 2;
    if (address >= 0xA000) return;
    if ((address & 1) == 0) {
        c.bank_select = value & 7;
    } else {
        const uint8_t r = c.bank_select & 7;
        c.reg[r] = value & (c.board == 76 ? 0x3F : r < 6 ? 0x3F : 0x0F);
    }
    if (c.board == 76)
        namco109_apply();
    else
        mmc3_apply();
}

void mmc3_apply() {
    cart_state& c = hw_cart;
    const uint32_t last = c.prg_pages / 2 - 1;
    if (c.board == 206 && c.header.submapper == 1) {
        for (uint32_t i = 0; i < 8; ++i) c.prg_off[i] = (i * 4096) & (c.prg_pages * 4096 - 4096);
    } else if (c.bank_select & 0x40) {
        prg8(0, last - 1);
        prg8(1, c.reg[7]);
        prg8(2, c.reg[6]);
        prg8(3, last);
    } else {
        prg8(0, c.reg[6]);
        prg8(1, c.reg[7]);
        prg8(2, last - 1);
        prg8(3, last);
    }
    const uint32_t w = (c.bank_select & 0x80) ? 4 : 0, v = w ^ 4;
    chr_page(w, c.reg[0] & 0xFE);
    chr_page(w + 1, c.reg[0] | 1);
    chr_page(v, c.reg[2]);
    chr_page(v + 1, c.reg[3]);
    chr_page(w + 2, c.reg[1] & 0xFE);
    chr_page(w + 3, c.reg[1] | 1);
    chr_page(v + 2, c.reg[4]);
    chr_page(v + 3, c.reg[5]);
}

// The scanline counter clocks on a rise of PPU A12 that follows at least
// three CPU cycles of A12 low; the shorter lows between the sprite pattern
// fetches of one line do not count.
constexpr uint64_t A12_MIN_LOW_CYCLES = 3;

void mmc3_a12_watch(uint16_t address) {
    cart_state& c = hw_cart;
    if (address & 0x1000) {
        if (c.a12) return;
        c.a12 = 1;
        if (hw.cycles - c.a12_low_cycle >= A12_MIN_LOW_CYCLES) mmc3_counter_clock(address);
    } else if (c.a12) {
        c.a12 = 0;
        c.a12_low_cycle = hw.cycles;
    }
}

// mmc3_a12_watch for the changes of a run, each at its own cycle.
void mmc3_a12_changes(const ppu_a12_change* changes, uint32_t n) {
    cart_state& c = hw_cart;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t cycle = changes[i].cycle;
        if (changes[i].high) {
            if (c.a12) continue;
            c.a12 = 1;
            if (cycle - c.a12_low_cycle >= A12_MIN_LOW_CYCLES) {
                hw.cycles = cycle;
                mmc3_counter_clock(0x1000);
            }
        } else if (c.a12) {
            c.a12 = 0;
            c.a12_low_cycle = cycle;
        }
    }
}

// The counter follows A12 alone (with the cycle of each change), so the PPU
// may hand it the changes of a run afterwards, unless the clock trace wants
// the scanline and dot of every clock.
bool mmc3_a12_timed() {
    static const bool traced = std::getenv("CYC_MMC3_TRACE") != nullptr;
    return !traced;
}

// A rise after a shorter low changes nothing but the record of A12 and of the
// fall.
uint32_t mmc3_a12_min_low() { return uint32_t(A12_MIN_LOW_CYCLES); }

// A clock needs A12 low for three CPU cycles (nine dots) before its rise, so
// the clock that raises the IRQ, n clocks away, comes at the earliest
// 1 + 9 (n - 1) dots from now.
uint32_t mmc3_quiet_dots() {
    const cart_state& c = hw_cart;
    if (c.irq_out || !c.irq_enable) return UINT32_MAX;
    uint32_t n = c.irq_counter;
    if (c.irq_reload || n == 0) n = c.irq_latch == 0 ? 1u : c.irq_latch + 1u;
    return (n - 1) * 8;
}

uint16_t mmc3_nt_a10(uint16_t address) {
    const cart_state& c = hw_cart;
    if (c.board == 95) {
        const uint8_t r = (address & 0x800) ? c.reg[1] : c.reg[0];
        return uint16_t(((r >> 5) & 1) << 10);
    }
    // 118: the CHR register that maps the matching pattern page.
    const uint32_t page = (address >> 10) & 7;
    const uint32_t x = ((c.bank_select & 0x80) ? 4u : 0u) ^ page;
    const uint8_t r = x < 4 ? c.reg[x >> 1] : c.reg[2 + (page & 3)];
    return uint16_t(((r >> 7) & 1) << 10);
}
