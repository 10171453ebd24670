// MMC3 family through page-numbered images: register writes to page maps,
// nametable A10 of boards 95 and 118, and the A12 counter cycle by cycle.
#include <cstdlib>
#include <string>

#include "machine/ppu.h"
#include "tests/unit/board_pages.h"

namespace mmc3_test {

namespace {

struct mmc3_case {
    const char* name;
    ines_hdr image;
    writes w;
    pages prg;
    pages chr;
    int mirroring;
    int ram_r, ram_w;
    int chr_writable;  // bit i: pattern page i writable
};

// 256 KB PRG (32 banks of 8 KB), 128 KB CHR.
const ines_hdr MMC3{.prg_kb = 256, .chr_kb = 128, .mapper = 4};
const ines_hdr TXSROM{.prg_kb = 256, .chr_kb = 128, .mapper = 118};
const ines_hdr TQROM{.prg_kb = 128, .chr_kb = 64, .mapper = 119};
const ines_hdr DXROM{.prg_kb = 128, .chr_kb = 64, .mapper = 206};
const ines_hdr DXROM_32K{.prg_kb = 32, .chr_kb = 64, .mapper = 206, .nes2 = true, .sub = 1};
const ines_hdr N118_A16{.prg_kb = 128, .chr_kb = 128, .mapper = 88};
const ines_hdr N118_1SCR{.prg_kb = 128, .chr_kb = 128, .mapper = 154};
const ines_hdr N109{.prg_kb = 128, .chr_kb = 64, .mapper = 76};

// R0-R7 loaded with distinct banks, PRG mode 0, no CHR inversion.
const writes REGS = {{0x8000, 0}, {0x8001, 0x10}, {0x8000, 1}, {0x8001, 0x15}, {0x8000, 2},
                     {0x8001, 0x20}, {0x8000, 3}, {0x8001, 0x21}, {0x8000, 4}, {0x8001, 0x22},
                     {0x8000, 5}, {0x8001, 0x23}, {0x8000, 6}, {0x8001, 5},    {0x8000, 7},
                     {0x8001, 9}};

const mmc3_case CASES[] = {
    {"power-on", MMC3, {}, prg8(0, 1, 30, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 1, 1, 1, 0},
    {"R0-R7", MMC3, REGS, prg8(5, 9, 30, 31), {0x10, 0x11, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23}, 1, 1, 1, 0},
    {"PRG mode 1: second-to-last at $8000, R6 at $C000", MMC3, REGS + writes{{0x8000, 0x46}},
     prg8(30, 9, 5, 31), {0x10, 0x11, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23}, 1, 1, 1, 0},
    {"CHR inversion", MMC3, REGS + writes{{0x8000, 0x80}}, prg8(5, 9, 30, 31),
     {0x20, 0x21, 0x22, 0x23, 0x10, 0x11, 0x14, 0x15}, 1, 1, 1, 0},
    {"banks wrap by the page count", MMC3, {{0x8000, 6}, {0x8001, 0x45}, {0x8000, 0}, {0x8001, 0xFE}},
     prg8(5, 1, 30, 31), {0x7E, 0x7F, 0, 1, 0, 0, 0, 0}, 1, 1, 1, 0},
    {"horizontal", MMC3, {{0xA000, 1}}, prg8(0, 1, 30, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 0, 1, 1, 0},
    {"vertical again", MMC3, {{0xA000, 1}, {0xBFFE, 0}}, prg8(0, 1, 30, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 1, 1, 1, 0},
    {"RAM protect $C0: read only", MMC3, {{0xA001, 0xC0}}, prg8(0, 1, 30, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 1, 1, 0, 0},
    {"RAM protect $80: read and write", MMC3, {{0xA001, 0x00}, {0xA001, 0x80}}, prg8(0, 1, 30, 31),
     {0, 1, 0, 1, 0, 0, 0, 0}, 1, 1, 1, 0},
    {"RAM protect $00: off", MMC3, {{0xA001, 0x00}}, prg8(0, 1, 30, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 1, 0, 0, 0},
    {"RAM protect $40: off", MMC3, {{0xA001, 0x40}}, prg8(0, 1, 30, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 1, 0, 0, 0},
    {"TxSROM: $A000 leaves the mirroring", TXSROM, {{0xA000, 1}}, prg8(0, 1, 30, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 1, 1, 1, 0},
    // TQROM: 64 KB CHR ROM (64 pages) followed by 8 KB CHR RAM (pages 64-71).
    {"TQROM: bit 6 maps CHR RAM", TQROM, {{0x8000, 2}, {0x8001, 0x47}, {0x8000, 3}, {0x8001, 0x07}},
     prg8(0, 1, 14, 15), {0, 1, 0, 1, 71, 7, 0, 0}, 1, 1, 1, 0x10},
    {"TQROM: 2 KB RAM window", TQROM, {{0x8000, 0x80}, {0x8000, 0x80}, {0x8001, 0x42}}, prg8(0, 1, 14, 15),
     {0, 0, 0, 0, 66, 67, 0, 1}, 1, 1, 1, 0x30},
    // Namco 108: only $8000-$9FFF decodes, bank_select keeps three bits.
    {"DxROM", DXROM, REGS + writes{{0x8000, 0xC6}, {0x8001, 0xF3}, {0xA000, 1}, {0xC000, 0}},
     prg8(3, 9, 14, 15), {0x10, 0x11, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23}, 0, 0, 0, 0},
    {"DxROM: R6/R7 keep four bits, R0 six", DXROM, {{0x8000, 7}, {0x8001, 0xFA}, {0x8000, 0}, {0x8001, 0xFF}},
     prg8(0, 10, 14, 15), {0x3E, 0x3F, 0, 1, 0, 0, 0, 0}, 0, 0, 0, 0},
    {"DxROM submapper 1: fixed 32 KB", DXROM_32K, REGS, {0, 1, 2, 3, 4, 5, 6, 7},
     {0x10, 0x11, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23}, 0, 0, 0, 0},
    {"CHR A16 follows PPU A12", N118_A16, REGS + writes{{0x8000, 0}, {0x8001, 0x52}}, prg8(5, 9, 14, 15),
     {0x12, 0x13, 0x14, 0x15, 0x60, 0x61, 0x62, 0x63}, 0, 0, 0, 0},
    {"one-screen select on any write", N118_1SCR, REGS + writes{{0xC000, 0x40}}, prg8(5, 9, 14, 15),
     {0x10, 0x11, 0x14, 0x15, 0x60, 0x61, 0x62, 0x63}, 3, 0, 0, 0},
    {"one-screen page 0", N118_1SCR, {{0xC000, 0x40}, {0x8000, 0x00}}, prg8(0, 1, 14, 15),
     {0, 1, 0, 1, 0x40, 0x40, 0x40, 0x40}, 2, 0, 0, 0},
    {"Namco 109 power-on", N109, {}, {0, 1, 2, 3, 28, 29, 30, 31}, {0, 1, 0, 1, 0, 1, 0, 1}, 0, 0, 0, 0},
    {"Namco 109: 2 KB CHR windows", N109,
     {{0x8000, 2}, {0x8001, 3}, {0x8000, 3}, {0x8001, 4}, {0x8000, 4}, {0x8001, 0x25}, {0x8000, 5},
      {0x8001, 0x3F}, {0x8000, 6}, {0x8001, 0x13}, {0x8000, 7}, {0x8001, 2}, {0xA001, 0}},
     {6, 7, 4, 5, 28, 29, 30, 31}, {6, 7, 8, 9, 10, 11, 62, 63}, 0, 0, 0, 0},
};

}  // namespace

TEST(Mmc3, RegisterWritesToPageMaps) {
    for (const mmc3_case& t : CASES) {
        SCOPED_TRACE(t.name);
        load_board(t.image);
        bus_writes(t.w);
        EXPECT_EQ(prg_map(), t.prg);
        EXPECT_EQ(chr_map(), t.chr);
        EXPECT_EQ(hw_cart.mirroring, t.mirroring);
        EXPECT_EQ(hw_cart.wram_readable, t.ram_r);
        EXPECT_EQ(hw_cart.wram_writable, t.ram_w);
        int writable = 0;
        for (int i = 0; i < 8; ++i) writable |= hw_cart.chr_writable[i] << i;
        EXPECT_EQ(writable, t.chr_writable);
    }
}

TEST(Mmc3, RamProtectReachesTheWindow) {
    load_board(MMC3);
    hw_bus_write(0x6005, 0x5A);
    EXPECT_EQ(hw_bus_read(0x6005), 0x5A);
    hw_bus_write(0xA001, 0xC0);
    hw_bus_write(0x6005, 0x11);
    EXPECT_EQ(hw_bus_read(0x6005), 0x5A);
    hw_bus_write(0xA001, 0x00);
    hw_bus_write(0x0000, 0x3C);  // data-bus latch
    EXPECT_EQ(hw_bus_read(0x6005), 0x3C);
    EXPECT_EQ(hw.data_driven, 0);
}

TEST(Mmc3, NametableA10FromChrRegisters) {
    struct nt_case {
        const char* name;
        ines_hdr image;
        writes w;
        std::array<int, 4> a10;  // $2000, $2400, $2800, $2C00
    };
    const nt_case cases[] = {
        {"118: R0 bit 7", TXSROM, {{0x8000, 0}, {0x8001, 0x80}}, {1, 1, 0, 0}},
        {"118: R1 bit 7", TXSROM, {{0x8000, 1}, {0x8001, 0x81}}, {0, 0, 1, 1}},
        {"118 inverted: R2-R5", TXSROM,
         {{0x8000, 0x80}, {0x8001, 0xFF}, {0x8000, 0x83}, {0x8001, 0x80}, {0x8000, 0x85}, {0x8001, 0x80}},
         {0, 1, 0, 1}},
        {"95: R0 bit 5", {.prg_kb = 128, .chr_kb = 64, .mapper = 95}, {{0x8000, 0}, {0x8001, 0x20}}, {1, 1, 0, 0}},
        {"95: R1 bit 5", {.prg_kb = 128, .chr_kb = 64, .mapper = 95}, {{0x8000, 1}, {0x8001, 0x3F}}, {0, 0, 1, 1}},
    };
    for (const nt_case& t : cases) {
        SCOPED_TRACE(t.name);
        load_board(t.image);
        bus_writes(t.w);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(hw_cart_nt_a10(uint16_t(0x2000 + i * 0x400 + 0x123)), t.a10[i] ? 0x400 : 0) << i;
    }
}

namespace {

// One PPU A12 rise after `low` CPU cycles of A12 low, as the PPU's
// end-of-dot bus watch reports it.
void a12_pulse(int low) {
    hw_cart_ppu_addr_watched(0x0FF0);
    hw.cycles += uint64_t(low);
    hw_cart_ppu_addr_watched(0x1000);
    hw_cart_ppu_addr_watched(0x1008);  // A12 stays high: no second clock
    hw.cycles += 1;
}

// A12 has been low since power-on: the first rise clocks whatever the
// cycle count. Raise it once so that every later rise sees only its own low.
void prime_a12() {
    hw_cart_ppu_addr_watched(0x1000);
    hw.cycles += 1;
}

// The number of A12 rises until the IRQ line goes up (0: not within 20).
int rises_until_irq(int low) {
    for (int n = 1; n <= 20; ++n) {
        a12_pulse(low);
        if (hw_cart_irq()) return n;
    }
    return 0;
}

}  // namespace

TEST(Mmc3, A12CounterRisesUntilIrq) {
    struct irq_case {
        const char* name;
        writes w;
        int low;  // CPU cycles of A12 low before each rise
        int rises;
    };
    const irq_case cases[] = {
        {"latch 3: reload, 3, 2, 1, 0", {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}}, 3, 4},
        {"long lows clock the same", {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}}, 40, 4},
        {"A12 low for 2 cycles never clocks", {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}}, 2, 0},
        {"latch 0 fires on the first rise", {{0xC000, 0}, {0xC001, 0}, {0xE001, 0}}, 3, 1},
        {"disabled never fires", {{0xC000, 0}, {0xC001, 0}, {0xE000, 0}}, 3, 0},
        {"latch 1", {{0xC000, 1}, {0xC001, 0}, {0xE001, 0}}, 3, 2},
    };
    for (const irq_case& t : cases) {
        SCOPED_TRACE(t.name);
        load_board(MMC3);
        prime_a12();
        bus_writes(t.w);
        EXPECT_EQ(rises_until_irq(t.low), t.rises);
    }
}

TEST(Mmc3, A12CounterDetails) {
    load_board(MMC3);
    prime_a12();
    bus_writes({{0xC000, 5}, {0xE001, 0}});
    a12_pulse(3);  // counter 0: loads the latch
    a12_pulse(3);
    EXPECT_EQ(int(hw_cart.irq_counter), 4);
    // A reload write followed by one rise loads the latch, no decrement.
    bus_writes({{0xC000, 9}, {0xC001, 0}});
    EXPECT_EQ(int(hw_cart.irq_counter), 0);
    a12_pulse(3);
    EXPECT_EQ(int(hw_cart.irq_counter), 9);
    EXPECT_EQ(hw_cart.irq_reload, 0);
    // A short low between two rises: one clock only.
    a12_pulse(2);
    EXPECT_EQ(int(hw_cart.irq_counter), 9);
    a12_pulse(3);
    EXPECT_EQ(int(hw_cart.irq_counter), 8);

    // Latch 0 raises the line on every clock; $E000 lowers it and disables.
    bus_writes({{0xC000, 0}, {0xC001, 0}});
    a12_pulse(3);
    EXPECT_TRUE(hw_cart_irq());
    a12_pulse(3);
    EXPECT_TRUE(hw_cart_irq());  // stays up until acknowledged
    bus_writes({{0xE000, 0}});
    EXPECT_FALSE(hw_cart_irq());
    a12_pulse(3);
    EXPECT_FALSE(hw_cart_irq());
    bus_writes({{0xE001, 0}});
    a12_pulse(3);
    EXPECT_TRUE(hw_cart_irq());
}

TEST(Mmc3, BoardsWithoutTheCounterIgnoreA12) {
    load_board(DXROM);
    bus_writes({{0xC000, 0}, {0xC001, 0}, {0xE001, 0}});
    EXPECT_EQ(hw_cart.watch_ppu_bus, 0);
    a12_pulse(3);
    EXPECT_FALSE(hw_cart_irq());
}

// The trace switch is read once per process at the first counter clock, so
// each case runs in a fresh process.
TEST(Mmc3DeathTest, TraceLinePerCounterClock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto clocks = [] {
        load_board(MMC3);
        bus_writes({{0xC000, 2}, {0xE001, 0}});
        ppu.scanline = 12;
        ppu.dot = 261;
        a12_pulse(3);
        ppu.scanline = 13;
        a12_pulse(3);
        std::fputs("end\n", stderr);
        std::exit(0);
    };
    EXPECT_EXIT(
        {
            setenv("CYC_MMC3_TRACE", "1", 1);
            clocks();
        },
        testing::ExitedWithCode(0),
        "^MMC3 clk tc=[0-9]+ sl=12 dot=261 ctr=02 out=0 vbus=1000\n"
        "MMC3 clk tc=[0-9]+ sl=13 dot=261 ctr=01 out=0 vbus=1000\nend\n$");
    EXPECT_EXIT(
        {
            unsetenv("CYC_MMC3_TRACE");
            clocks();
        },
        testing::ExitedWithCode(0), "^end\n$");
}

}  // namespace mmc3_test
