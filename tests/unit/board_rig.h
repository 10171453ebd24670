// Board harness on page-numbered images: every 4 KB PRG page holds its page
// number (except its last byte, $FF, so register writes to $xFFF meet no
// bus conflict), every 1 KB CHR page its page number.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/loader.h"
#include "tests/unit/ines_images.h"

namespace rig {

using pages = std::array<int, 8>;
using writes = std::vector<std::pair<uint16_t, uint8_t>>;

inline void load(const ines_hdr& h) {
    std::vector<uint8_t> img = ines_image(h);
    ASSERT_TRUE(cyc_load_ines(img.data(), img.size())) << "mapper " << h.mapper;
    for (uint32_t p = 0; p < hw_cart.prg_pages; ++p) hw_cart.prg_data[p * 4096 + 0xFFF] = 0xFF;
    hw.cycles = 1000;
    hw.cpu_addr = 0;
}

inline void write(uint16_t address, uint8_t value) { hw_bus_write(address, value); }
inline void write_all(const writes& w) {
    for (const auto& [a, v] : w) write(a, v);
}

// The page number each 4 KB CPU page reads.
inline pages prg() {
    pages p;
    for (int i = 0; i < 8; ++i) p[i] = hw_bus_read(uint16_t(0x8000 + i * 0x1000));
    return p;
}
// The 1 KB CHR page each PPU pattern page maps (by page-map entry).
inline pages chr() {
    pages p;
    for (int i = 0; i < 8; ++i) p[i] = int(hw_cart.chr_off[i] >> 10);
    return p;
}

// 8 KB banks at $8000, $A000, $C000, $E000.
inline pages p8(int a, int b, int c, int d) {
    return {a * 2, a * 2 + 1, b * 2, b * 2 + 1, c * 2, c * 2 + 1, d * 2, d * 2 + 1};
}
inline pages p16(int lo, int hi) { return p8(lo * 2, lo * 2 + 1, hi * 2, hi * 2 + 1); }
inline pages p32(int n) { return p16(n * 2, n * 2 + 1); }
// CHR: 2 KB banks, 4 KB halves, one 8 KB bank.
inline pages c2(int a, int b, int c, int d) {
    return {a * 2, a * 2 + 1, b * 2, b * 2 + 1, c * 2, c * 2 + 1, d * 2, d * 2 + 1};
}
inline pages c4(int lo, int hi) { return c2(lo * 2, lo * 2 + 1, hi * 2, hi * 2 + 1); }
inline pages c8(int n) { return c4(n * 2, n * 2 + 1); }

// One row of a board table: writes after power-on and the maps they leave.
struct map_case {
    const char* name;
    ines_hdr image;
    writes w;
    pages prg;
    pages chr;
    int mirroring;  // -1: not checked
};

inline void run(const std::vector<map_case>& cases) {
    for (const map_case& t : cases) {
        SCOPED_TRACE(t.name);
        load(t.image);
        write_all(t.w);
        EXPECT_EQ(prg(), t.prg);
        EXPECT_EQ(chr(), t.chr);
        if (t.mirroring >= 0) {
            EXPECT_EQ(hw_cart.mirroring, t.mirroring);
        }
    }
}

// CPU cycles of the board clock after a write made on cycle hw.cycles: the
// clock at the end of that cycle sees hw.cycles + 1. Returns the number of
// board clocks until the IRQ output rises, or -1 within `limit`.
inline int clocks_to_irq(int limit) {
    for (int n = 1; n <= limit; ++n) {
        hw.cycles++;
        hw_cart_cpu_clock();
        if (hw_cart_irq()) return n;
    }
    return -1;
}

}  // namespace rig
