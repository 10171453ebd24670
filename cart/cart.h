// The cartridge record and the board hooks the CPU bus and the PPU call.
// (Stand-in until the board framework lands: only what the bus and PPU need;
// the names and meanings are the board framework's.)
#pragma once
#include <cstdint>

struct cart_state {
    uint8_t* prg_data;
    uint32_t prg_size;
    uint32_t prg_pages;
    uint8_t* chr_data;
    uint32_t chr_size;
    uint32_t chr_pages;
    uint8_t chr_is_ram;
    uint8_t chr_writable[8];
    uint8_t ciram_pages;
    uint32_t prg_off[8];   // bit 30 open bus; bit 31 cartridge RAM (offset in wram); else PRG offset
    uint32_t chr_off[8];   // byte offsets of the 1 KB pattern pages in chr_data
    uint16_t board;
    uint8_t mirroring;     // 0 horizontal, 1 vertical, 2 one-screen 0, 3 one-screen 1
    uint8_t four_screen;
    uint8_t watch_ppu_bus;
    uint8_t cpu_clocked;
    uint8_t late_clocked;
    uint8_t wram[131072];
};

extern cart_state hw_cart;

// CPU side
void hw_cart_cpu_clock();
void hw_cart_cpu_clock_late();
bool hw_cart_cpu_read(uint16_t address, uint8_t* value);
void hw_cart_cpu_read_snoop(uint16_t address, uint8_t value);
void hw_cart_cpu_write(uint16_t address, uint8_t value);
bool hw_cart_irq();

// PPU side
uint8_t hw_cart_chr_read(uint16_t address);
void hw_cart_ppu_rd(uint8_t active);
void hw_cart_ppu_addr_watched(uint16_t address);
void hw_cart_ppu_data_read();
uint16_t hw_cart_nt_a10(uint16_t address);
bool hw_cart_nt_read(uint16_t address, uint8_t strobe, uint8_t* out);
bool hw_cart_nt_write(uint16_t address, uint8_t value);
uint32_t hw_cart_mmc5_chr_index(uint16_t address);

// Audio side
double hw_cart_audio_level();
bool hw_cart_famicom_only();
