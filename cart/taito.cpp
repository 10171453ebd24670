// Taito TC0190 (board 33) and TC0690 (board 48): two 8 KB PRG banks, two
// 2 KB and four 1 KB CHR banks in plain registers. The TC0690 adds the MMC3
// A12 scanline counter whose IRQ output rises 22 CPU cycles after the
// counter reaches 0.
#include "cart/boards.h"

void taito_power_on() { taito_apply(); }

void taito_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    // The TC0190 ignores A13, so $C000-$FFFF repeat $8000-$BFFF.
    const uint16_t a = address & (c.board == 33 ? 0xA003 : 0xE003);
    switch (a) {
    case 0x8000:
        c.reg[0] = value;
        if (c.board == 33) c.mirror_reg = value;
        break;
    case 0x8001: case 0x8002: case 0x8003: c.reg[a & 3] = value; break;
    case 0xA000: case 0xA001: case 0xA002: case 0xA003: c.reg[4 + (a & 3)] = value; break;
    case 0xC000: c.irq_latch = value ^ 0xFF; break;
    case 0xC001: c.irq_counter = 0; c.irq_reload = 1; break;
    case 0xC002: c.irq_enable = 1; break;
    case 0xC003: c.irq_enable = 0; c.irq_out = 0; c.latch = 0; break;
    case 0xE000: c.mirror_reg = value; break;
    default: return;
    }
    taito_apply();
}

void taito_apply() {
    cart_state& c = hw_cart;
    const uint32_t pm = c.prg_pages - 1, cm = c.chr_pages - 1;
    for (uint32_t i = 0; i < 2; ++i) {
        c.prg_off[i] = (((c.reg[0] & 0x3Fu) * 2 + i) & pm) << 12;
        c.prg_off[2 + i] = (((c.reg[1] & 0x3Fu) * 2 + i) & pm) << 12;
    }
    map_prg16(1, c.prg_pages / 4 - 1);
    for (uint32_t i = 0; i < 2; ++i) {
        c.chr_off[i] = ((c.reg[2] * 2u + i) & cm) << 10;
        c.chr_off[2 + i] = ((c.reg[3] * 2u + i) & cm) << 10;
    }
    for (uint32_t i = 0; i < 4; ++i) c.chr_off[4 + i] = (c.reg[4 + i] & cm) << 10;
    c.mirroring = (c.mirror_reg & 0x40) ? 0 : 1;
}

// The counter reached 0 with the IRQ enabled: start the output delay unless
// the output is already up or a delay runs.
void taito_irq_start() {
    cart_state& c = hw_cart;
    if (!c.irq_out && !c.latch) c.latch = 22;
}

void taito_cpu_clock() {
    cart_state& c = hw_cart;
    if (c.latch && --c.latch == 0) c.irq_out = 1;
}
