// Taito TC0190 (33) and TC0690 (48) through page-numbered images, and the
// TC0690's delayed scanline IRQ cycle by cycle.
#include "tests/unit/board_pages.h"

namespace taito_test {

namespace {

// 256 KB PRG (32 banks of 8 KB), 256 KB CHR.
const ines_hdr TC0190{.prg_kb = 256, .chr_kb = 256, .mapper = 33};
const ines_hdr TC0690{.prg_kb = 256, .chr_kb = 256, .mapper = 48};

const writes REGS = {{0x8000, 0x45}, {0x8001, 7},    {0x8002, 3},    {0x8003, 4},
                     {0xA000, 0x10}, {0xA001, 0x11}, {0xA002, 0x92}, {0xA003, 0x13}};
const pages REGS_CHR = {6, 7, 8, 9, 0x10, 0x11, 0x92, 0x13};

struct taito_case {
    const char* name;
    ines_hdr image;
    writes w;
    pages prg;
    pages chr;
    int mirroring;
    int irq_enable;
};

const taito_case CASES[] = {
    {"TC0190 power-on", TC0190, {}, {0, 1, 0, 1, 60, 61, 62, 63}, {0, 1, 0, 1, 0, 0, 0, 0}, 1, 0},
    {"TC0190 registers, $8000 bit 6 horizontal", TC0190, REGS, prg8(5, 7, 30, 31), REGS_CHR, 0, 0},
    {"TC0190 $C002 repeats $8002", TC0190, REGS + writes{{0xC002, 9}}, prg8(5, 7, 30, 31),
     {18, 19, 8, 9, 0x10, 0x11, 0x92, 0x13}, 0, 0},
    {"TC0190 $E001 repeats $A001, $C000 repeats $8000", TC0190, REGS + writes{{0xE001, 0x22}, {0xC000, 1}},
     prg8(1, 7, 30, 31), {6, 7, 8, 9, 0x10, 0x22, 0x92, 0x13}, 1, 0},
    {"TC0690 power-on", TC0690, {}, {0, 1, 0, 1, 60, 61, 62, 63}, {0, 1, 0, 1, 0, 0, 0, 0}, 1, 0},
    {"TC0690: $8000 bit 6 is a bank bit only", TC0690, REGS, prg8(5, 7, 30, 31), REGS_CHR, 1, 0},
    {"TC0690: $C002 is the IRQ enable", TC0690, REGS + writes{{0xC002, 9}}, prg8(5, 7, 30, 31), REGS_CHR, 1, 1},
    {"TC0690: $E000 bit 6 horizontal", TC0690, REGS + writes{{0xE000, 0x40}}, prg8(5, 7, 30, 31), REGS_CHR, 0, 0},
    {"TC0690: $E001 does nothing", TC0690, REGS + writes{{0xE000, 0x40}, {0xE001, 0}}, prg8(5, 7, 30, 31),
     REGS_CHR, 0, 0},
};

// A rise of PPU A12 after a long low, in the current cycle.
void a12_rise() {
    hw_cart_ppu_addr_watched(0x0000);
    hw.cycles += 8;
    hw_cart_ppu_addr_watched(0x1000);
}

}  // namespace

TEST(Taito, RegisterWritesToPageMaps) {
    for (const taito_case& t : CASES) {
        SCOPED_TRACE(t.name);
        expect_maps(t.image, t.w, t.prg, t.chr, t.mirroring);
        EXPECT_EQ(hw_cart.irq_enable, t.irq_enable);
    }
}

TEST(Taito, Tc0690IrqRises22CyclesAfterTheClock) {
    struct irq_case {
        const char* name;
        writes w;
        int rises;   // A12 rises until the delay starts
        int cycles;  // CPU cycles from the clocking rise to the IRQ
    };
    const irq_case cases[] = {
        {"latch $FF (stored 0): every clock", {{0xC000, 0xFF}, {0xC001, 0}, {0xC002, 0}}, 1, 22},
        {"latch $FC (stored 3)", {{0xC000, 0xFC}, {0xC001, 0}, {0xC002, 0}}, 4, 22},
    };
    for (const irq_case& t : cases) {
        SCOPED_TRACE(t.name);
        load_board(TC0690);
        EXPECT_EQ(hw_cart.cpu_clocked, 1);
        EXPECT_EQ(hw_cart.watch_ppu_bus, 1);
        bus_writes(t.w);
        int rises = 0;
        while (rises < 10 && !hw_cart.latch) {
            a12_rise();
            ++rises;
        }
        EXPECT_EQ(rises, t.rises);
        EXPECT_FALSE(hw_cart_irq());
        EXPECT_EQ(cycles_until_irq(40), t.cycles);
        // The line stays up until $C003.
        EXPECT_EQ(cycles_until_irq(5), 1);
        bus_writes({{0xC003, 0}});
        EXPECT_FALSE(hw_cart_irq());
    }
}

TEST(Taito, Tc0690DelayIsCancelledAndNotRestarted) {
    load_board(TC0690);
    bus_writes({{0xC000, 0xFF}, {0xC001, 0}, {0xC002, 0}});
    a12_rise();
    EXPECT_EQ(cycles_until_irq(10), 0);
    // Another clock while the delay runs does not restart it.
    a12_rise();
    EXPECT_EQ(cycles_until_irq(40), 12);
    // $C003 cancels a running delay.
    bus_writes({{0xC003, 0}, {0xC002, 0}});
    a12_rise();
    EXPECT_EQ(cycles_until_irq(10), 0);
    bus_writes({{0xC003, 0}});
    EXPECT_EQ(cycles_until_irq(40), 0);
}

}  // namespace taito_test
