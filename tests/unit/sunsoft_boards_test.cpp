// Sunsoft-1, -2, -3 and -4 boards on page-numbered images.
#include "tests/unit/board_rig.h"

namespace sunsoft_boards_test {

using namespace rig;

// Each row gives an image, the writes to make and the PRG pages, CHR pages and mirroring expected
// afterwards. Most written values pack several fields, so each row pins how they split. On
// Sunsoft-1, $35 gives 4 KB CHR banks 5 and 7: the low digit 5 is used as is, while the high digit
// 3 gets bit 2 set. On mapper 89, $A5 gives PRG bank 2 from bits 4-6 and CHR bank 13 from bit 7
// (8) plus the low bits (5). The last three Sunsoft-3 writes hit addresses that must not decode,
// so their 7s must leave no trace.
TEST(SunsoftBoards, WritesMapPagesAndMirroring) {
    run({
        {"sunsoft-1 power-on", {.chr_kb = 32, .mapper = 184}, {}, p32(0), c4(0, 4), -1},
        {"sunsoft-1", {.chr_kb = 32, .mapper = 184}, {{0x7123, 0x35}}, p32(0), c4(5, 7), -1},
        {"sunsoft-1 below $6000", {.chr_kb = 32, .mapper = 184}, {{0x5123, 0x35}, {0x8FFF, 0x35}},
         p32(0), c4(0, 4), -1},
        {"sunsoft-2 (3 board)", {.prg_kb = 128, .chr_kb = 128, .mapper = 89}, {{0x8FFF, 0xA5}},
         p16(2, 7), c8(13), 2},
        {"sunsoft-2 bit 3", {.prg_kb = 128, .chr_kb = 128, .mapper = 89}, {{0x8FFF, 0x18}},
         p16(1, 7), c8(0), 3},
        {"sunsoft-2 (3R board)", {.prg_kb = 128, .chr_kb = 0, .mapper = 93}, {{0x8FFF, 0x31}},
         p16(3, 7), c8(0), -1},
        {"sunsoft-3", {.prg_kb = 128, .chr_kb = 128, .mapper = 67},
         {{0x8800, 1}, {0x9800, 2}, {0xA800, 3}, {0xB800, 0x45}, {0xE800, 2}, {0xF800, 3},
          {0x9000, 7}, {0xA000, 7}, {0x7800, 7}},
         p16(3, 7), c2(1, 2, 3, 5), 2},
        {"sunsoft-3 mirroring", {.prg_kb = 128, .chr_kb = 128, .mapper = 67}, {{0xE800, 1}},
         p16(0, 7), c8(0), 0},
        {"sunsoft-4", {.prg_kb = 128, .chr_kb = 256, .mapper = 68},
         {{0x8000, 1}, {0x9000, 2}, {0xA000, 3}, {0xB000, 4}, {0xF000, 0x15}, {0xE000, 3}},
         p16(5, 7), c2(1, 2, 3, 4), 3},
    });
}

TEST(SunsoftBoards, Sunsoft1WriteNeverReachesRam) {
    // NES 2.0 byte 10 = $07 declares 64 << 7 = 8192 bytes of RAM, so there is memory at $6000 that
    // a stray write could change.
    load({.chr_kb = 32, .mapper = 184, .nes2 = true, .b10 = 0x07});
    write(0x6000, 0x11);
    EXPECT_EQ(hw_cart.wram[0], 0);
    EXPECT_EQ(chr(), c4(1, 5));
}

TEST(SunsoftBoards, Sunsoft2ChrRamEnable) {
    load({.prg_kb = 128, .chr_kb = 0, .mapper = 93});
    hw_cart.chr_data[0x0456] = 0x99;
    EXPECT_EQ(hw_cart_chr_read(0x0456), 0x99);
    for (uint8_t w : hw_cart.chr_writable) EXPECT_EQ(w, 1);
    write(0x8FFF, 0x30);  // bit 0 clear: CHR RAM off
    EXPECT_EQ(hw_cart.ctrl, 0);
    // With CHR RAM off, the read gives the low byte of the address, $56; the stored $99 differs
    // from it, so the two cases can't be confused.
    EXPECT_EQ(hw_cart_chr_read(0x0456), 0x56);
    for (uint8_t w : hw_cart.chr_writable) EXPECT_EQ(w, 0);
    write(0x8FFF, 0x31);
    // The byte outlasts the disable: the bit gates access and does not clear the memory.
    EXPECT_EQ(hw_cart_chr_read(0x0456), 0x99);
    for (uint8_t w : hw_cart.chr_writable) EXPECT_EQ(w, 1);
}

TEST(SunsoftBoards, Sunsoft3CounterLoadsHighThenLow) {
    load({.prg_kb = 128, .chr_kb = 128, .mapper = 67});
    write(0xC800, 0x01);
    write(0xC800, 0x00);
    EXPECT_EQ(hw_cart.irq_counter16, 0x0100);
    write(0xD800, 0x10);
    // From $0100, 256 clocks reach 0 and one more wraps to $FFFF and raises the IRQ.
    EXPECT_EQ(clocks_to_irq(1000), 257);
    EXPECT_EQ(hw_cart.irq_counter16, 0xFFFF);
    EXPECT_EQ(hw_cart.irq_enable, 0);  // stops after the wrap
    write(0x8000, 0);
    EXPECT_FALSE(hw_cart_irq());
    // 70000 is more than the 65536 clocks of a full count, so a counter still running would have
    // wrapped again.
    EXPECT_EQ(clocks_to_irq(70000), -1);

    // $D800 resets the write toggle: the next $C800 is the high byte again.
    write(0xC800, 0x12);
    write(0xD800, 0x00);
    write(0xC800, 0x34);
    // Without the reset, $34 would have landed in the low byte and $56 in the high one, giving
    // $5634.
    write(0xC800, 0x56);
    EXPECT_EQ(hw_cart.irq_counter16, 0x3456);
}

TEST(SunsoftBoards, Sunsoft4ChrRomNametables) {
    struct nt_case {
        const char* name;
        uint8_t ctrl;
        uint8_t four_screen;
        uint16_t address;
        int page;  // 1 KB CHR page read, or -1: console nametable RAM
    };
    // R4 = $81, R5 = $82 after the OR with $80; CHR is 256 KB (256 pages).
    const nt_case cases[] = {
        {"off", 0x01, 0, 0x2400, -1},
        {"vertical low", 0x10, 0, 0x2800, 0x81},
        {"vertical high", 0x10, 0, 0x2C00, 0x82},
        {"horizontal low", 0x11, 0, 0x2400, 0x81},
        {"horizontal high", 0x11, 0, 0x2800, 0x82},
        {"one-screen 0", 0x12, 0, 0x2C00, 0x81},
        {"one-screen 1", 0x13, 0, 0x2000, 0x82},
        {"four-screen nt 0", 0x13, 1, 0x2000, 0x81},
        {"four-screen nt 1", 0x12, 1, 0x2400, 0x82},
    };
    for (const nt_case& t : cases) {
        SCOPED_TRACE(t.name);
        load({.prg_kb = 128, .chr_kb = 256, .mapper = 68});
        // As one-screen modes, $13 and $12 would select $82 and $81, so the four-screen rows pass
        // only if this flag overrides the mirroring bits.
        hw_cart.header.four_screen = t.four_screen;
        write(0xC000, 0x01);
        write(0xD000, 0x02);
        write(0xE000, t.ctrl);
        // $EE matches no expected page, so it shows that a declined read leaves the output
        // untouched.
        uint8_t v = 0xEE;
        EXPECT_EQ(hw_cart_nt_read(t.address | 0x123, 1, &v), t.page >= 0);
        // A write is claimed even though the page is ROM.
        EXPECT_EQ(hw_cart_nt_write(t.address, 0x55), t.page >= 0);
        if (t.page >= 0) {
            EXPECT_EQ(v, t.page);
        } else {
            EXPECT_EQ(v, 0xEE);
        }
    }
}

TEST(SunsoftBoards, Sunsoft4RamEnable) {
    load({.prg_kb = 128, .chr_kb = 128, .mapper = 68, .nes2 = true, .b10 = 0x07});
    uint8_t v = 0;
    EXPECT_FALSE(hw_cart_cpu_read(0x6000, &v));  // disabled after power-on
    write(0x6000, 0x42);
    EXPECT_EQ(hw_cart.wram[0], 0);
    // Bit 4 of the PRG bank register enables the RAM; the same write that was dropped above must
    // now stick.
    write(0xF000, 0x10);
    write(0x6000, 0x42);
    ASSERT_TRUE(hw_cart_cpu_read(0x6000, &v));
    EXPECT_EQ(v, 0x42);
}

}  // namespace sunsoft_boards_test
