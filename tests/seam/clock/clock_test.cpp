#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "tests/seam/clock/fakes.h"

namespace {

void power(bool pal, int align, int phase) {
    clockfake::reset();
    hw_clock_power_on(pal, uint8_t(align), uint8_t(phase));
    hw_cart.cpu_clocked = 1;
    hw_cart.late_clocked = 1;
    hw_clock_first_tick();
}

// Events of one cycle as the bracket makes them: ticks 1..N at the start,
// then tick 0 of the next cycle at the finish.
std::string one_cycle(cycle_kind kind = CYCLE_READ) {
    clockfake::events.clear();
    hw_cycle_start(0x0000, kind);
    hw_cycle_finish(0);
    return clockfake::events;
}

}  // namespace

TEST(Clock, NtscTickOrderPerAlignment) {
    // Ticks 1-11 then tick 0 of the next cycle (board clock, dot or half-dot, APU).
    const char* expected[4] = {
        "HNIDHDHL" "BDA",
        "HDNIHDHDL" "BA",
        "DNIHDHDL" "BHA",
        "DHNIDHDHL" "BA",
    };
    for (int align = 0; align < 4; ++align) {
        power(false, align, 0);
        one_cycle();  // settle past the power-on tick
        EXPECT_EQ(one_cycle(), expected[align]) << "align " << align;
    }
}

TEST(Clock, PowerOnRunsOnlyHalfDotAndApuOfTickZero) {
    for (int align = 0; align < 4; ++align) {
        power(false, align, 0);
        // power() records from before hw_clock_first_tick.
        EXPECT_EQ(clockfake::events, align == 2 ? "HA" : "A") << "align " << align;
        EXPECT_EQ(hw.tick, 1);
    }
}

TEST(Clock, PalPhasesGiveSixteenDotsPerFiveCycles) {
    power(true, 0, 0);
    for (int i = 0; i < 5; ++i) one_cycle();
    int base = clockfake::dots;
    for (int i = 0; i < 5000; ++i) one_cycle();
    EXPECT_EQ(clockfake::dots - base, 16000);
    EXPECT_EQ(clockfake::half_dots, clockfake::dots);
}

TEST(Clock, PalTickOrderWithinATick) {
    // Phase 0: tick 0 carries board clock, dot, APU; tick 6 NMI and IRQ, tick 15 late.
    power(true, 0, 0);
    one_cycle();  // now phase 1
    std::string c = one_cycle();  // ticks 1-15 at phase 1, tick 0 at phase 2
    // phase 1: dots at t=4,9,14; half-dots at t=1,6,11 ; tick 0 of phase 2: half-dot
    EXPECT_EQ(c, "HDNIHDHDL" "BAH");
}

TEST(Clock, ExactlyThreeDotsPerCycleOverMixedRuns) {
    for (int align = 0; align < 4; ++align) {
        power(false, align, 0);
        uint64_t cycles = 0;
        for (int i = 0; i < 3000; ++i) {
            hw_cycle_start(0x2002, CYCLE_READ);
            if (i % 7 == 0) hw_clock_run_ticks(7);  // PPU register run-ahead
            if (i % 11 == 0) clockfake::dma_stalls_left = 3;
            hw_cycle_finish(0);
            ++cycles;
        }
        // Every cycle, stall or not, carries three dots.
        EXPECT_EQ(uint64_t(clockfake::dots + clockfake::half_dots) / 2,
                  hw.cycles * 3) << "align " << align;
        int total = clockfake::dots;
        // Dots land within one cycle of the count: the tick stream is continuous.
        EXPECT_NEAR(double(total), double(hw.cycles) * 3.0, 3.0);
    }
}

TEST(Clock, DmaStallsOnlyReadCyclesAndOnPalOnlyOpcodeFetches) {
    power(false, 0, 0);
    clockfake::dma_stalls_left = 2;
    hw_cycle_start(0x10, CYCLE_WRITE);
    EXPECT_EQ(hw_dma_stalls, 0u);
    hw_cycle_finish(0);
    hw_cycle_start(0x10, CYCLE_READ);
    EXPECT_EQ(hw_dma_stalls, 2u);
    hw_cycle_finish(0);
    EXPECT_EQ(hw.cycles, 4u);

    power(true, 0, 0);
    clockfake::dma_stalls_left = 1;
    hw_cycle_start(0x10, CYCLE_READ);
    EXPECT_EQ(hw_dma_stalls, 0u);
    hw_cycle_finish(0);
    hw_cycle_start(0x8000, CYCLE_FETCH);
    EXPECT_EQ(hw_dma_stalls, 1u);
    hw_cycle_finish(0);
}

TEST(Clock, IsolatedModeFreezesTheClockAndEnforcesTheBudget) {
    power(false, 0, 0);
    uint8_t tick = hw.tick;
    hw_isolated = 1;
    hw_isolated_cycles = 0;
    hw_isolated_budget = 2;
    hw_frame_done = 0;
    for (int i = 0; i < 2; ++i) {
        hw_cycle_start(0, CYCLE_READ);
        hw_cycle_finish(0);
    }
    EXPECT_EQ(hw_frame_done, 0);
    hw_cycle_start(0, CYCLE_READ);
    EXPECT_EQ(hw_frame_done, 1);
    hw_cycle_finish(0);
    hw_clock_run_ticks(7);
    EXPECT_EQ(hw.cycles, 0u);
    EXPECT_EQ(hw.tick, tick);
    EXPECT_EQ(clockfake::dots, 0);
    hw_isolated = 0;
}

