// The ppu_picture test program run on the interpreter: a picture set up by
// 6502 code with fine scroll, a flipped 8x16 sprite 0 and a mid-frame $2006
// write after the sprite-0 hit, then rendering off with v in palette space.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "tests/unit/cart_release.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/ppu.h"

namespace ppu_program_test {

namespace {

bool load_nrom(const char* name, std::vector<uint8_t>& image) {
    std::string path = std::string(FERL_TESTPROG_DIR) + "/" + name + ".nes";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    image.assign(16 + 0x8000 + 0x2000, 0);
    size_t n = std::fread(image.data(), 1, image.size(), f);
    std::fclose(f);
    if (n != image.size() || image[4] != 2 || image[5] != 1) return false;
    release_loaded_cart(image.data() + 16, image.data() + 16 + 0x8000);
    std::memset(&hw_cart, 0, sizeof hw_cart);
    hw_cart.prg_data = image.data() + 16;
    hw_cart.prg_size = 0x8000;
    hw_cart.prg_pages = 8;
    hw_cart.chr_data = image.data() + 16 + 0x8000;
    hw_cart.chr_size = 0x2000;
    hw_cart.chr_pages = 8;
    for (uint32_t i = 0; i < 8; ++i) {
        hw_cart.prg_off[i] = i * 0x1000;
        hw_cart.chr_off[i] = i * 0x400;
    }
    hw_cart.mirroring = 1;
    return true;
}

void power_on() {
    hw_clock_power_on(0, 0, 0);
    ppu_power_on();
    apu_power_on();
    hw_clock_first_tick();
    cpu_power_on();
    cpu_power_on_sequence();
}

template <class Pred>
bool run_until(Pred done, long max_steps = 3000000) {
    for (long i = 0; i < max_steps; ++i) {
        if (done()) return true;
        if (cpu.jammed) return false;
        cpu_interp_step();
    }
    return false;
}

int sprite_pixel(int row, int col) {  // rows 0-15 of the unflipped 4/5 pair
    if (row < 8) return col == row ? 1 : 0;
    return col == 7 - (row - 8) ? 2 : 0;
}

class PpuProgram : public ::testing::Test {
protected:
    std::vector<uint8_t> image;
    void TearDown() override {
        hw_cart.prg_data = nullptr;
        hw_cart.chr_data = nullptr;
    }
    static uint16_t pixel(int x, int y) { return hw_frame_index[y * 256 + x]; }
};

}  // namespace

TEST_F(PpuProgram, PictureWithScrollSpriteAndMidFrameAddressWrite) {
    ASSERT_TRUE(load_nrom("ppu_picture", image));
    power_on();
    ASSERT_TRUE(run_until([] { return hw.ram[0x10] == 3; }));

    // Lines before the hit: scroll (3, 0), tile 1 across nametable $2000; from
    // x 253 on the next nametable ($2400, never written: empty tiles) shows.
    for (int y = 0; y < 100; ++y) {
        const frame_line& fl = hw_frame_lines[y];
        ASSERT_EQ(fl.v, ((y & 7) << 12) | ((y >> 3) << 5) | 2) << y;
        ASSERT_EQ(fl.fine_x, 3);
        ASSERT_EQ(fl.ctrl, 0x20);
        ASSERT_EQ(fl.mask, 0x1E);
        for (int x = 0; x < 256; ++x) ASSERT_EQ(pixel(x, y), x < 253 ? 0x11 : 0x0F) << x << "," << y;
    }
    // The write lands on the hit line: the next line starts at row 24, fine Y 3.
    int first = -1;
    for (int y = 100; y < 110 && first < 0; ++y)
        if (hw_frame_lines[y].v == 0x3302) first = y;
    ASSERT_GE(first, 101);
    ASSERT_LE(first, 103);
    const int columns[8] = {3, 3, 1, 1, 2, 2, 0, 0};
    for (int y = first; y < first + 5; ++y)
        for (int x = 0; x < 256; ++x) {
            if (x >= 100 && x < 108) continue;  // the sprite
            int px = x < 253 ? columns[(x + 3) & 7] : 0;
            ASSERT_EQ(pixel(x, y), px ? 0x10 + px : 0x0F) << x << "," << y;
        }
    EXPECT_EQ(pixel(50, first + 5), 0x11);  // row 25 again
    // Sprite 0: 8x16, flipped both ways, palette 1, lines 100-115.
    int opaque = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 8; ++c) {
            int px = sprite_pixel(15 - r, 7 - c);
            if (!px) continue;
            ++opaque;
            EXPECT_EQ(pixel(100 + c, 100 + r), 0x24 + px) << "row " << r << " col " << c;
        }
    EXPECT_EQ(opaque, 16);

    // Rendering off with v at $3F05: the whole picture shows that entry.
    ASSERT_TRUE(run_until([] { return hw.ram[0xF0] == 0xA5; }));
    hw_frame_end_hit = 0;
    ASSERT_TRUE(run_until([] { return hw_frame_end_hit != 0; }));
    hw_frame_end_hit = 0;
    ASSERT_TRUE(run_until([] { return hw_frame_end_hit != 0; }));
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 256; x += 5) ASSERT_EQ(pixel(x, y), 0x15) << x << "," << y;
}

}  // namespace ppu_program_test
