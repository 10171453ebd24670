// Board-side helpers shared by the board files: bank arithmetic on the page
// maps and the per-family entry points the framework dispatches to.
#pragma once
#include <cstdint>

#include "cart/cart.h"

// Bank numbers in units of the window become page numbers (4 KB PRG, 1 KB
// CHR), masked by the page count: out-of-range banks wrap by masking.
inline void map_prg32(uint32_t bank) {
    for (uint32_t i = 0; i < 8; ++i)
        hw_cart.prg_off[i] = ((bank * 8 + i) & (hw_cart.prg_pages - 1)) << 12;
}
inline void map_prg16(uint32_t half, uint32_t bank) {
    for (uint32_t i = 0; i < 4; ++i)
        hw_cart.prg_off[half * 4 + i] = ((bank * 4 + i) & (hw_cart.prg_pages - 1)) << 12;
}
inline void map_chr8(uint32_t bank) {
    for (uint32_t i = 0; i < 8; ++i)
        hw_cart.chr_off[i] = ((bank * 8 + i) & (hw_cart.chr_pages - 1)) << 10;
}
inline void map_chr4(uint32_t half, uint32_t bank) {
    for (uint32_t i = 0; i < 4; ++i)
        hw_cart.chr_off[half * 4 + i] = ((bank * 4 + i) & (hw_cart.chr_pages - 1)) << 10;
}

// The first 32 KB of PRG (16 KB images mirror) and the first 8 KB of CHR.
void nrom_map();
// $8000 the first 16 KB, $C000 the last 16 KB, CHR as NROM.
void uxrom_map();

// MMC1 (boards 1 and 155).
void mmc1_power_on();
void mmc1_write(uint16_t address, uint8_t value);
void mmc1_apply();
void mmc1_ppu_addr(uint16_t address);
