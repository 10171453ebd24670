// Tengen RAMBO-1 (board 64) and 800037 (board 158, nametable A10 from CHR
// bank bit 7): the MMC3 register pair widened to sixteen registers, a 1 KB
// CHR mode, a third switchable PRG bank, and an IRQ counter clocked either by
// PPU A12 rises or by every fourth CPU cycle, with a one- or two-cycle delay
// before the output rises.
#include "cart/boards.h"
#include "machine/bus.h"

namespace {

void prg8(uint32_t slot, uint32_t bank) {
    for (uint32_t i = 0; i < 2; ++i)
        hw_cart.prg_off[slot * 2 + i] = ((bank * 2 + i) & (hw_cart.prg_pages - 1)) << 12;
}

void chr_page(uint32_t page, uint32_t value) {
    hw_cart.chr_off[page] = (value & (hw_cart.chr_pages - 1)) << 10;
    hw_cart.rambo.nt_bits[page] = (value >> 7) & 1;
}

// Reload (latch 0 stays 0, any other latch loads with bit 0 set), or count
// down, reloading when the counter ran out.
void rambo_counter_clock() {
    cart_state& c = hw_cart;
    if (c.irq_reload)
        c.irq_counter = c.irq_latch ? (c.irq_latch | 1) : 0;
    else
        c.irq_counter = c.irq_counter ? uint8_t(c.irq_counter - 1) : c.irq_latch;
    c.irq_reload = 0;
}

}  // namespace

void rambo_power_on() { rambo_apply(); }

void rambo_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    switch (address & 0xE001) {
    case 0x8000: c.bank_select = value; rambo_apply(); break;
    case 0x8001: c.rambo.regs[c.bank_select & 0x0F] = value; rambo_apply(); break;
    case 0xA000: c.mirror_reg = value; rambo_apply(); break;
    case 0xA001: break;
    case 0xC000: c.irq_latch = value; break;
    case 0xC001:
        c.rambo.cycle_mode = value & 1;
        c.irq_reload = 1;
        c.rambo.prescaler = 0;
        break;
    case 0xE000: c.irq_enable = 0; c.irq_out = 0; c.rambo.irq_delay = 0; break;
    default: c.irq_enable = 1; break;  // $E001
    }
}

void rambo_apply() {
    cart_state& c = hw_cart;
    const uint8_t* r = c.rambo.regs;
    const uint32_t last = c.prg_pages / 2 - 1;
    if (c.bank_select & 0x40) {
        prg8(0, r[15]);
        prg8(2, r[6]);
    } else {
        prg8(0, r[6]);
        prg8(2, r[15]);
    }
    prg8(1, r[7]);
    prg8(3, last);
    const uint32_t b = (c.bank_select & 0x80) ? 4 : 0;
    if (c.bank_select & 0x20) {  // 1 KB mode
        chr_page(b, r[0]);
        chr_page(b + 1, r[8]);
        chr_page(b + 2, r[1]);
        chr_page(b + 3, r[9]);
    } else {
        chr_page(b, r[0] & 0xFE);
        chr_page(b + 1, r[0] | 1);
        chr_page(b + 2, r[1] & 0xFE);
        chr_page(b + 3, r[1] | 1);
    }
    for (uint32_t i = 0; i < 4; ++i) chr_page((b ^ 4) + i, r[2 + i]);
    if (c.board == 64) c.mirroring = (c.mirror_reg & 1) ? 0 : 1;
}

// A12 mode: the filtered A12 rise of the MMC3 clocks the counter; the level
// of A12 is followed in both modes.
void rambo_a12_watch(uint16_t address) {
    cart_state& c = hw_cart;
    if (address & 0x1000) {
        if (c.a12) return;
        c.a12 = 1;
        if (hw.cycles - c.a12_low_cycle < 3 || c.rambo.cycle_mode) return;
        rambo_counter_clock();
        if (c.irq_counter == 0 && c.irq_enable && !c.rambo.irq_delay && !c.irq_out) c.rambo.irq_delay = 2;
    } else if (c.a12) {
        c.a12 = 0;
        c.a12_low_cycle = hw.cycles;
    }
}

void rambo_cpu_clock() {
    cart_state& c = hw_cart;
    if (c.rambo.irq_delay && --c.rambo.irq_delay == 0) c.irq_out = 1;
    if (!c.rambo.cycle_mode) return;
    const uint8_t old = c.rambo.prescaler;
    c.rambo.prescaler = (old + 1) & 3;
    if (old != 3) return;
    rambo_counter_clock();
    if (c.irq_counter == 0 && c.irq_enable && !c.rambo.irq_delay && !c.irq_out) c.rambo.irq_delay = 1;
}

uint16_t rambo_nt_a10(uint16_t address) {
    return hw_cart.rambo.nt_bits[(address >> 10) & 3] ? 0x400 : 0;
}
