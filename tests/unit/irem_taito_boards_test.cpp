// Irem G-101, H3001, LROG017, 74HC161 and TAM-S1, and Taito X1-005/X1-017,
// on page-numbered images.
#include "tests/unit/board_rig.h"

namespace irem_taito_boards_test {

using namespace rig;

namespace {

// With 256 KiB of PRG there are 32 pages of 8 KiB, so the fixed last two show up as 30 and 31.
const ines_hdr G101{.prg_kb = 256, .chr_kb = 256, .mapper = 32};
const ines_hdr H3001{.prg_kb = 256, .chr_kb = 256, .mapper = 65};
// The 8 KiB of CHR ROM fill 1 KiB pages 0-7, so page numbers from 8 up mean CHR RAM.
const ines_hdr LROG017{.prg_kb = 128, .chr_kb = 8, .mapper = 77, .flags = 8, .nes2 = true, .b11 = 0x07};

}  // namespace

// Bank values wrap to the image: 0x27 is 39, and 39 - 32 gives page 7. On the G-101, bit 1 of
// $9000 trades the $8000 and $C000 slots and bit 0 picks horizontal mirroring; submapper 1 obeys
// neither. The H3001 takes its swap from bit 7 of $9000 and its mirroring from the top two bits of
// $9001: 0x80 gives 0, 0x40 gives 2, and 0x3F leaves both clear and gives 1.
TEST(IremBoards, WritesMapPagesAndMirroring) {
    // The latch boards pack several fields into one byte. For LROG017, 0x21 is 2 KiB CHR bank 2
    // (pages 4 and 5) with 32 KiB PRG bank 1. For the 74HC161, 0x9A is CHR bank 9, bit 3 set for
    // mirroring, and PRG bank 2; submapper 3 turns that set bit into vertical instead of
    // one-screen.
    run({
        {"g-101 power-on", G101, {}, p8(0, 0, 30, 31), c8(0), 1},
        {"g-101", G101, {{0x8000, 5}, {0xA000, 0x27}, {0xB000, 9}, {0xB003, 0x11}, {0x9000, 0}},
         p8(5, 7, 30, 31), {9, 1, 2, 17, 4, 5, 6, 7}, 1},
        {"g-101 swapped, horizontal", G101, {{0x8000, 5}, {0xA000, 7}, {0x9000, 3}},
         p8(30, 7, 5, 31), c8(0), 0},
        {"g-101 $C000 ignored", G101, {{0xC000, 5}, {0xB00F, 3}}, p8(0, 0, 30, 31),
         {0, 1, 2, 3, 4, 5, 6, 3}, 1},
        {"g-101 submapper 1", {.prg_kb = 256, .chr_kb = 256, .mapper = 32, .nes2 = true, .sub = 1},
         {{0x8000, 5}, {0x9000, 3}}, p8(5, 0, 30, 31), c8(0), 3},
        {"h3001 power-on", H3001, {}, p8(0, 1, 30, 31), c8(0), -1},
        {"h3001", H3001,
         {{0x8000, 4}, {0xA000, 6}, {0xB001, 0x21}, {0x9001, 0x80}},
         p8(4, 6, 30, 31), {0, 0x21, 2, 3, 4, 5, 6, 7}, 0},
        {"h3001 swapped, one-screen", H3001, {{0x8000, 4}, {0x9000, 0x80}, {0x9001, 0x40}},
         p8(30, 1, 4, 31), c8(0), 2},
        {"h3001 vertical", H3001, {{0x9001, 0x3F}}, p8(0, 1, 30, 31), c8(0), 1},
        {"lrog017", LROG017, {{0x8FFF, 0x21}}, p32(1), {4, 5, 8, 9, 10, 11, 12, 13}, -1},
        {"74hc161 one-screen", {.prg_kb = 128, .chr_kb = 128, .mapper = 78}, {{0x8FFF, 0x9A}},
         p16(2, 7), c8(9), 3},
        {"74hc161 one-screen 0", {.prg_kb = 128, .chr_kb = 128, .mapper = 78}, {{0x8FFF, 0x12}},
         p16(2, 7), c8(1), 2},
        {"74hc161 submapper 3", {.prg_kb = 128, .chr_kb = 128, .mapper = 78, .nes2 = true, .sub = 3},
         {{0x8FFF, 0x9A}}, p16(2, 7), c8(9), 1},
        {"tam-s1 power-on", {.prg_kb = 256, .mapper = 97}, {}, p16(15, 0), c8(0), -1},
        {"tam-s1", {.prg_kb = 256, .mapper = 97}, {{0x8000, 0x83}, {0xC000, 5}}, p16(15, 3), c8(0), 1},
    });
}

TEST(IremBoards, LrogChrRomIsReadOnly) {
    load(LROG017);
    const uint8_t expect_writable[8] = {0, 0, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(hw_cart.chr_writable[i], expect_writable[i]) << i;
    EXPECT_EQ(hw_cart.chr_ram_offset, 8192u);
    // The pattern bytes of $0800-$1FFF are the CHR RAM after the ROM.
    hw_cart.chr_data[8192 + 5 * 1024 + 7] = 0xA7;
    // $1C07 is byte 7 of the last 1 KiB slot, which holds page 13: five pages past the eight of
    // ROM, hence the byte set above.
    EXPECT_EQ(hw_cart_chr_read(0x1C07), 0xA7);
    EXPECT_EQ(hw_cart_chr_read(0x0407), 1);
}

TEST(IremBoards, H3001Counter) {
    load(H3001);
    write(0x9005, 0x00);
    write(0x9006, 0x03);
    // The two writes before this one only set the reload value; this one copies it into the
    // counter.
    write(0x9004, 0);
    EXPECT_EQ(hw_cart.irq_counter16, 3);
    EXPECT_EQ(clocks_to_irq(10), -1);  // not enabled
    write(0x9003, 0x80);
    // The IRQ comes when the counter reaches 0, so 3 takes three clocks; the ten clocks before
    // enabling did not move it.
    EXPECT_EQ(clocks_to_irq(10), 3);
    EXPECT_EQ(hw_cart.irq_counter16, 0);
    write(0x9003, 0x80);  // acknowledge; the counter stays at 0
    EXPECT_EQ(clocks_to_irq(1000), -1);
    write(0x9006, 0x02);
    write(0x9004, 0);
    // Counting is still enabled from the last $9003 write, so the reload alone restarts it.
    EXPECT_EQ(clocks_to_irq(10), 2);
    write(0x9004, 0);  // reload acknowledges
    EXPECT_FALSE(hw_cart_irq());
}

TEST(TaitoX1Boards, WritesMapPagesAndMirroring) {
    // The X1-005's first two CHR registers select 2 KiB and drop bit 0, so 9 gives pages 8 and 9.
    // The X1-017 shifts PRG values right by two (0x0F gives 3), and bit 1 of $7EF6 swaps its CHR
    // halves. Mapper 552 reverses six bits instead: 0x01 becomes 32 and 0x03 becomes 48.
    run({
        {"x1-005 power-on", {.prg_kb = 256, .chr_kb = 256, .mapper = 80}, {}, p8(0, 0, 0, 31),
         {0, 1, 0, 1, 0, 0, 0, 0}, 0},
        {"x1-005", {.prg_kb = 256, .chr_kb = 256, .mapper = 80},
         {{0x7EFA, 3}, {0x7EFD, 4}, {0x7EFE, 5}, {0x7EF0, 6}, {0x7EF1, 9}, {0x7EF2, 1},
          {0x7EF3, 2}, {0x7EF4, 3}, {0x7EF5, 4}, {0x7EF6, 1}},
         p8(3, 4, 5, 31), {6, 7, 8, 9, 1, 2, 3, 4}, 1},
        {"x1-005 prg aliases", {.prg_kb = 256, .chr_kb = 256, .mapper = 80},
         {{0x7EFB, 3}, {0x7EFC, 4}, {0x7EFF, 5}},
         p8(3, 4, 5, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 0},
        {"x1-017 swapped halves", {.prg_kb = 256, .chr_kb = 256, .mapper = 82},
         {{0x7EFA, 4}, {0x7EFB, 8}, {0x7EFC, 0x0F}, {0x7EFD, 9}, {0x7EF0, 6}, {0x7EF1, 9},
          {0x7EF2, 1}, {0x7EF3, 2}, {0x7EF4, 3}, {0x7EF5, 4}, {0x7EF6, 2}},
         p8(1, 2, 3, 31), {1, 2, 3, 4, 6, 7, 8, 9}, 0},
        {"x1-017 bits reversed", {.prg_kb = 512, .chr_kb = 256, .mapper = 552, .nes2 = true},
         {{0x7EFA, 0x01}, {0x7EFB, 0x20}, {0x7EFC, 0x03}},
         p8(32, 1, 48, 63), {0, 1, 0, 1, 0, 0, 0, 0}, 0},
    });
}

TEST(TaitoX1Boards, RamKeys) {
    struct ram_case {
        const char* name;
        ines_hdr image;
        uint16_t key_reg;
        uint8_t key;
        uint16_t address;
        // Whether a CPU read at the address is answered; the value and the wram byte are checked
        // only then.
        bool open;
        uint32_t index;  // wram byte behind the address
    };
    const ines_hdr x1_017{.prg_kb = 256, .chr_kb = 256, .mapper = 82};
    const ines_hdr x1_005{.prg_kb = 256, .chr_kb = 256, .mapper = 80};
    const ram_case cases[] = {
        {"x1-017 part 0", x1_017, 0x7EF7, 0xCA, 0x6123, true, 0x123},
        {"x1-017 part 0 wrong key", x1_017, 0x7EF7, 0xCB, 0x6123, false, 0},
        {"x1-017 part 1", x1_017, 0x7EF8, 0x69, 0x6923, true, 0x923},
        {"x1-017 part 1 other key", x1_017, 0x7EF7, 0xCA, 0x6923, false, 0},
        {"x1-017 part 2", x1_017, 0x7EF9, 0x84, 0x73FF, true, 0x13FF},
        {"x1-017 past the RAM", x1_017, 0x7EF9, 0x84, 0x7400, false, 0},
        {"x1-005", x1_005, 0x7EF8, 0xA3, 0x7F05, true, 0x05},
        {"x1-005 second view", x1_005, 0x7EF9, 0xA3, 0x7F85, true, 0x05},
        {"x1-005 wrong key", x1_005, 0x7EF8, 0xA2, 0x7F05, false, 0},
        {"x1-005 below $7F00", x1_005, 0x7EF8, 0xA3, 0x7E05, false, 0},
    };
    for (const ram_case& t : cases) {
        SCOPED_TRACE(t.name);
        load(t.image);
        write(t.key_reg, t.key);
        // Closed cases write as well, but only the read's refusal is checked for them.
        write(t.address, 0x5A);
        uint8_t v = 0;
        EXPECT_EQ(hw_cart_cpu_read(t.address, &v), t.open);
        if (t.open) {
            EXPECT_EQ(v, 0x5A);
            EXPECT_EQ(hw_cart.wram[t.index], 0x5A);
        }
        EXPECT_FALSE(hw_cart_cpu_read(0x5F00, &v));
    }
}

TEST(TaitoX1Boards, ChrRegistersDriveNametableA10) {
    load({.prg_kb = 256, .chr_kb = 128, .mapper = 207});
    // Bit 7 of $7EF0 sets A10 for $2000-$27FF, and bit 7 of $7EF1 does so for $2800-$2FFF.
    write(0x7EF0, 0x80);
    write(0x7EF1, 0x02);
    write(0x7EF6, 0x01);
    EXPECT_EQ(hw_cart_nt_a10(0x2000), 0x400);
    EXPECT_EQ(hw_cart_nt_a10(0x27FF), 0x400);
    EXPECT_EQ(hw_cart_nt_a10(0x2800), 0);
    EXPECT_EQ(hw_cart_nt_a10(0x2C00), 0);
    EXPECT_EQ(hw_cart.mirroring, 0);  // the control bit does not pick the mirroring here
    write(0x7EF1, 0x82);
    EXPECT_EQ(hw_cart_nt_a10(0x2C00), 0x400);
}

}  // namespace irem_taito_boards_test
