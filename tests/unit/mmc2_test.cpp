// MMC2 (9) and MMC4 (10) through page-numbered images: register writes to
// page maps, and the CHR latches flipped by the PPU's own pattern fetches.
#include "tests/unit/board_pages.h"

namespace mmc2_test {

namespace {

// 128 KB PRG (16 banks of 8 KB), 128 KB CHR (32 banks of 4 KB).
const ines_hdr MMC2{.prg_kb = 128, .chr_kb = 128, .mapper = 9};
const ines_hdr MMC4{.prg_kb = 128, .chr_kb = 128, .mapper = 10};

pages chr4(int lo, int hi) {
    return {lo * 4, lo * 4 + 1, lo * 4 + 2, lo * 4 + 3, hi * 4, hi * 4 + 1, hi * 4 + 2, hi * 4 + 3};
}

const writes CHR_REGS = {{0xB000, 2}, {0xC000, 3}, {0xD000, 4}, {0xE000, 5}};

const map_case CASES[] = {
    {"MMC2 power-on: last three banks fixed, latches $FE", MMC2, {}, prg8(0, 13, 14, 15), chr4(0, 0), 0},
    {"MMC2 8 KB PRG, $FE registers in use", MMC2, CHR_REGS + writes{{0xA000, 0x13}}, prg8(3, 13, 14, 15),
     chr4(3, 5), 0},
    {"MMC2 $8000-$9FFF ignored", MMC2, {{0x8000, 5}, {0x9FFF, 5}}, prg8(0, 13, 14, 15), chr4(0, 0), 0},
    {"MMC2 CHR registers keep five bits", MMC2, {{0xC000, 0xFF}, {0xEFFF, 0x3E}}, prg8(0, 13, 14, 15),
     chr4(31, 30), 0},
    {"MMC2 horizontal", MMC2, {{0xF000, 1}}, prg8(0, 13, 14, 15), chr4(0, 0), 0},
    {"MMC2 vertical", MMC2, {{0xF000, 1}, {0xFFFF, 0}}, prg8(0, 13, 14, 15), chr4(0, 0), 1},
    {"MMC4 power-on", MMC4, {}, {0, 1, 2, 3, 28, 29, 30, 31}, chr4(0, 0), 0},
    {"MMC4 16 KB PRG", MMC4, CHR_REGS + writes{{0xAFFF, 0x35}}, {20, 21, 22, 23, 28, 29, 30, 31}, chr4(3, 5), 0},
};

// One pattern fetch as the PPU makes it: the byte is read in a dot with the
// read strobe, and the strobe ends in the next dot. Returns the 4 KB bank
// the fetch saw.
int fetch(uint16_t address) {
    hw_cart_ppu_rd(1);
    const int page = hw_cart_chr_read(address);
    hw_cart_ppu_rd(1);
    hw_cart_ppu_rd(0);
    return page / 4;
}

}  // namespace

TEST(Mmc2, RegisterWritesToPageMaps) {
    for (const map_case& t : CASES) {
        SCOPED_TRACE(t.name);
        expect_maps(t.image, t.w, t.prg, t.chr, t.mirroring);
    }
}

// R0 = 2 (left, $FD), R1 = 3 (left, $FE), R2 = 4 (right, $FD), R3 = 5
// (right, $FE); both latches start at $FE. Each fetch sees the bank chosen
// before it; its own switch lands after it.
TEST(Mmc2, LatchFetchesSeeBanks) {
    struct fetch_row {
        uint16_t address;
        int mmc2_bank, mmc4_bank;
    };
    const fetch_row rows[] = {
        {0x0FD8, 3, 3},  // tile $FD, second plane: both boards select $FD after it
        {0x0FE0, 2, 2},  // tile $FE, first plane: no switch
        {0x0FEA, 2, 2},  // inside $FE's second plane: only the MMC4 switches
        {0x0FE8, 2, 3},  // exact second plane of $FE: both at $FE after it
        {0x0123, 3, 3},
        {0x1FD8, 5, 5},  // right table to $FD
        {0x1000, 4, 4},
        {0x1FEF, 4, 4},  // right table: the whole range of $FE's second plane
        {0x1000, 5, 5},
        {0x1FDA, 5, 5},
        {0x1000, 4, 4},
        {0x0FD8, 3, 3},
        {0x0FEA, 2, 2},
        {0x0000, 2, 3},
    };
    for (int board : {9, 10}) {
        SCOPED_TRACE(board == 9 ? "MMC2" : "MMC4");
        load_board(board == 9 ? MMC2 : MMC4);
        bus_writes(CHR_REGS);
        for (const fetch_row& r : rows)
            EXPECT_EQ(fetch(r.address), board == 9 ? r.mmc2_bank : r.mmc4_bank)
                << std::hex << r.address;
    }
}

TEST(Mmc2, SwitchLandsOnTheFirstDotWithoutStrobe) {
    load_board(MMC2);
    bus_writes(CHR_REGS);
    hw_cart_ppu_rd(1);
    EXPECT_EQ(hw_cart_chr_read(0x0FD8) / 4, 3);
    hw_cart_ppu_rd(1);  // still inside the fetch
    EXPECT_EQ(hw_cart.chr0, 1);
    EXPECT_EQ(hw_cart_chr_read(0x0FE8) / 4, 3);  // second read of the same strobe: not recorded
    hw_cart_ppu_rd(0);
    EXPECT_EQ(hw_cart.chr0, 0);  // the first fetch ($0FD8) was tested
    EXPECT_EQ(hw_cart.pattern_pending, 0);
    EXPECT_EQ(chr_map(), chr4(2, 5));
    hw_cart_ppu_rd(0);  // nothing pending: nothing changes
    EXPECT_EQ(hw_cart.chr0, 0);
}

}  // namespace mmc2_test
