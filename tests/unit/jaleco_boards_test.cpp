// Jaleco SS88006 and the Jaleco latch boards on page-numbered images.
#include "tests/unit/board_rig.h"

namespace jaleco_boards_test {

using namespace rig;

// Each SS88006 bank is built from the low nibbles of two registers, low half first: 0x35 then 0x21
// gives 0x15, page 21. On the JF-13, 0x65 splits into PRG bits 4-5 (2) and a CHR bank of bits 0-1
// plus bit 6 as its third bit (1 + 4 = 5). Mapper 87 swaps its two CHR bits, so 1 selects bank 2.
TEST(JalecoBoards, WritesMapPagesAndMirroring) {
    const ines_hdr ss88006{.prg_kb = 256, .chr_kb = 256, .mapper = 18};
    run({
        {"ss88006 power-on", ss88006, {}, p8(0, 0, 0, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"ss88006 nibbles", ss88006,
         {{0x8000, 0x35}, {0x8001, 0x21}, {0x8002, 3}, {0x9000, 2}, {0x9001, 0},
          {0xA000, 7}, {0xA001, 1}, {0xA002, 3}, {0xD002, 0x0F}, {0xD003, 0x0E}, {0xF002, 1}},
         p8(21, 3, 2, 31), {23, 3, 0, 0, 0, 0, 0, 0xEF}, 1},
        {"ss88006 prg masked to 6 bits", ss88006, {{0x8001, 0x0F}, {0xF002, 3}}, p8(16, 0, 0, 31),
         {0, 0, 0, 0, 0, 0, 0, 0}, 3},
        {"jf-17", {.prg_kb = 128, .chr_kb = 128, .mapper = 72}, {{0x8FFF, 0xC3}}, p16(3, 7), c8(3), -1},
        {"jf-19", {.prg_kb = 128, .chr_kb = 128, .mapper = 92}, {{0x8FFF, 0x83}}, p16(0, 3), c8(0), -1},
        {"jf-13", {.prg_kb = 128, .chr_kb = 64, .mapper = 86}, {{0x6000, 0x65}}, p32(2), c8(5), -1},
        {"jf-13 $7000 ignored", {.prg_kb = 128, .chr_kb = 64, .mapper = 86}, {{0x7000, 0x65}}, p32(0),
         c8(0), -1},
        {"j87", {.chr_kb = 32, .mapper = 87}, {{0x6000, 0x01}}, p32(0), c8(2), -1},
        {"j87 bit 1", {.chr_kb = 32, .mapper = 87}, {{0x7FFF, 0x02}}, p32(0), c8(1), -1},
        {"jf-10", {.chr_kb = 64, .mapper = 101}, {{0x6000, 0x03}}, p32(0), c8(3), -1},
        {"jf-11/14", {.prg_kb = 128, .chr_kb = 128, .mapper = 140}, {{0x7000, 0x13}}, p32(1), c8(3), -1},
    });
}

TEST(JalecoBoards, EdgeTriggeredBankLoads) {
    load({.prg_kb = 128, .chr_kb = 128, .mapper = 72});
    write(0x8FFF, 0x81);
    EXPECT_EQ(prg(), p16(1, 7));
    write(0x8FFF, 0x82);  // bit 7 was already set: no load
    EXPECT_EQ(prg(), p16(1, 7));
    // Dropping bit 7 loads nothing, but it gives the next write a rising edge to load on.
    write(0x8FFF, 0x02);
    write(0x8FFF, 0x82);
    EXPECT_EQ(prg(), p16(2, 7));
    write(0x8FFF, 0x45);  // bit 6 rises: CHR; bit 7 falls
    EXPECT_EQ(chr(), c8(5));
    EXPECT_EQ(prg(), p16(2, 7));
    // The value meets the ROM byte: $24 at $8123 (bank 2) turns $FF into $24.
    hw_cart.prg_data[2 * 16384 + 0x123] = 0x24;
    // Bank 2 is still mapped at $8000, so the write meets the byte just planted: 0xFF & 0x24 is
    // 0x24.
    write(0x8123, 0xFF);
    EXPECT_EQ(hw_cart.latch, 0x24);
}

TEST(JalecoBoards, LatchWritesDoNotReachRam) {
    // The board gets RAM at $6000 too, the same address as the latch, so a write could land in
    // both.
    load({.chr_kb = 32, .mapper = 87, .nes2 = true, .b10 = 0x07});
    write(0x6000, 0x01);
    EXPECT_EQ(hw_cart.wram[0], 0);
    // Starting from a nonzero value shows that the 0 really came from the read.
    uint8_t v = 0xAA;
    ASSERT_TRUE(hw_cart_cpu_read(0x6000, &v));
    EXPECT_EQ(v, 0);
}

TEST(JalecoBoards, CounterWidths) {
    struct width_case {
        uint8_t irq_ctrl;
        uint16_t counter;
        uint16_t after_first;  // counter after the first counted cycle
        int clocks;            // board clocks until the IRQ
    };
    // The IRQ comes on the wrap below zero, not on reaching it: 2 goes to 1, 0, then wraps, which
    // takes three clocks. A narrow counter wraps only its own low bits.
    const width_case cases[] = {
        {0x09, 0x1230, 0x123F, 1},  // 4-bit: the high 12 bits stay
        {0x05, 0x1200, 0x12FF, 1},  // 8-bit
        {0x03, 0x1002, 0x1001, 3},  // 12-bit
        {0x01, 0x0002, 0x0001, 3},  // 16-bit
        {0x0F, 0x0002, 0x0001, 3},  // bit 3 wins over bits 1-2
        {0x01, 0x0000, 0xFFFF, 1},
    };
    for (const width_case& t : cases) {
        SCOPED_TRACE(t.irq_ctrl);
        load({.prg_kb = 256, .chr_kb = 256, .mapper = 18});
        // The address works out to $E000 + i, one nibble per register with the lowest first:
        // 0x1230 is sent as 0, 3, 2, 1.
        for (int i = 0; i < 4; ++i)
            write(uint16_t(0xE000 + (i >> 1) * 2 + (i & 1)), uint8_t(t.counter >> (4 * i)));
        // The nibbles only fill the reload value; this write moves it into the counter.
        write(0xF000, 0);
        EXPECT_EQ(hw_cart.jaleco.counter, t.counter);
        write(0xF001, t.irq_ctrl);
        // The first cycle is clocked by hand so that the counter can be read right after it; the
        // helper then counts the remaining clocks.
        hw.cycles++;
        hw_cart_cpu_clock();
        EXPECT_EQ(hw_cart.jaleco.counter, t.after_first);
        EXPECT_EQ(hw_cart_irq(), t.clocks == 1);
        if (t.clocks > 1) {
            EXPECT_EQ(clocks_to_irq(10), t.clocks - 1);
        }
    }
}

TEST(JalecoBoards, CounterAcknowledgeAndStop) {
    load({.prg_kb = 256, .chr_kb = 256, .mapper = 18});
    write(0xF001, 0x09);  // counter 0: IRQ on the first cycle
    EXPECT_EQ(clocks_to_irq(1), 1);
    write(0xF001, 0x08);  // acknowledges and stops counting
    EXPECT_FALSE(hw_cart_irq());
    EXPECT_EQ(clocks_to_irq(100), -1);
    // The first wrap left the 4-bit counter at 15 and stopping kept it there, so 15 clocks reach 0
    // and the 16th wraps.
    write(0xF001, 0x09);
    EXPECT_EQ(clocks_to_irq(16), 16);
    write(0xF000, 0);  // reloading acknowledges too
    EXPECT_FALSE(hw_cart_irq());
}

TEST(JalecoBoards, RamControl) {
    load({.prg_kb = 256, .chr_kb = 256, .mapper = 18, .nes2 = true, .b10 = 0x07});
    uint8_t v = 0;
    EXPECT_FALSE(hw_cart_cpu_read(0x6000, &v));
    // Bit 0 opens the RAM for reading and bit 1 allows writing; before this write, reads are not
    // answered.
    write(0x9002, 0x03);
    write(0x6000, 0x5A);
    write(0x9002, 0x01);  // readable, write-protected
    write(0x6000, 0x11);
    ASSERT_TRUE(hw_cart_cpu_read(0x6000, &v));
    EXPECT_EQ(v, 0x5A);
    // Had this reached the control register, 0 would have closed the RAM and the read below would
    // fail.
    write(0x9003, 0x00);  // odd address: nothing
    ASSERT_TRUE(hw_cart_cpu_read(0x6000, &v));
}

}  // namespace jaleco_boards_test
