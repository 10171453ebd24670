// Page-numbered cartridge images for the board tests: load one and read
// back which 4 KB PRG page and 1 KB CHR page each window maps.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/loader.h"
#include "tests/unit/ines_images.h"

namespace cart_pages {

using pages = std::array<int, 8>;
using writes = std::vector<std::pair<uint16_t, uint8_t>>;

inline bool load(const ines_hdr& h) {
    std::vector<uint8_t> img = ines_image(h);
    bool ok = cyc_load_ines(img.data(), img.size());
    hw.cycles = 1000;
    return ok;
}

inline void write_all(const writes& w) {
    for (auto [address, value] : w) {
        hw.cycles += 4;
        hw_cart_cpu_write(address, value);
    }
}

// 4 KB page number at $8000 + i × $1000; -1 for an open-bus page.
inline pages prg() {
    pages p;
    for (int i = 0; i < 8; ++i) {
        uint32_t w = hw_cart.prg_off[i];
        p[i] = (w & CART_PRG_OPEN_BUS) ? -1 : (w & CART_PRG_RAM) ? 1000 + int((w & 0x1FFFF) >> 12)
                                                               : int(w >> 12);
    }
    return p;
}

// 1 KB page number at i × $400 (through the page map).
inline pages chr() {
    pages p;
    for (int i = 0; i < 8; ++i) p[i] = hw_cart_chr_read(uint16_t(i * 0x400 + 0x155));
    return p;
}

// n CPU cycles of the board's clock.
inline void clock(int n) {
    for (int i = 0; i < n; ++i) {
        hw.cycles++;
        hw_cart_cpu_clock();
    }
}

}  // namespace cart_pages
