// Sunsoft FME-7 (board 69): command registers, the $6000 window, the 16-bit
// IRQ counter, and the 5B synthesizer's tone, envelope and levels.
#include <algorithm>
#include <cmath>

#include "tests/unit/cart_pages.h"

namespace fme7_test {

using namespace cart_pages;

namespace {

const ines_hdr FME7{.prg_kb = 256, .chr_kb = 256, .mapper = 69};  // iNES: 8 KB RAM

writes cmd(uint8_t command, uint8_t value) { return {{0x8000, command}, {0xA000, value}}; }

writes cat(std::initializer_list<writes> parts) {
    writes all;
    for (const writes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(Fme7, CommandRegisters) {
    struct bank_case {
        const char* name;
        writes w;
        pages prg, chr;
        int mirroring;
    };
    const bank_case CASES[] = {
        {"power-on", {}, {0, 1, 0, 1, 0, 1, 62, 63}, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"CHR 0-7", cat({cmd(0, 9), cmd(3, 4), cmd(7, 200)}), {0, 1, 0, 1, 0, 1, 62, 63}, {9, 0, 0, 4, 0, 0, 0, 200}, 1},
        {"PRG 9-11", cat({cmd(9, 3), cmd(10, 0x45), cmd(11, 31)}), {6, 7, 10, 11, 62, 63, 62, 63},
         {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"horizontal", cmd(12, 1), {0, 1, 0, 1, 0, 1, 62, 63}, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"one-screen 1", cmd(12, 0xFF), {0, 1, 0, 1, 0, 1, 62, 63}, {0, 0, 0, 0, 0, 0, 0, 0}, 3},
    };
    for (const bank_case& t : CASES) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(load(FME7));
        write_all(t.w);
        EXPECT_EQ(prg(), t.prg);
        EXPECT_EQ(chr(), t.chr);
        EXPECT_EQ(hw_cart.mirroring, t.mirroring);
    }
}

TEST(Fme7, Window6000RomOrRam) {
    ASSERT_TRUE(load(FME7));
    uint8_t v = 0;
    EXPECT_FALSE(hw_cart_cpu_read(0x5000, &v));
    write_all(cmd(8, 0x05));  // ROM bank 5
    EXPECT_EQ(hw_bus_read(0x6000), 10);
    EXPECT_EQ(hw_bus_read(0x7FFF), 11);
    write_all(cmd(8, 0x40));  // RAM selected, not enabled: open bus
    EXPECT_FALSE(hw_cart_cpu_read(0x6000, &v));
    hw_bus_write(0x6002, 0x44);
    EXPECT_EQ(hw_cart.wram[2], 0);
    write_all(cmd(8, 0xC0));  // RAM bank 0
    hw_bus_write(0x6002, 0x44);
    EXPECT_EQ(hw_cart.wram[2], 0x44);
    EXPECT_EQ(hw_bus_read(0x6002), 0x44);
    write_all(cmd(8, 0x00));
    EXPECT_EQ(hw_bus_read(0x6002), 0);
}

TEST(Fme7, SixteenBitIrq) {
    ASSERT_TRUE(load(FME7));
    write_all(cat({cmd(14, 0), cmd(15, 0), cmd(13, 0x81)}));
    EXPECT_FALSE(hw_cart_irq());
    clock(1);
    EXPECT_TRUE(hw_cart_irq());
    EXPECT_EQ(hw_cart.fme7.counter, 0xFFFF);
    write_all(cmd(13, 0x81));  // writing the control always acknowledges
    EXPECT_FALSE(hw_cart_irq());
    write_all(cat({cmd(14, 2), cmd(15, 0), cmd(13, 0x80)}));  // counting, IRQ off
    clock(5);
    EXPECT_FALSE(hw_cart_irq());
    EXPECT_EQ(hw_cart.fme7.counter, 0xFFFD);
    write_all(cat({cmd(14, 2), cmd(13, 0x01)}));  // IRQ on, not counting
    clock(5);
    EXPECT_EQ(hw_cart.fme7.counter, 0xFF02);
    EXPECT_FALSE(hw_cart_irq());
}

namespace {

writes s5b(uint8_t r, uint8_t value) { return {{0xC000, r}, {0xE000, value}}; }

}  // namespace

TEST(Sunsoft5b, ToneLevelsAndPeriod) {
    ASSERT_TRUE(load(FME7));
    // Channel A, tone only, period 0 (= 1), volume 15.
    write_all(cat({s5b(7, 0x3E), s5b(0, 0), s5b(1, 0), s5b(8, 15)}));
    std::vector<int> flips;
    double high = 0;
    for (int i = 0; i < 16 * 8; ++i) {
        uint8_t sq = hw_cart.s5b.squares;
        clock(1);
        if ((hw_cart.s5b.squares ^ sq) & 1) flips.push_back(i);
        high = std::max(high, hw_cart_audio_level());
    }
    ASSERT_EQ(flips.size(), 8u);
    for (size_t k = 1; k < flips.size(); ++k) EXPECT_EQ(flips[k] - flips[k - 1], 16);
    EXPECT_DOUBLE_EQ(high, 1.0 * 0.1488);

    // Volume 1 plays at entry 3 (-42 dB); a closed gate is silent.
    write_all(s5b(8, 1));
    while (!(hw_cart.s5b.squares & 1)) clock(1);
    EXPECT_DOUBLE_EQ(hw_cart_audio_level(), std::pow(10.0, -28 * 1.5 / 20) * 0.1488);
    while (hw_cart.s5b.squares & 1) clock(1);
    EXPECT_EQ(hw_cart_audio_level(), 0.0);

    // Period 100: one flip every 1600 CPU cycles.
    write_all(cat({s5b(0, 100), s5b(8, 15)}));
    hw_cart.s5b.tone_count[0] = 0;
    hw_cart.s5b.prescaler = 0;
    const int sq = hw_cart.s5b.squares & 1;
    clock(1599);
    EXPECT_EQ(hw_cart.s5b.squares & 1, sq);
    clock(1);
    EXPECT_NE(hw_cart.s5b.squares & 1, sq);
}

TEST(Sunsoft5b, EnvelopeShapes) {
    ASSERT_TRUE(load(FME7));
    // Envelope period 1: one step every 16 CPU cycles.
    write_all(cat({s5b(11, 1), s5b(12, 0), s5b(13, 0x0E)}));  // continue + alternate, rising
    std::vector<int> env;  // after each envelope step
    for (int i = 0; i < 16 * 66; ++i) {
        clock(1);
        if (hw_cart.s5b.prescaler == 0) env.push_back(hw_cart.s5b.env);
    }
    // 0 -> 31, one step turning, 31 -> 0, one step turning, rising again.
    EXPECT_EQ(env[0], 1);
    EXPECT_EQ(env[30], 31);
    EXPECT_EQ(env[31], 31);
    EXPECT_EQ(env[32], 30);
    EXPECT_EQ(env[62], 0);
    EXPECT_EQ(env[63], 0);
    EXPECT_EQ(env[64], 1);

    write_all(s5b(13, 0x09));  // continue + hold, down: one ramp, then 0
    EXPECT_EQ(hw_cart.s5b.env, 31);
    clock(16 * 40);
    EXPECT_EQ(hw_cart.s5b.env, 0);
    EXPECT_EQ(hw_cart.s5b.hold, 1);
    clock(16 * 40);
    EXPECT_EQ(hw_cart.s5b.env, 0);

    // The envelope drives the level when volume bit 4 is set.
    write_all(cat({s5b(7, 0x3F), s5b(8, 0x10), s5b(13, 0x0D)}));  // rise and hold at 31
    clock(16 * 40);
    EXPECT_EQ(hw_cart.s5b.env, 31);
    EXPECT_DOUBLE_EQ(hw_cart_audio_level(), 0.1488);
}

}  // namespace fme7_test
