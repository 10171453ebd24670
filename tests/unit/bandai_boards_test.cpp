// Bandai FCG / LZ93D50, BA-JUMP2 and Datach boards on page-numbered images.
#include "tests/unit/board_rig.h"

namespace bandai_boards_test {

using namespace rig;

namespace {

// This header names no submapper, and the board then answers in both the $6000 and the $8000
// window. The submapper headers below pin it to one.
const ines_hdr FCG{.prg_kb = 256, .chr_kb = 256, .mapper = 16};
const ines_hdr FCG_SUB4{.prg_kb = 256, .chr_kb = 256, .mapper = 16, .nes2 = true, .sub = 4};
const ines_hdr LZ93_SUB5{.prg_kb = 256, .chr_kb = 256, .mapper = 16, .nes2 = true, .sub = 5};
const ines_hdr LZ93_X24C01{.prg_kb = 256, .chr_kb = 256, .mapper = 159, .nes2 = true, .b10 = 0x10};
const ines_hdr DATACH{.prg_kb = 128, .chr_kb = 0, .mapper = 157, .nes2 = true, .b11 = 0x07};
// 512 KB is 32 pages of 16 KB, more than the four-bit page register reaches, so an outer bit has
// to choose the half.
const ines_hdr BA_JUMP2{.prg_kb = 512, .chr_kb = 0, .mapper = 153, .nes2 = true, .b10 = 0x70, .b11 = 0x07};

}  // namespace

TEST(BandaiBoards, WritesMapPagesAndMirroring) {
    // Half of the registers are written at $6000 and half at $8000, so the expected pages 1 to 8
    // appear only if both windows are decoded.
    const writes chr_regs = {{0x6000, 1}, {0x6001, 2}, {0x6002, 3}, {0x6003, 4},
                             {0x8004, 5}, {0x8005, 6}, {0x8006, 7}, {0x8007, 8}};
    writes fcg = chr_regs;
    fcg.insert(fcg.end(), {{0x8008, 3}, {0x6009, 1}});
    // The submapper rows write one register through the wrong window and another through the right
    // one, so only the second may show. In the outer bit row, 5 gains 16 and becomes 21, and the
    // fixed last page moves from 15 to 31.
    run({
        {"fcg power-on", FCG, {}, p16(0, 15), {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"fcg both windows", FCG, fcg, p16(3, 15), {1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"submapper 4: $6000 only", FCG_SUB4, {{0x8000, 5}, {0x6001, 6}, {0x8008, 2}, {0x6009, 2}},
         p16(0, 15), {0, 6, 0, 0, 0, 0, 0, 0}, 2},
        {"submapper 5: $8000 only", LZ93_SUB5, {{0x6000, 5}, {0x8001, 6}, {0x6008, 2}, {0x8009, 3}},
         p16(0, 15), {0, 6, 0, 0, 0, 0, 0, 0}, 3},
        {"x24c01 board: $8000 only", LZ93_X24C01, {{0x6000, 5}, {0x8001, 6}, {0x8008, 2}},
         p16(2, 15), {0, 6, 0, 0, 0, 0, 0, 0}, -1},
        {"below $6000 ignored", FCG, {{0x5000, 5}, {0x5008, 2}}, p16(0, 15), {0, 0, 0, 0, 0, 0, 0, 0}, -1},
        {"datach", DATACH, {{0x8008, 2}, {0x8009, 3}, {0x8000, 5}}, p16(2, 7), c8(0), 3},
        {"ba-jump2", BA_JUMP2, {{0x8008, 5}}, p16(5, 15), c8(0), -1},
        {"ba-jump2 outer bit", BA_JUMP2, {{0x8008, 5}, {0x8000, 1}}, p16(21, 31), c8(0), -1},
    });
}

// A counter holding n raises the IRQ after n + 2 clocks: 5 gives 7, 0 gives 2 and $0100 gives 258.
// The result therefore tells which value was really in the counter.
TEST(BandaiBoards, CounterWritesFcgVersusLz93d50) {
    struct counter_case {
        const char* name;
        ines_hdr image;
        writes w;  // the last write is the enabling one
        int clocks;
    };
    // Where a write must have no effect, its value would give another result. A late latch write
    // of 0x40 would give 66 instead of 7, and a copied latch of 9 would give 11.
    const counter_case cases[] = {
        {"lz93d50: register 10 copies the latch", LZ93_X24C01, {{0x800B, 5}, {0x800C, 0}, {0x800A, 1}}, 7},
        {"lz93d50: latch writes leave the counter", LZ93_X24C01,
         {{0x800B, 5}, {0x800A, 1}, {0x800B, 0x40}}, 7},
        {"fcg: registers 11-12 write the counter", FCG_SUB4, {{0x600B, 5}, {0x600C, 0}, {0x600A, 1}}, 7},
        {"fcg: register 10 at $6000 does not copy", FCG, {{0x800B, 9}, {0x600B, 5}, {0x600A, 1}}, 7},
        {"counter 0: first counted cycle", LZ93_X24C01, {{0x800A, 1}}, 2},
        {"counter $0100", FCG, {{0x600C, 1}, {0x600A, 1}}, 258},
        {"disabled", FCG, {{0x600B, 5}, {0x600A, 0}}, -1},
    };
    for (const counter_case& t : cases) {
        SCOPED_TRACE(t.name);
        load(t.image);
        write_all(t.w);
        // The limit of 1000 clocks lies far above the longest case, and -1 means that no IRQ came
        // within it.
        EXPECT_EQ(clocks_to_irq(1000), t.clocks);
    }
}

TEST(BandaiBoards, CounterKeepsRunningAfterTheIrq) {
    load(LZ93_X24C01);
    write(0x800A, 1);
    EXPECT_EQ(clocks_to_irq(10), 2);
    // The counter went from 0 to 0xFFFF instead of stopping or reloading.
    EXPECT_EQ(hw_cart.irq_counter16, 0xFFFF);
    hw.cycles++;
    hw_cart_cpu_clock();
    EXPECT_EQ(hw_cart.irq_counter16, 0xFFFE);
    // The IRQ stays raised while the counter runs on, until register 10 is written.
    EXPECT_TRUE(hw_cart_irq());
    write(0x800A, 1);  // acknowledge, reload from the latch (0)
    EXPECT_FALSE(hw_cart_irq());
    EXPECT_EQ(hw_cart.irq_counter16, 0);
}

TEST(BandaiBoards, EepromBoardsHaveNoRam) {
    for (const ines_hdr& h : {FCG, LZ93_X24C01, DATACH}) {
        load(h);
        EXPECT_EQ(hw_cart.wram_present, 0);
        EXPECT_EQ(hw_cart.wram_readable, 0);
        EXPECT_EQ(hw_cart.wram_writable, 0);
    }
    // Reads: not driven without $x00D bit 7; bit 4 is the EEPROM line.
    load(FCG);
    // Stands for what was last on the bus. Bit 4 is clear, so a high EEPROM line turns 0x0F into
    // 0x1F.
    uint8_t v = 0x0F;
    EXPECT_FALSE(hw_cart_cpu_read(0x6000, &v));
    write(0x800D, 0x80);
    ASSERT_TRUE(hw_cart_cpu_read(0x6000, &v));
    EXPECT_EQ(v, 0x1F);  // open-bus bits kept, line high
    load(FCG_SUB4);
    write(0x800D, 0x80);  // not decoded on submapper 4
    EXPECT_FALSE(hw_cart_cpu_read(0x6000, &v));
}

// Address lines A10 and A11 of the PPU choose which register supplies the outer PRG bit, so the
// program pages can change without a CPU write.
TEST(BandaiBoards, BaJump2PrgFollowsThePpu) {
    load(BA_JUMP2);
    write(0x8000, 0);  // R0 bit 0 = 0
    write(0x8001, 1);  // R1 bit 0 = 1
    // Registers 0 and 1 disagree, so the mapping depends on the PPU address. It counts as stable
    // again once they hold the same bit.
    EXPECT_FALSE(hw_prg_is_stable());
    hw_cart_ppu_addr_watched(0x0123);
    EXPECT_EQ(prg(), p16(0, 15));
    // 0x0523 has A10 set, which selects register 1 and so the upper half, pages 16 and 31.
    hw_cart_ppu_addr_watched(0x0523);
    EXPECT_EQ(prg(), p16(16, 31));
    hw_cart_ppu_addr_watched(0x2123);  // A10-A11 = 0 again
    EXPECT_EQ(prg(), p16(0, 15));
    write(0x8001, 0);
    EXPECT_TRUE(hw_prg_is_stable());
}

TEST(BandaiBoards, BaJump2Ram) {
    load(BA_JUMP2);
    uint8_t v = 0;
    EXPECT_FALSE(hw_cart_cpu_read(0x6000, &v));
    // RAM is still off, so this write must be dropped.
    write(0x6010, 0x3C);
    EXPECT_NE(hw_cart.wram[0x10], 0x3C);
    // Bit 5 of $800D switches the RAM on. Offsets count from $6000, so $7010 lands at 0x1010.
    write(0x800D, 0x20);
    write(0x7010, 0x3C);
    EXPECT_EQ(hw_cart.wram[0x1010], 0x3C);
    ASSERT_TRUE(hw_cart_cpu_read(0x7010, &v));
    EXPECT_EQ(v, 0x3C);
    // 0x3C without bit 4 is 0x2C. The stored byte does not change, only what the read returns.
    write(0x800D, 0xA0);  // bit 7 clears bit 4 of the value
    ASSERT_TRUE(hw_cart_cpu_read(0x7010, &v));
    EXPECT_EQ(v, 0x2C);
    write(0x800D, 0x80);  // RAM off, still driven
    // With RAM off the other bits come from the value passed in, so 0xFF reads back as 0xEF.
    v = 0xFF;
    ASSERT_TRUE(hw_cart_cpu_read(0x6010, &v));
    EXPECT_EQ(v, 0xEF);
}

}  // namespace bandai_boards_test
