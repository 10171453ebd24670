// Tengen RAMBO-1 (64) and 800037 (158) through page-numbered images, and the
// counter in its A12 and CPU-cycle modes cycle by cycle.
#include "tests/unit/board_pages.h"

namespace rambo_test {

namespace {

// 256 KB PRG (32 banks of 8 KB), 256 KB CHR (128 KB on the 800037).
const ines_hdr RAMBO{.prg_kb = 256, .chr_kb = 256, .mapper = 64};
const ines_hdr R800037{.prg_kb = 256, .chr_kb = 128, .mapper = 158, .flags = 1};

writes regs() {
    const uint8_t v[16] = {0x10, 0x14, 0x20, 0x21, 0x22, 0x23, 3, 4, 0x30, 0x31, 0, 0, 0, 0, 0, 5};
    writes w;
    for (int i = 0; i < 16; ++i) {
        w.push_back({0x8000, uint8_t(i)});
        w.push_back({0x8001, v[i]});
    }
    return w;
}

const map_case CASES[] = {
    {"power-on", RAMBO, {}, prg8(0, 0, 0, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 1},
    {"R0-R15, 2 KB mode", RAMBO, regs(), prg8(3, 4, 5, 31), {0x10, 0x11, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23}, 1},
    {"1 KB mode: R0, R8, R1, R9", RAMBO, regs() + writes{{0x8000, 0x20}}, prg8(3, 4, 5, 31),
     {0x10, 0x30, 0x14, 0x31, 0x20, 0x21, 0x22, 0x23}, 1},
    {"PRG swap and CHR inversion", RAMBO, regs() + writes{{0x8000, 0xC0}}, prg8(5, 4, 3, 31),
     {0x20, 0x21, 0x22, 0x23, 0x10, 0x11, 0x14, 0x15}, 1},
    {"inverted 1 KB mode", RAMBO, regs() + writes{{0x8000, 0xA0}}, prg8(3, 4, 5, 31),
     {0x20, 0x21, 0x22, 0x23, 0x10, 0x30, 0x14, 0x31}, 1},
    {"horizontal", RAMBO, {{0xA000, 1}}, prg8(0, 0, 0, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 0},
    {"$A001 and $E001 leave the maps", RAMBO, regs() + writes{{0xA001, 0xFF}, {0xE001, 0}}, prg8(3, 4, 5, 31),
     {0x10, 0x11, 0x14, 0x15, 0x20, 0x21, 0x22, 0x23}, 1},
    {"800037: $A000 leaves the mirroring", R800037, {{0xA000, 1}}, prg8(0, 0, 0, 31), {0, 1, 0, 1, 0, 0, 0, 0}, 1},
    {"800037: bank bit 7 masked away", R800037, {{0x8000, 0}, {0x8001, 0x82}}, prg8(0, 0, 0, 31),
     {2, 3, 0, 1, 0, 0, 0, 0}, 1},
};

void a12_pulse(int low) {
    hw_cart_ppu_addr_watched(0x0FF0);
    hw.cycles += uint64_t(low);
    hw_cart_ppu_addr_watched(0x1000);
}

}  // namespace

TEST(Rambo, RegisterWritesToPageMaps) {
    for (const map_case& t : CASES) {
        SCOPED_TRACE(t.name);
        expect_maps(t.image, t.w, t.prg, t.chr, t.mirroring);
    }
}

TEST(Rambo, Board158NametablesFromChrBit7) {
    struct nt_case {
        const char* name;
        writes w;
        std::array<int, 4> a10;
    };
    const nt_case cases[] = {
        {"power-on", {}, {0, 0, 0, 0}},
        {"R0 = $80 in 2 KB mode", {{0x8000, 0}, {0x8001, 0x80}}, {1, 1, 0, 0}},
        {"R1 = $80", {{0x8000, 1}, {0x8001, 0x80}}, {0, 0, 1, 1}},
        {"1 KB mode: R0, R8, R1, R9", {{0x8000, 0x28}, {0x8001, 0x80}, {0x8000, 0x29}, {0x8001, 0x80}}, {0, 1, 0, 1}},
        {"inverted: R2-R5", {{0x8000, 0x84}, {0x8001, 0x80}, {0x8000, 0x80}, {0x8001, 0x80}}, {0, 0, 1, 0}},
    };
    for (const nt_case& t : cases) {
        SCOPED_TRACE(t.name);
        load_board(R800037);
        bus_writes(t.w);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(hw_cart_nt_a10(uint16_t(0x2000 + i * 0x400 + 0x3C0)), t.a10[i] ? 0x400 : 0) << i;
    }
}

TEST(Rambo, CycleModeIrq) {
    // $C001 written in cycle c; the counter clocks every fourth cycle from
    // there and the line rises one cycle after the clock that reaches 0.
    struct irq_case {
        uint8_t latch;
        int counter_after_reload;
        int cycles;
    };
    const irq_case cases[] = {{0, 0, 5}, {2, 3, 17}, {4, 5, 25}};
    for (int board : {64, 158}) {
        for (const irq_case& t : cases) {
            SCOPED_TRACE(testing::Message() << "board " << board << " latch " << int(t.latch));
            load_board(board == 64 ? RAMBO : R800037);
            EXPECT_EQ(hw_cart.cpu_clocked, 1);
            bus_writes({{0xC000, t.latch}, {0xE001, 0}, {0xC001, 1}});
            for (int i = 0; i < 4; ++i) {
                hw.cycles++;
                hw_cart_cpu_clock();
            }
            EXPECT_EQ(int(hw_cart.irq_counter), t.counter_after_reload);
            EXPECT_EQ(cycles_until_irq(40) + 4, t.cycles);
            // In cycle mode A12 rises do not clock.
            const uint8_t before = hw_cart.irq_counter;
            a12_pulse(10);
            EXPECT_EQ(hw_cart.irq_counter, before);
        }
    }
}

TEST(Rambo, A12ModeIrq) {
    load_board(RAMBO);
    EXPECT_EQ(hw_cart.watch_ppu_bus, 1);
    hw_cart_ppu_addr_watched(0x1000);  // A12 up: later rises see only their own low
    bus_writes({{0xC000, 0}, {0xC001, 0}, {0xE001, 0}});
    a12_pulse(2);  // too short: no clock
    EXPECT_EQ(hw_cart.irq_reload, 1);
    a12_pulse(3);  // reload with latch 0: counter 0, two-cycle delay
    EXPECT_EQ(hw_cart.irq_reload, 0);
    EXPECT_EQ(cycles_until_irq(10), 2);
    bus_writes({{0xE000, 0}, {0xE001, 0}});
    EXPECT_FALSE(hw_cart_irq());

    // Latch 4: reload gives 5, then 4, 3, 2, 1, 0 on the sixth rise.
    bus_writes({{0xC000, 4}, {0xC001, 0}});
    int rises = 0;
    while (rises < 10 && !hw_cart.rambo.irq_delay) {
        a12_pulse(3);
        if (rises == 0) {
            EXPECT_EQ(int(hw_cart.irq_counter), 5);
        }
        ++rises;
    }
    EXPECT_EQ(rises, 6);
    EXPECT_EQ(cycles_until_irq(10), 2);

    // $E000 cancels a running delay.
    bus_writes({{0xE000, 0}, {0xC000, 0}, {0xC001, 0}, {0xE001, 0}});
    a12_pulse(3);
    bus_writes({{0xE000, 0}});
    EXPECT_EQ(cycles_until_irq(10), 0);
}

}  // namespace rambo_test
