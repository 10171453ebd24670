// The memory hash and dump over a given set of memories (the console API's
// cyc_mem_state_hash / cyc_mem_state_dump pass the machine's own).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct cyc_mem_view {
    uint64_t cycles;
    const uint8_t* ram;       // 2048 bytes
    const uint8_t* ciram;     // nametable RAM
    size_t ciram_size;        // 2048, or 4096 with four-screen
    const uint8_t* oam;       // 256 bytes
    const uint8_t* palette;   // 32 bytes
    const uint8_t* chr_ram;   // CHR RAM part, or null
    size_t chr_ram_size;
    const uint8_t* cart_ram;  // cartridge RAM, or null
    size_t cart_ram_size;
    const uint16_t* frame;    // 256 x 240 colour indices
};

uint64_t cyc_mem_hash(const cyc_mem_view& memories);
void cyc_mem_dump(FILE* out, const cyc_mem_view& memories);
