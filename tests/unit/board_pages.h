// Page-numbered board harness: images from ines_images.h (each 4 KB PRG page
// holds its page number, each 1 KB CHR page its page number), loaded through
// the cartridge loader, with the CPU and PPU page maps read back as page
// numbers.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/loader.h"
#include "tests/unit/board_rig.h"
#include "tests/unit/ines_images.h"

using pages = std::array<int, 8>;
using writes = std::vector<std::pair<uint16_t, uint8_t>>;

inline void load_board(const ines_hdr& h) {
    std::vector<uint8_t> img = ines_image(h);
    ASSERT_TRUE(cyc_load_ines(img.data(), img.size()));
    hw.cycles = 1000;
}

// Register writes through the CPU bus, a few cycles apart.
inline void bus_writes(const writes& w) {
    for (auto [address, value] : w) {
        hw.cycles += 4;
        hw_bus_write(address, value);
    }
}

// The 4 KB PRG page each CPU page $8000-$F000 reads.
inline pages prg_map() {
    pages p;
    for (int i = 0; i < 8; ++i) p[i] = hw_bus_read(uint16_t(0x8000 + i * 0x1000));
    return p;
}

// The 1 KB CHR page behind each PPU pattern page.
inline pages chr_map() {
    pages p;
    for (int i = 0; i < 8; ++i) p[i] = int(hw_cart.chr_off[i] >> 10);
    return p;
}

// Four 8 KB PRG banks as 4 KB pages.
inline pages prg8(int a, int b, int c, int d) {
    return {a * 2, a * 2 + 1, b * 2, b * 2 + 1, c * 2, c * 2 + 1, d * 2, d * 2 + 1};
}

// Loads the image, makes the writes and checks the page maps and the
// mirroring they leave.
inline void expect_maps(const ines_hdr& image, const writes& w, const pages& prg, const pages& chr, int mirroring) {
    load_board(image);
    bus_writes(w);
    EXPECT_EQ(prg_map(), prg);
    EXPECT_EQ(chr_map(), chr);
    EXPECT_EQ(hw_cart.mirroring, mirroring);
}

// One row of a board's map table (the same row as the rig's): an image, the
// writes after power-on, and the maps and mirroring they leave.
using map_case = rig::map_case;

// CPU cycles of the board clock until the IRQ line rises (0: not within max);
// the first clock sees hw.cycles + 1.
inline int cycles_until_irq(int max) {
    for (int n = 1; n <= max; ++n) {
        hw.cycles++;
        hw_cart_cpu_clock();
        if (hw_cart_irq()) return n;
    }
    return 0;
}

inline writes operator+(writes a, const writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
