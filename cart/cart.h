// The cartridge record and the board hooks the CPU bus and the PPU call.
// (Stand-in until the board framework lands: only what the bus needs.)
#pragma once
#include <cstdint>

struct cart_state {
    uint8_t* prg_data;
    uint32_t prg_size;
    uint32_t prg_pages;
    uint32_t prg_off[8];   // bit 30 open bus; bit 31 cartridge RAM (offset in wram); else PRG offset
    uint32_t chr_off[8];
    uint16_t board;
    uint8_t cpu_clocked;
    uint8_t late_clocked;
    uint8_t wram[131072];
};

extern cart_state hw_cart;

void hw_cart_cpu_clock();
void hw_cart_cpu_clock_late();
bool hw_cart_cpu_read(uint16_t address, uint8_t* value);
void hw_cart_cpu_read_snoop(uint16_t address, uint8_t value);
void hw_cart_cpu_write(uint16_t address, uint8_t value);
bool hw_cart_irq();
