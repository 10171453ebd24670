// Konami VRC6 (boards 24, 26): banking, nametable sources and the three
// sound channels at the mixer.
#include <algorithm>

#include "tests/unit/cart_pages.h"

namespace vrc6_test {

using namespace cart_pages;

namespace {

// Both images hold 256 KB of PRG, which is 64 pages of 4 KB, so the fixed last 8 KB shows up as
// pages 62 and 63. A PRG expectation lists the page behind each 4 KB of $8000-$FFFF.
const ines_hdr VRC6A{.prg_kb = 256, .chr_kb = 256, .mapper = 24};
const ines_hdr VRC6B{.prg_kb = 256, .chr_kb = 256, .mapper = 26};

struct bank_case {
    const char* name;
    ines_hdr image;
    writes w;
    pages prg, chr;
};

// Eight different values, one per CHR register, so a 1 KB slot in the result shows which register
// fed it. BANKS reads this list while it is being initialized, so the list must stay defined above
// it.
const writes CHR_REGS = {{0xD000, 1}, {0xD001, 2}, {0xD002, 3}, {0xD003, 4},
                         {0xE000, 5}, {0xE001, 6}, {0xE002, 7}, {0xE003, 8}};

// The list is taken by value: the mode write is appended to a copy and the shared CHR_REGS keeps
// its eight entries.
writes with(writes w, std::pair<uint16_t, uint8_t> last) {
    w.push_back(last);
    return w;
}

// A 16 KB bank number counts four pages and an 8 KB one two, so 3 gives 12-15 and 5 gives 10, 11.
// With bit 5 of $B003 set, a paired register loses its low bit to the address: in mode 1, R0 = 1
// gives 0, 1 and R1 = 2 gives 2, 3.
const bank_case BANKS[] = {
    {"power-on", VRC6A, {}, {0, 1, 2, 3, 0, 1, 62, 63}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"16 KB and 8 KB windows", VRC6A, {{0x8000, 3}, {0xC000, 5}}, {12, 13, 14, 15, 10, 11, 62, 63},
     {0, 0, 0, 0, 0, 0, 0, 0}},
    {"mode 0: eight 1 KB", VRC6A, with(CHR_REGS, {0xB003, 0x20}), {0, 1, 2, 3, 0, 1, 62, 63}, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"mode 1: R0-R3 doubled", VRC6A, with(CHR_REGS, {0xB003, 0x01}), {0, 1, 2, 3, 0, 1, 62, 63},
     {1, 1, 2, 2, 3, 3, 4, 4}},
    {"mode 1 with bit 5: 2 KB pairs", VRC6A, with(CHR_REGS, {0xB003, 0x21}), {0, 1, 2, 3, 0, 1, 62, 63},
     {0, 1, 2, 3, 2, 3, 4, 5}},
    {"mode 2: R4, R5 doubled", VRC6A, with(CHR_REGS, {0xB003, 0x02}), {0, 1, 2, 3, 0, 1, 62, 63},
     {1, 2, 3, 4, 5, 5, 6, 6}},
    {"mode 3 with bit 5: R4, R5 pairs", VRC6A, with(CHR_REGS, {0xB003, 0x23}), {0, 1, 2, 3, 0, 1, 62, 63},
     {1, 2, 3, 4, 4, 5, 6, 7}},
    {"VRC6b: A0/A1 swapped", VRC6B, {{0xD001, 9}, {0xD002, 10}, {0xE003, 11}}, {0, 1, 2, 3, 0, 1, 62, 63},
     {0, 10, 9, 0, 0, 0, 0, 11}},
};

}  // namespace

TEST(Vrc6, BankingByMode) {
    for (const bank_case& t : BANKS) {
        SCOPED_TRACE(t.name);
        // Rows name only the registers they change and expect power-on values elsewhere, so each
        // one needs a fresh load.
        ASSERT_TRUE(load(t.image));
        write_all(t.w);
        EXPECT_EQ(prg(), t.prg);
        EXPECT_EQ(chr(), t.chr);
    }
}

TEST(Vrc6, RamEnableAndFamicomOnly) {
    ASSERT_TRUE(load(VRC6A));
    EXPECT_TRUE(hw_cart_famicom_only());
    EXPECT_EQ(hw_cart.wram_readable, 0);
    // $A0 is the power-on $20 plus bit 7, which enables RAM reads and writes together.
    write_all({{0xB003, 0xA0}});
    EXPECT_EQ(hw_cart.wram_readable, 1);
    EXPECT_EQ(hw_cart.wram_writable, 1);
}

TEST(Vrc6, NametableA10) {
    struct nt_case {
        uint8_t ctrl;
        uint8_t r[4];  // R4-R7
        std::array<uint16_t, 4> a10;
    };
    const nt_case CASES[] = {
        // Power-on $20: PPU A10 drives A10 (vertical), R6/R7 do not matter.
        {0x20, {0, 0, 1, 1}, {0, 0x400, 0, 0x400}},
        {0x24, {0, 0, 0, 0}, {0, 0, 0x400, 0x400}},  // A11: horizontal
        {0x28, {0, 0, 1, 1}, {0, 0, 0, 0}},
        {0x2C, {0, 0, 0, 0}, {0x400, 0x400, 0x400, 0x400}},
        {0x23, {0, 0, 0, 0}, {0, 0, 0x400, 0x400}},  // mode 3 flips the choice
        {0x00, {0, 0, 0, 1}, {0, 0, 0x400, 0x400}},  // R6, R6, R7, R7
        {0x01, {1, 0, 1, 0}, {0x400, 0, 0x400, 0}},  // R4-R7
        {0x02, {0, 0, 1, 0}, {0x400, 0, 0x400, 0}},  // R6, R7, R6, R7
    };
    ASSERT_TRUE(load(VRC6A));
    for (const nt_case& t : CASES) {
        SCOPED_TRACE(int(t.ctrl));
        // The board is loaded once for all rows, so each row rewrites R4-R7 and the control to
        // leave nothing of the previous row behind.
        write_all({{0xE000, t.r[0]}, {0xE001, t.r[1]}, {0xE002, t.r[2]}, {0xE003, t.r[3]}, {0xB003, t.ctrl}});
        for (int n = 0; n < 4; ++n) EXPECT_EQ(hw_cart_nt_a10(uint16_t(0x2000 + n * 0x400 + 5)), t.a10[n]);
        uint8_t b = 0;
        // False means the board supplies no data itself and only steers A10.
        EXPECT_FALSE(hw_cart_nt_read(0x2000, 1, &b));
        EXPECT_FALSE(hw_cart_nt_write(0x2000, 1));
    }
}

TEST(Vrc6, ChrRomNametables) {
    ASSERT_TRUE(load(VRC6A));
    write_all({{0xE002, 0x40}, {0xE003, 0x51}, {0xB003, 0x10}});  // m = 0: R6, R6, R7, R7
    uint8_t b = 0;
    EXPECT_TRUE(hw_cart_nt_read(0x2005, 1, &b));
    EXPECT_EQ(b, 0x40);
    EXPECT_TRUE(hw_cart_nt_read(0x2C05, 1, &b));
    EXPECT_EQ(b, 0x51);
    EXPECT_TRUE(hw_cart_nt_write(0x2005, 0x99));  // CHR ROM: dropped
    EXPECT_TRUE(hw_cart_nt_read(0x2005, 1, &b));
    EXPECT_EQ(b, 0x40);
    // $30 (bit 5, e = 0): R6 / R7 by A11 with bit 0 from PPU A10.
    write_all({{0xB003, 0x30}});
    // R6 = $40 with PPU A10 set reads page $41; below, R7 = $51 with A10 clear reads $50, so the
    // address bit replaces the register's bit 0.
    EXPECT_TRUE(hw_cart_nt_read(0x2405, 1, &b));
    EXPECT_EQ(b, 0x41);
    EXPECT_TRUE(hw_cart_nt_read(0x2805, 1, &b));
    EXPECT_EQ(b, 0x50);
}

namespace {

// Cycles (out of n) with a non-zero level, and the most negative level.
std::pair<int, double> run_level(int n) {
    int on = 0;
    double low = 0;
    for (int i = 0; i < n; ++i) {
        clock(1);
        double l = hw_cart_audio_level();
        if (l != 0) ++on;
        if (l < low) low = l;
    }
    return {on, low};
}

}  // namespace

TEST(Vrc6, PulseDutyAndVolume) {
    struct pulse_case {
        writes w;
        // The period register plus one, after any shift: 9 gives 10, $03F >> 4 gives 4, and $100
        // >> 8 gives 2.
        int period;      // CPU cycles per step
        int high_steps;  // of 16
        int volume;
    };
    const pulse_case CASES[] = {
        {{{0x9000, 0x7F}, {0x9001, 9}, {0x9002, 0x80}}, 10, 8, 15},   // duty 7
        {{{0x9000, 0x05}, {0x9001, 9}, {0x9002, 0x80}}, 10, 1, 5},    // duty 0
        {{{0x9000, 0x8A}, {0x9001, 9}, {0x9002, 0x80}}, 10, 16, 10},  // ignore duty
        {{{0xA000, 0x3F}, {0xA001, 0x3F}, {0xA002, 0x80}, {0x9003, 2}}, 4, 4, 15},  // period >> 4
        {{{0xA000, 0x3F}, {0xA001, 0x00}, {0xA002, 0x81}, {0x9003, 4}}, 2, 4, 15},  // period >> 8
    };
    for (const pulse_case& t : CASES) {
        ASSERT_TRUE(load(VRC6A));
        write_all(t.w);
        clock(3 * 16 * t.period);  // settle into whole periods
        // The window is four full 16-step sequences, so the count does not depend on where in the
        // duty cycle it starts. Duty 7 at period 10 is high for 8 * 10 * 4 = 320 of 640 cycles.
        auto [on, low] = run_level(16 * t.period * 4);
        EXPECT_EQ(on, t.high_steps * t.period * 4);
        EXPECT_DOUBLE_EQ(low, -0.00992 * t.volume);
    }
}

TEST(Vrc6, SawRampAndHalt) {
    ASSERT_TRUE(load(VRC6A));
    // Six additions of 42 reach 252, the highest peak that fits the 8-bit accumulator; 43 would
    // give 258. A ramp lasts 14 saw clocks, 28 cycles here, so the loop below spans five ramps.
    write_all({{0xB000, 42}, {0xB001, 1}, {0xB002, 0x80}});  // one saw clock every 2 cycles
    int restarts = 0, peak = 0;
    for (int i = 0; i < 2 * 14 * 5; ++i) {
        uint8_t before = hw_cart.vrc6.accumulator;
        clock(1);
        peak = std::max(peak, int(hw_cart.vrc6.accumulator));
        if (before && !hw_cart.vrc6.accumulator) ++restarts;
    }
    EXPECT_EQ(peak, 252);
    EXPECT_EQ(restarts, 5);
    // At its peak the level is 31 units.
    while (hw_cart.vrc6.accumulator != 252) clock(1);
    // The mixer takes the top five bits of the accumulator: 252 >> 3 = 31.
    EXPECT_DOUBLE_EQ(hw_cart_audio_level(), -0.00992 * 31);

    // Halt freezes the channels but the IRQ counter keeps running.
    write_all({{0xF000, 0xFE}, {0xF001, 0x06}, {0x9003, 1}});
    // Copied after the halt write, so only the cycles clocked below could make a difference. The
    // IRQ latch of $FE in cycle mode overflows on its second count, within those three cycles.
    const vrc6_sound frozen = hw_cart.vrc6;
    clock(3);
    EXPECT_EQ(hw_cart.vrc6.accumulator, frozen.accumulator);
    EXPECT_EQ(hw_cart.vrc6.timer[2], frozen.timer[2]);
    EXPECT_TRUE(hw_cart_irq());

    // Disabling the saw resets it.
    write_all({{0xB002, 0x00}});
    // The halt is still on and no clock() comes between, so the reset must come from the $B002
    // write and not from a channel clock.
    EXPECT_EQ(hw_cart.vrc6.accumulator, 0);
    EXPECT_EQ(hw_cart.vrc6.step[2], 0);
}

}  // namespace vrc6_test
