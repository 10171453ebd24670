// A small cartridge the fuzz targets load when the reader under test needs a
// machine: NROM with 16 KB of PRG that spins at its reset vector and 8 KB of
// CHR, or the same program on another board (CHR RAM, board number given).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/console.h"
#include "machine/loader.h"
#include "native/run.h"

inline std::vector<uint8_t> fuzz_rom_image(uint16_t mapper = 0, uint8_t flags6 = 0) {
    const bool chr_rom = mapper == 0;
    std::vector<uint8_t> v(16 + 16384 + (chr_rom ? 8192 : 0), 0);
    const uint8_t header[16] = {'N', 'E', 'S', 0x1A, 1, uint8_t(chr_rom ? 1 : 0),
                                uint8_t(flags6 | (mapper & 0x0F) << 4), uint8_t(mapper & 0xF0)};
    std::memcpy(v.data(), header, 16);
    uint8_t* prg = v.data() + 16;
    // sei; lda #$1E; sta $2001; jmp $C006
    const uint8_t loop[] = {0x78, 0xA9, 0x1E, 0x8D, 0x01, 0x20, 0x4C, 0x06, 0xC0};
    std::memcpy(prg, loop, sizeof loop);
    prg[0x3FFC] = 0x00;
    prg[0x3FFD] = 0xC0;
    for (size_t i = 0; chr_rom && i < 8192; ++i) v[16 + 16384 + i] = uint8_t(i * 7);
    return v;
}

// Loads the image and powers the machine on; false when the load is refused.
inline bool fuzz_power_on(const std::vector<uint8_t>& image) {
    if (!cyc_load_ines(image.data(), image.size())) return false;
    cyc_set_region(0);
    cyc_power_on(0);
    cyc_run_power_on();
    return true;
}
