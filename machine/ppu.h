// Picture processor: the entry points the clock and the CPU bus use.
// (Stand-in until the PPU lands: the full record and pipeline replace this.)
#pragma once
#include <cstdint>

// Stand-in record: only the console nametable RAM, which the MMC5 reaches.
struct ppu_state {
    uint8_t nametable[4096];
};
extern ppu_state ppu;

void ppu_power_on();
void ppu_dot();
void ppu_half_dot();
uint8_t ppu_read(uint16_t address);
void ppu_write(uint16_t address, uint8_t value);
// NMI output level: nmi_enable and vblank both set.
bool ppu_nmi_output();