namespace {

// The PPU steps of an event string in order (other devices' letters dropped).
std::string ppu_steps(const std::string& events) {
    std::string s;
    for (char c : events)
        if (c == 'D' || c == 'H') s += c;
    return s;
}

}  // namespace

TEST(Clock, PpuRunningBehindOwesTheSameStepsInOrder) {
    // The same cycles with the PPU in step and allowed to fall behind give the
    // same dots and half-dots in the same order once it catches up, each in
    // the CPU cycle it ran in, and the same APU cycles; a sync runs the owed
    // steps at once, and the run stays short of the quiet dots. Without boards
    // clocked by the CPU the run is plain and the bracket runs the ticks
    // itself; so it does with a board clocked at tick 0 only (clocked 2),
    // which gets the same clocks and interrupt samples. PAL (every dot phase)
    // takes its own plain and clocked brackets, counting six or seven steps
    // a cycle by the phase.
    struct timing {
        bool pal;
        int align_or_phase;
    };
    std::vector<timing> timings;
    for (int a = 0; a < 4; ++a) timings.push_back({false, a});
    for (int p = 0; p < 5; ++p) timings.push_back({true, p});
    for (int clocked = 0; clocked < 3; ++clocked) {
        for (timing t : timings) {
            const int align = t.pal ? 0 : t.align_or_phase, phase = t.pal ? t.align_or_phase : 0;
            std::string in_step, behind;
            std::vector<uint64_t> in_step_cycles, behind_cycles;
            for (int lazy = 0; lazy < 2; ++lazy) {
                power(t.pal, align, phase);
                hw_cart.cpu_clocked = clocked != 0;
                hw_cart.late_clocked = clocked == 1;
                clockfake::quiet_dots = lazy ? 200 : 0;
                clockfake::events.clear();
                clockfake::step_cycles.clear();
                for (int i = 0; i < 300; ++i) {
                    hw_cycle_start(0x0000, CYCLE_READ);
                    if (i % 50 == 49) {
                        hw_ppu_sync();
                        if (lazy) {
                            EXPECT_EQ(clockfake::events.back(), ']') << "align " << align << " phase " << phase;
                        }
                    }
                    if (lazy && i == 10) {
                        EXPECT_EQ(hw_ppu_lazy, clocked == 1   ? HW_PPU_BEHIND
                                               : clocked == 2 ? (t.pal ? HW_PPU_BEHIND_PAL_CLOCKED
                                                                       : HW_PPU_BEHIND_CLOCKED)
                                               : t.pal        ? HW_PPU_BEHIND_PAL_PLAIN
                                                              : HW_PPU_BEHIND_PLAIN);
                    }
                    hw_cycle_finish(0);
                    EXPECT_LE(hw_ppu_owed, 2u * 200) << "align " << align << " phase " << phase;
                }
                hw_ppu_sync();
                EXPECT_EQ(hw_ppu_owed, 0u);
                (lazy ? behind : in_step) = clockfake::events;
                (lazy ? behind_cycles : in_step_cycles) = clockfake::step_cycles;
            }
            SCOPED_TRACE(testing::Message() << "pal " << t.pal << " align " << align << " phase " << phase
                                            << " clocked " << clocked);
            EXPECT_EQ(ppu_steps(behind), ppu_steps(in_step));
            EXPECT_EQ(behind_cycles, in_step_cycles);
            EXPECT_EQ(std::count(behind.begin(), behind.end(), 'A'), std::count(in_step.begin(), in_step.end(), 'A'));
            EXPECT_EQ(std::count(behind.begin(), behind.end(), 'B'), std::count(in_step.begin(), in_step.end(), 'B'));
            EXPECT_EQ(std::count(behind.begin(), behind.end(), 'L'), std::count(in_step.begin(), in_step.end(), 'L'));
            // (A plain run samples the interrupt inputs inline.)
            if (clocked) {
                EXPECT_EQ(std::count(behind.begin(), behind.end(), 'I'), std::count(in_step.begin(), in_step.end(), 'I'));
            }
            EXPECT_NE(behind.find('['), std::string::npos);
            EXPECT_EQ(in_step.find('['), std::string::npos);
        }
    }
}

TEST(Clock, PpuStaysInStepWhileTracing) {
    for (int pal = 0; pal < 2; ++pal) {
        power(pal != 0, 0, 0);
        hw_cart.cpu_clocked = 0;
        hw_cart.late_clocked = 0;
        clockfake::quiet_dots = 1000;
        cyc_trace_enabled = 2;
        for (int i = 0; i < 100; ++i) one_cycle();
        EXPECT_EQ(hw_ppu_lazy, 0) << "pal " << pal;
        EXPECT_EQ(clockfake::events.find('['), std::string::npos) << "pal " << pal;
        cyc_trace_enabled = 0;
    }
}
