// Discrete and latch boards on page-numbered images.
#include "cart/boards.h"
#include "tests/unit/board_rig.h"

namespace discrete_boards_test {

using namespace rig;

namespace {

constexpr int LAST16_128K = 7;  // last 16 KB bank of a 128 KB image

}  // namespace

// Each row loads an image, makes the listed writes and compares the PRG pages, the CHR pages and
// the mirroring. Rows with an empty write list check the power-on state. Rows whose write lies
// outside the register window, such as nina-003 at $4200 and $6100, expect the power-on pages to
// stay.
TEST(DiscreteBoards, WritesMapPagesAndMirroring) {
    // Worked rows: quattro takes block 3 from $18 and page 2 from the second write, so 3 * 4 + 2 =
    // 14, with the block's last page 15 above it. Submapper 1 swaps the two block bits, so $08
    // gives block 2 and not 1. Camerica's $15 is 21, which wraps to 5 among 16 banks. Active
    // enterprises decodes the address too: $A0E5 with data 2 gives CHR 5 * 4 + 2 = 22.
    run({
        {"uxrom", {.prg_kb = 128, .mapper = 2}, {{0x8FFF, 3}}, p16(3, LAST16_128K), c8(0), -1},
        {"cnrom", {.chr_kb = 32, .mapper = 3}, {{0x8FFF, 2}}, p32(0), c8(2), -1},
        {"axrom", {.prg_kb = 128, .mapper = 7}, {{0x8FFF, 0x12}}, p32(2), c8(0), 3},
        {"axrom page 0", {.prg_kb = 128, .mapper = 7}, {{0x8FFF, 0x02}}, p32(2), c8(0), 2},
        {"axrom power-on", {.prg_kb = 128, .mapper = 7}, {}, p32(0), c8(0), 2},
        {"color dreams", {.prg_kb = 128, .chr_kb = 32, .mapper = 11}, {{0x8FFF, 0x21}}, p32(1), c8(2), -1},
        {"cprom", {.chr_kb = 0, .mapper = 13, .nes2 = true, .b11 = 0x08}, {{0x8FFF, 2}},
         p32(0), c4(0, 2), 1},
        {"nsf", {.prg_kb = 256, .mapper = 31}, {{0x5000, 9}, {0x5FF7, 3}},
         {9, 0, 0, 0, 0, 0, 0, 3}, c8(0), -1},
        {"nsf power-on", {.prg_kb = 256, .mapper = 31}, {}, {0, 0, 0, 0, 0, 0, 0, 63}, c8(0), -1},
        {"bnrom", {.prg_kb = 128, .mapper = 34}, {{0x8FFF, 3}}, p32(3), c8(0), -1},
        {"nina-001", {.prg_kb = 64, .chr_kb = 64, .mapper = 34},
         {{0x7FFD, 1}, {0x7FFE, 2}, {0x7FFF, 0x13}, {0x8FFF, 0}}, p32(1), c4(2, 3), -1},
        {"gxrom", {.prg_kb = 128, .chr_kb = 32, .mapper = 66}, {{0x8FFF, 0x21}}, p32(2), c8(1), -1},
        {"bandai 74161", {.prg_kb = 128, .chr_kb = 128, .mapper = 70}, {{0x8FFF, 0x35}},
         p16(3, LAST16_128K), c8(5), -1},
        {"bandai 74161 one-screen", {.prg_kb = 128, .chr_kb = 128, .mapper = 152}, {{0x8FFF, 0xB5}},
         p16(3, LAST16_128K), c8(5), 3},
        {"camerica", {.prg_kb = 256, .mapper = 71}, {{0xC000, 0x15}}, p16(5, 15), c8(0), -1},
        {"nina-003", {.prg_kb = 64, .chr_kb = 64, .mapper = 79}, {{0x4100, 0x0D}}, p32(1), c8(5), -1},
        {"nina-003 at $5F00", {.prg_kb = 64, .chr_kb = 64, .mapper = 79}, {{0x5F00, 0x0D}}, p32(1), c8(5), -1},
        {"nina-003 A8 clear", {.prg_kb = 64, .chr_kb = 64, .mapper = 79}, {{0x4200, 0x0D}}, p32(0), c8(0), -1},
        {"nina-003 at $6100", {.prg_kb = 64, .chr_kb = 64, .mapper = 79}, {{0x6100, 0x0D}}, p32(0), c8(0), -1},
        {"sachen 3015", {.prg_kb = 64, .chr_kb = 64, .mapper = 146}, {{0x4100, 0x0A}}, p32(1), c8(2), -1},
        {"hes", {.prg_kb = 256, .chr_kb = 128, .mapper = 113}, {{0x4100, 0xC9}}, p32(1), c8(9), 1},
        {"un1rom", {.prg_kb = 128, .mapper = 94}, {{0x8FFF, 0x0C}}, p16(3, LAST16_128K), c8(0), -1},
        {"sachen sa-008-a", {.prg_kb = 64, .chr_kb = 64, .mapper = 148}, {{0x8FFF, 0x0D}}, p32(1), c8(5), -1},
        {"crazy climber", {.prg_kb = 128, .mapper = 180}, {{0x8FFF, 0x03}}, p16(0, 3), c8(0), -1},
        {"crazy climber power-on", {.prg_kb = 128, .mapper = 180}, {}, p16(0, 0), c8(0), -1},
        {"quattro power-on", {.prg_kb = 256, .mapper = 232}, {}, p16(0, 3), c8(0), -1},
        {"quattro", {.prg_kb = 256, .mapper = 232}, {{0x8000, 0x18}, {0xC000, 2}}, p16(14, 15), c8(0), -1},
        {"quattro outer bit 3", {.prg_kb = 256, .mapper = 232}, {{0x8000, 0x08}}, p16(4, 7), c8(0), -1},
        {"quattro sub 1 bit 3", {.prg_kb = 256, .mapper = 232, .nes2 = true, .sub = 1},
         {{0x8000, 0x08}}, p16(8, 11), c8(0), -1},
        {"quattro sub 1 bit 4", {.prg_kb = 256, .mapper = 232, .nes2 = true, .sub = 1},
         {{0x8000, 0x10}}, p16(4, 7), c8(0), -1},
        {"active enterprises power-on", {.prg_kb = 512, .chr_kb = 256, .mapper = 228}, {}, p32(0), c8(0), 1},
        {"active enterprises 16k", {.prg_kb = 512, .chr_kb = 256, .mapper = 228}, {{0xA0E5, 2}},
         p16(3, 3), c8(22), 0},
        {"active enterprises 32k", {.prg_kb = 512, .chr_kb = 256, .mapper = 228}, {{0x80C1, 1}},
         p16(2, 3), c8(5), 1},
    });
}

TEST(DiscreteBoards, BusConflictsAndTheFrameworkSubmapper) {
    // One write over a known ROM byte. On a board with bus conflicts the register receives value
    // AND rom, so the expected pages follow from both: $FF over $21 acts as $21.
    struct conflict_case {
        const char* name;
        ines_hdr image;
        uint8_t rom, value;
        pages prg, chr;
        int mirroring;
    };
    // Death race differs from a plain AND: bit 0 comes from the ROM byte alone, so $FE over $01
    // selects PRG 1, where an AND would give 0. The uxrom pair shows the submapper's effect: $FF
    // selects bank 7 without it, and bank 5 over ROM $05 with it.
    const conflict_case cases[] = {
        {"color dreams $FF over $21", {.prg_kb = 128, .chr_kb = 32, .mapper = 11}, 0x21, 0xFF, p32(1), c8(2), -1},
        {"death race bit 0 from rom", {.prg_kb = 128, .chr_kb = 32, .mapper = 144}, 0x01, 0xFE, p32(1), c8(0), -1},
        {"death race rom bit 0 clear", {.prg_kb = 128, .chr_kb = 32, .mapper = 144}, 0xFE, 0xFF, p32(2), c8(3), -1},
        {"uxrom without submapper 2", {.prg_kb = 128, .mapper = 2}, 0x05, 0xFF, p16(7, 7), c8(0), -1},
        {"uxrom submapper 2", {.prg_kb = 128, .mapper = 2, .nes2 = true, .sub = 2}, 0x05, 0xFF,
         p16(5, 7), c8(0), -1},
        {"sunsoft-2 $FF over $28", {.prg_kb = 128, .chr_kb = 128, .mapper = 89}, 0x28, 0xFF,
         p16(2, 7), c8(0), 3},
        {"crazy climber", {.prg_kb = 128, .mapper = 180}, 0x02, 0x07, p16(0, 2), c8(0), -1},
    };
    for (const conflict_case& t : cases) {
        SCOPED_TRACE(t.name);
        load(t.image);
        // The patch must follow the load, which sets up the image, and precede the write that
        // reads it. Offset $0123 is the byte the CPU sees at $8123.
        hw_cart.prg_data[0x0123] = t.rom;  // page 0, mapped at $8000 after power-on
        write(0x8123, t.value);
        EXPECT_EQ(prg(), t.prg);
        EXPECT_EQ(chr(), t.chr);
        // A negative value means the case makes no claim about mirroring.
        if (t.mirroring >= 0) {
            EXPECT_EQ(hw_cart.mirroring, t.mirroring);
        }
    }
}

TEST(DiscreteBoards, CamericaMirroringWindowBySubmapper) {
    load({.prg_kb = 256, .mapper = 71});
    // Without a submapper $8000 lies outside the mirroring window, so bit 4 has no effect there,
    // while the same value at $9000 selects one-screen mode 3. The 0 written to $A000 must not
    // undo it.
    write(0x8000, 0x10);
    EXPECT_EQ(hw_cart.mirroring, 0);
    write(0x9000, 0x10);
    EXPECT_EQ(hw_cart.mirroring, 3);
    write(0xA000, 0x00);
    EXPECT_EQ(hw_cart.mirroring, 3);

    // With submapper 1 the window also takes in $8000.
    load({.prg_kb = 256, .mapper = 71, .nes2 = true, .sub = 1});
    write(0x8000, 0x10);
    EXPECT_EQ(hw_cart.mirroring, 3);

    load({.prg_kb = 256, .mapper = 71, .flags = 1, .nes2 = true});
    write(0x9000, 0x00);
    EXPECT_EQ(hw_cart.mirroring, 1);  // no mirroring register: the header's stays
}

TEST(DiscreteBoards, NinaRegistersFallThroughToRam) {
    // A register write in $6000-$7FFF must reach the RAM beneath it as well: CHR page 3 is
    // selected, and the byte lands at $7FFE - $6000 = $1FFE.
    load({.prg_kb = 64, .chr_kb = 64, .mapper = 34, .nes2 = true, .b10 = 0x07});
    write(0x7FFE, 0x03);
    EXPECT_EQ(chr(), c4(3, 1));
    EXPECT_EQ(hw_cart.wram[0x1FFE], 0x03);
    // BNROM mode: $7FFD is plain RAM.
    load({.prg_kb = 128, .mapper = 34, .nes2 = true, .b10 = 0x07});
    write(0x7FFD, 0x01);
    // On the other board of this mapper a 1 at $7FFD selects PRG page 1, so page 0 shows that no
    // register took the write.
    EXPECT_EQ(prg(), p32(0));
    EXPECT_EQ(hw_cart.wram[0x1FFD], 0x01);
}

TEST(DiscreteBoards, CaltronOuterFromAddressOpensInnerRegister) {
    load({.prg_kb = 256, .chr_kb = 128, .mapper = 41});
    EXPECT_EQ(hw_cart.mirroring, 1);
    write(0x8FFF, 3);  // inner register closed after power-on
    EXPECT_EQ(chr(), c8(0));
    write(0x6800, 0x00);  // outside the outer window
    // The address $6014 carries the setting and the data $FF is ignored. Outer CHR 2 with inner 0
    // gives 2 * 4 + 0 = 8, and PRG 4 opens the inner register, so the next write of 3 gives 11.
    write(0x6004 | (2 << 3), 0xFF);  // prg 4, outer CHR 2, vertical
    EXPECT_EQ(prg(), p32(4));
    EXPECT_EQ(chr(), c8(8));
    write(0x8FFF, 3);
    EXPECT_EQ(chr(), c8(11));
    EXPECT_EQ(hw_cart.latch, 3);
    write(0x6020 | 1, 0);  // prg 1 closes the inner register; horizontal
    EXPECT_EQ(prg(), p32(1));
    EXPECT_EQ(hw_cart.mirroring, 0);
    write(0x8FFF, 0);
    // The write of 0 was ignored: outer CHR is now 0 and the inner value is still 3 from before
    // the register closed.
    EXPECT_EQ(chr(), c8(3));
}

TEST(DiscreteBoards, NtdecCounterRaisesIrqAfter4097Clocks) {
    load({.prg_kb = 64, .mapper = 40});
    // The bank at $C000 is the one that $E000 switches; the other three are fixed.
    EXPECT_EQ(prg(), p8(4, 5, 0, 7));
    uint8_t v = 0;
    ASSERT_TRUE(hw_cart_cpu_read(0x6000, &v));
    // ROM bytes hold their 4 KB page number, so 8 KB bank 6 reads as 12 in its lower half and 13
    // in its upper half.
    EXPECT_EQ(v, 12);  // 8 KB bank 6
    ASSERT_TRUE(hw_cart_cpu_read(0x7123, &v));
    EXPECT_EQ(v, 13);
    write(0xE000, 3);
    EXPECT_EQ(prg(), p8(4, 5, 3, 7));

    // This write starts the counter. No interrupt may come in the first 4096 clocks; the next one
    // raises it.
    write(0xA000, 0);
    EXPECT_EQ(clocks_to_irq(4096), -1);
    write(0xA000, 0);  // while enabled: does not restart the count
    EXPECT_EQ(clocks_to_irq(1), 1);
    EXPECT_EQ(hw_cart.irq_counter16, 4096);
    EXPECT_EQ(clocks_to_irq(100), 1);  // stays asserted at 4096
    EXPECT_EQ(hw_cart.irq_counter16, 4096);
    // One write acknowledges the interrupt, clears the count and stops the counter.
    write(0x8000, 0);
    EXPECT_FALSE(hw_cart_irq());
    EXPECT_EQ(hw_cart.irq_counter16, 0);
    EXPECT_EQ(clocks_to_irq(5000), -1);  // stopped
}

TEST(DiscreteBoards, OekaKidsLatchesTheFirstNametableDot) {
    load({.prg_kb = 128, .chr_kb = 0, .mapper = 96, .nes2 = true, .b11 = 0x09});
    // The lower 4 KB half follows the latch and the upper half stays on page 3 of the outer block.
    EXPECT_EQ(chr(), c4(0, 3));
    // A8-A9 of the nametable address pick the 4 KB half: $2100 is half 1,
    // $2400 half 0 (A10 is not part of the choice).
    struct step {
        uint16_t address;
        int lower;
    };
    const step steps[] = {
        {0x0000, 0}, {0x2100, 1}, {0x2300, 1},  // a run of nametable dots latches once
        {0x1000, 1}, {0x2400, 0}, {0x0FF0, 0},
        {0x2300, 3}, {0x3F00, 3},               // palette addresses are not nametables
        {0x2200, 2}, {0x0000, 2}, {0x2D00, 1},
    };
    // The steps share state, so their order matters. The latch loads when the address enters the
    // nametables from outside: $2300 straight after $2100 keeps 1, but after $0FF0 it gives 3.
    // $3F00 ends a run, so the $2200 after it latches 2.
    for (const step& s : steps) {
        SCOPED_TRACE(s.address);
        hw_cart_ppu_addr_watched(s.address);
        EXPECT_EQ(chr(), c4(s.lower, 3));
    }
    // Outer 16 KB block and PRG from the latch, with bus conflict.
    hw_cart.prg_data[0x0123] = 0x05;
    // $FF over ROM $05 acts as 5: the low bits select PRG 1, and bit 2 selects the outer CHR block
    // starting at page 4. The latched 1 from the last step survives, giving pages 5 and 7.
    write(0x8123, 0xFF);
    EXPECT_EQ(prg(), p32(1));
    EXPECT_EQ(chr(), c4(4 | 1, 7));
}

TEST(DiscreteBoards, CnromProtectionHidesChr) {
    // Submapper 0: the first two $2007 reads see the protection pattern.
    load({.mapper = 185});
    // While CHR is hidden, the read returns the low address byte with bit 0 set: $56 becomes $57.
    EXPECT_EQ(hw_cart_chr_read(0x0456), 0x57);
    hw_cart_ppu_data_read();
    hw_cart_ppu_data_read();
    EXPECT_EQ(hw_cart_chr_read(0x0456), 0x57);
    hw_cart_ppu_data_read();
    // Once visible, CHR bytes hold their 1 KB page number: $0456 is in page 1 and $1C00 in page 7.
    EXPECT_EQ(hw_cart_chr_read(0x0456), 1);
    EXPECT_EQ(hw_cart_chr_read(0x1C00), 7);

    // Submappers 4-7: the key in the latch.
    for (uint8_t sub = 4; sub <= 7; ++sub) {
        SCOPED_TRACE(int(sub));
        load({.mapper = 185, .nes2 = true, .sub = sub});
        for (uint8_t key = 0; key < 4; ++key) {
            write(0x8FFF, uint8_t(0xF0 | key));
            // The matching key is the submapper less 4, so submapper 6 opens with key 2. Address
            // $0800 tells the states apart: page number 2 when visible, $00 with bit 0 set, so 1,
            // when hidden.
            EXPECT_EQ(hw_cart_chr_read(0x0800), key == sub - 4 ? 2 : 1);
        }
        write(0x8123, 0xFF);  // ROM $00 at $8123: the latch reads 0
        EXPECT_EQ(hw_cart.latch, 0);
    }
}

TEST(DiscreteBoards, ActiveEnterprisesThreeChipImage) {
    load({.prg_kb = 1536, .chr_kb = 64, .mapper = 228});
    // Address bits 11 and 12 pick the chip: $9800 gives 3, $9000 gives 2 and $8800 gives 1. Chip 3
    // therefore starts at 2 * 512 KB = $100000.
    write(0x9800, 0);  // chip 3 lives in the third 512 KB of the file
    EXPECT_EQ(hw_cart.prg_off[0], 0x100000u);
    // Slots are 4 KB each, so slot 4 is $C000, 16 KB further into the same 32 KB page.
    EXPECT_EQ(hw_cart.prg_off[4], 0x104000u);
    EXPECT_TRUE(hw_prg_is_rom(0x8000));
    write(0x9000, 0);  // chip 2 is missing: open bus
    for (uint32_t w : hw_cart.prg_off) EXPECT_TRUE(w & CART_PRG_OPEN_BUS);
    // Leaves a known value on the data bus. The read of the missing chip has to return it, with no
    // bits marked as driven.
    hw_bus_write(0x0000, 0x3C);
    EXPECT_EQ(hw_bus_read(0xC000), 0x3C);
    EXPECT_EQ(hw.data_driven, 0);
    write(0x8800, 0);  // chip 1 on the same image is ROM again
    EXPECT_EQ(hw_cart.prg_off[0], 0x080000u);
}

}  // namespace discrete_boards_test
