// When the CPU first sees a board IRQ raised by a PPU dot: the IRQ line is
// sampled at tick 4 of the cycle, together with the NMI input and before that
// tick's dot, so an IRQ raised by a dot at ticks 0-3 reaches the poll of the
// same cycle and one raised by a dot at ticks 4-11 only the poll of the next.
#include <gtest/gtest.h>

#include <set>

#include "tests/unit/ppu_rig.h"

namespace clock_irq_test {

namespace {

// The MMC3 counter on the rig, latch 0 and enabled: every A12 rise of the
// rendering lines (background at $0000, sprites at $1000) raises the IRQ.
void mmc3_on_rig(uint8_t align) {
    ppu_rig::power_on(align);
    hw_cart.board = 4;
    hw_cart.watch_ppu_bus = 1;
    hw_cart.irq_latch = 0;
    hw_cart.irq_enable = 1;
    ppu_rig::sta(0x4017, 0x40);  // no frame IRQ from the APU
    ppu_rig::run_until([] { return ppu.vblank != 0; });
    ppu_rig::sta(0x2000, 0x08);
    ppu_rig::sta(0x2001, 0x18);
}

struct rise {
    int tick;    // tick whose dot raised the board's IRQ output
    int polls;   // polls made before the line was seen (0: the same cycle's)
};

// Runs CPU cycles tick by tick until the board raises its IRQ, then until a
// poll (made after the cycle's ticks 1-11) sees the line; acknowledges it.
rise next_rise() {
    rise r{-1, 0};
    for (long n = 0; n < 40000 && r.tick < 0; ++n) {
        // Tick 0 ran at the end of the previous cycle.
        if (hw_cart.irq_out) r.tick = 0;
        for (int t = 1; t < 12 && r.tick < 0; ++t) {
            hw_clock_run_ticks(1);
            if (hw_cart.irq_out) r.tick = t;
        }
        if (r.tick < 0) ppu_rig::idle();
    }
    EXPECT_GE(r.tick, 0) << "no IRQ within a frame";
    for (;;) {
        hw_cycle_start(0x8000, CYCLE_READ);  // runs what is left of ticks 1-11
        const bool seen = hw_irq_line();
        hw_cycle_finish(0);
        if (seen || r.polls > 3) break;
        ++r.polls;
    }
    hw_cart.irq_out = 0;
    return r;
}

}  // namespace

TEST(ClockIrq, BoardIrqFromADotIsSeenFromTheTickOfTheNmiSample) {
    for (uint8_t align = 0; align < 4; ++align) {
        mmc3_on_rig(align);
        std::set<int> ticks;
        // The rise moves by a dot against the CPU cycle from frame to frame,
        // so a few frames put it on each of the alignment's three dot ticks.
        for (int i = 0; i < 240 * 4; ++i) {
            const rise r = next_rise();
            if (r.tick < 0) break;
            ticks.insert(r.tick);
            EXPECT_EQ(r.polls, r.tick < 4 ? 0 : 1)
                << "align " << int(align) << ", rise at tick " << r.tick;
        }
        EXPECT_EQ(ticks.size(), 3u) << "align " << int(align);
        // Leave no counter behind for tests that run the clock on a board
        // they have not fully set up.
        hw_cart.board = 0;
        hw_cart.watch_ppu_bus = 0;
        hw_cart.irq_enable = 0;
        hw_cart.irq_out = 0;
        ppu_rig::release();
    }
}

}  // namespace clock_irq_test
