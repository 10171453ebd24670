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
bool mmc1_a12_passive();

// ---- Scanline and latch counter boards ----
// MMC3 family (4, 118, 119; Namco 108/109: 76, 88, 95, 154, 206) and the
// A12 counter it shares with board 48.
void mmc3_power_on();
void mmc3_write(uint16_t address, uint8_t value);
void namco108_write(uint16_t address, uint8_t value);
void mmc3_apply();
void mmc3_a12_watch(uint16_t address);
void mmc3_a12_changes(const ppu_a12_change* changes, uint32_t n);
bool mmc3_a12_timed();
uint32_t mmc3_quiet_dots();
uint32_t mmc3_a12_min_low();
uint16_t mmc3_nt_a10(uint16_t address);
// Taito TC0190 / TC0690 (33, 48).
void taito_power_on();
void taito_write(uint16_t address, uint8_t value);
void taito_apply();
void taito_irq_start();
void taito_cpu_clock();
// Tengen RAMBO-1 (64, 158).
void rambo_power_on();
void rambo_write(uint16_t address, uint8_t value);
void rambo_apply();
void rambo_a12_watch(uint16_t address);
void rambo_cpu_clock();
uint16_t rambo_nt_a10(uint16_t address);
// MMC2 / MMC4 (9, 10).
void mmc2_power_on();
void mmc2_write(uint16_t address, uint8_t value);
void mmc2_chr_apply();
void mmc2_ppu_rd(uint8_t active);
// Konami VRC2 / VRC4 (21, 22, 23, 25), VRC1 (75), VRC3 (73).
void vrc24_power_on();
void vrc24_write(uint16_t address, uint8_t value);
void vrc24_apply();
bool vrc24_ram_read(uint16_t address, uint8_t* value, bool* driven);
bool vrc24_ram_write(uint16_t address, uint8_t value);
void vrc24_cpu_clock();
void vrc1_write(uint16_t address, uint8_t value);
void vrc3_write(uint16_t address, uint8_t value);
void vrc3_cpu_clock();

// ---- Sunsoft-1..4, Bandai, Jaleco, Irem, Taito X1 and discrete boards ----

// 8 KB PRG window `slot` (0-3: $8000, $A000, $C000, $E000) = 8 KB bank.
inline void map_prg8(uint32_t slot, uint32_t bank) {
    for (uint32_t i = 0; i < 2; ++i)
        hw_cart.prg_off[slot * 2 + i] = ((bank * 2 + i) & (hw_cart.prg_pages - 1)) << 12;
}
// 1 KB CHR page `page` (0-7) = 1 KB bank; 2 KB CHR window `slot` (0-3) = 2 KB bank.
inline void map_chr1(uint32_t page, uint32_t bank) {
    hw_cart.chr_off[page] = (bank & (hw_cart.chr_pages - 1)) << 10;
}
inline void map_chr2(uint32_t slot, uint32_t bank) {
    for (uint32_t i = 0; i < 2; ++i)
        hw_cart.chr_off[slot * 2 + i] = ((bank * 2 + i) & (hw_cart.chr_pages - 1)) << 10;
}
// The byte the CPU would read at a $8000-$FFFF address through the page map
// (the data-bus latch for an open-bus page): what a bus conflict ANDs with.
uint8_t cart_prg_byte(uint16_t address);

// Sunsoft (cart/sunsoft.cpp)
bool sunsoft1_write(uint16_t address, uint8_t value);
void sunsoft2_write(uint16_t address, uint8_t value);
void sunsoft3_write(uint16_t address, uint8_t value);
void sunsoft3_clock();
void sunsoft4_write(uint16_t address, uint8_t value);
void sunsoft4_apply();
bool sunsoft4_nt_read(uint16_t address, uint8_t strobe, uint8_t* out);
bool sunsoft4_nt_write(uint16_t address, uint8_t value);

// Bandai FCG / LZ93D50, BA-JUMP2, Datach (cart/bandai.cpp)
void bandai_write(uint16_t address, uint8_t value);
void bandai_apply();
bool bandai_read(uint16_t address, uint8_t* value);
void bandai_clock();
void bandai_ppu_addr(uint16_t address);
void datach_lines();

// Jaleco (cart/jaleco.cpp)
void jaleco_write(uint16_t address, uint8_t value);
void jaleco_apply();
void jaleco_clock();
void jaleco_latch_write(uint16_t address, uint8_t value);
bool jaleco_low_write(uint16_t address, uint8_t value);

// Irem (cart/irem.cpp)
void irem_g101_write(uint16_t address, uint8_t value);
void irem_g101_apply();
void irem_h3001_write(uint16_t address, uint8_t value);
void irem_h3001_apply();
void irem_h3001_clock();
void irem77_chr(uint32_t bank);
void irem_latch_write(uint16_t address, uint8_t value);

// Taito X1-005 / X1-017 (cart/taito_x1.cpp)
void taito_x1_write(uint16_t address, uint8_t value);
bool taito_x1_read(uint16_t address, uint8_t* value);
void taito_x1_apply();
uint16_t taito_x1_nt_a10(uint16_t address);

// Discrete and latch boards (cart/discrete.cpp)
void uxrom_write(uint8_t value);
void cnrom_write(uint8_t value);
void axrom_write(uint8_t value);
void gxrom_write(uint8_t value);
void action52_write(uint16_t address, uint8_t value);
void oeka_apply();
void oeka_ppu_addr(uint16_t address);
bool cnrom185_chr_enabled();
void ntdec_write(uint16_t address, uint8_t value);
void ntdec_clock();
bool discrete_low_write(uint16_t address, uint8_t value);
void discrete_write(uint16_t address, uint8_t value);
