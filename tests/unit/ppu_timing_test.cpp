// Dot-exact behaviour: the $2007 latch chains, vblank and NMI edges, $2002
// suppression, and the odd-frame skip.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/unit/ppu_rig.h"

namespace ppu_timing_test {

namespace {

struct Snapshot {
    hw_state h;
    region_timing r;
    extra_timing e;
    cpu_state c;
    ppu_state p;
    void save() {
        h = hw;
        r = hw_region_timing;
        e = hw_extra_timing;
        c = cpu;
        p = ppu;
    }
    void restore() const {
        hw = h;
        hw_region_timing = r;
        hw_extra_timing = e;
        cpu = c;
        ppu = p;
        ppu_state_reloaded();
    }
};

// Points v at an address with the clock frozen and lets the copy land.
void frozen_set_v(uint16_t address) {
    ppu_write(0x2006, uint8_t(address >> 8));
    ppu_write(0x2006, uint8_t(address));
    for (int i = 0; i < 6; ++i) ppu_rig::step_dot();
}

class PpuChains : public ::testing::Test {
protected:
    void SetUp() override {
        ppu_rig::power_on();
        ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
        ppu_rig::freeze_clock();
    }
    void TearDown() override { ppu_rig::release(); }
};

}  // namespace

TEST_F(PpuChains, WriteStoresAtHalfOfDot3AndStepsVAtHalfOfDot4) {
    frozen_set_v(0x2005);
    ppu_write(0x2007, 0x5A);
    // Observed after each half of dots 1-5: (stored?, v).
    struct Obs {
        bool stored;
        uint16_t v;
    };
    const Obs expect[10] = {{false, 0x2005}, {false, 0x2005}, {false, 0x2005}, {false, 0x2005},
                            {false, 0x2005}, {true, 0x2005},  {true, 0x2005},  {true, 0x2006},
                            {true, 0x2006},  {true, 0x2006}};
    for (int i = 0; i < 10; ++i) {
        if (i % 2 == 0) ppu_dot();
        else ppu_half_dot();
        EXPECT_EQ(ppu.nametable[5] == 0x5A, expect[i].stored) << "half " << i;
        EXPECT_EQ(ppu.v, expect[i].v) << "half " << i;
    }
    EXPECT_TRUE(ppu_detail::sm_rest);
}

TEST_F(PpuChains, ReadLoadsBufferAtDot4AndStepsV) {
    ppu.nametable[0x010] = 0x77;
    ppu.nametable[0x011] = 0x66;
    frozen_set_v(0x2010);
    ppu.read_buffer = 0x12;
    EXPECT_EQ(ppu_read(0x2007), 0x12);
    // Loaded at the end of dot 4's first half and again at its half, both times
    // from the address latched at dot 2.
    const uint8_t buffer[10] = {0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x77, 0x77, 0x77, 0x77};
    const uint16_t v[10] = {0x2010, 0x2010, 0x2010, 0x2010, 0x2010, 0x2010, 0x2010, 0x2011,
                            0x2011, 0x2011};
    for (int i = 0; i < 10; ++i) {
        if (i % 2 == 0) ppu_dot();
        else ppu_half_dot();
        EXPECT_EQ(ppu.read_buffer, buffer[i]) << "half " << i;
        EXPECT_EQ(ppu.v, v[i]) << "half " << i;
    }
}

TEST_F(PpuChains, AccessDuringRenderingStepsVVertically) {
    ppu_write(0x2001, 0x18);
    while (!(ppu.scanline == 10 && ppu.dot == 260)) ppu_rig::step_dot();
    uint16_t before = ppu.v;
    ppu_write(0x2007, 0x00);
    for (int i = 0; i < 6; ++i) ppu_rig::step_dot();
    EXPECT_EQ(ppu.v, ppu_detail::y_increment(before));
}

TEST_F(PpuChains, SecondAddressWriteCopiesTAfterFourDots) {
    ppu_write(0x2006, 0x23);
    ppu_write(0x2006, 0x45);
    for (int i = 0; i < 3; ++i) {
        ppu_rig::step_dot();
        EXPECT_NE(ppu.v, 0x2345);
    }
    ppu_dot();
    EXPECT_EQ(ppu.v, 0x2345);
    EXPECT_EQ(ppu.vbus, 0x2345);
}

// vblank rises at (241, 1) together with the frame end, and the NMI input
// follows at the next NMI sample of the clock (tick 4 NTSC, tick 6 PAL).
TEST(PpuVblank, FlagAndNmiEdgeAtTheExactTick) {
    for (int pal = 0; pal < 2; ++pal) {
        for (uint8_t align = 0; align < (pal ? 1 : 4); ++align) {
            ppu_rig::power_on(align, uint8_t(pal));
            ppu_rig::sta(0x2000, 0x80);
            ppu_rig::run_until([&] { return ppu_rig::at_or_after(240, 330); });
            int set_step = -1, nmi_step = -1, nmi_tick = -1;
            for (int step = 0; step < 200 && nmi_step < 0; ++step) {
                uint8_t was = ppu.vblank;
                int tick = hw.tick;
                hw_frame_end_hit = 0;
                hw_clock_run_ticks(1);
                if (!was && ppu.vblank) {
                    set_step = step;
                    EXPECT_EQ(ppu.scanline, 241);
                    EXPECT_EQ(ppu.dot, 1);
                    EXPECT_EQ(hw_frame_end_hit, 1);
                }
                if (cpu.nmi_line) {
                    nmi_step = step;
                    nmi_tick = tick;
                }
            }
            ASSERT_GE(set_step, 0);
            EXPECT_GT(nmi_step, set_step) << "align " << int(align);
            EXPECT_LE(nmi_step - set_step, pal ? 16 : 12);
            EXPECT_EQ(nmi_tick, pal ? 6 : 4);
            // Cleared at dot 1 of the pre-render line.
            int pre = pal ? 311 : 261;
            ppu_rig::run_until([&] { return ppu_rig::at_or_after(pre - 1, 330); });
            while (ppu.scanline != pre) hw_clock_run_ticks(1);
            EXPECT_EQ(ppu.vblank, 1);
            while (ppu.dot != 1) hw_clock_run_ticks(1);
            EXPECT_EQ(ppu.vblank, 0);
            ppu_rig::release();
        }
    }
}

// A $2002 read whose run-ahead dots include (241, 1) as their first dot reads
// 0 and clears the flag in the dot that sets it: no flag, no NMI that frame.
// Earlier reads miss the flag and leave it to rise; later ones see it.
TEST(PpuVblank, StatusReadAroundTheSetDot) {
    int suppressed = 0, early = 0, late = 0;
    for (uint8_t align = 0; align < 4; ++align) {
        ppu_rig::power_on(align);
        ppu_rig::sta(0x2000, 0x80);
        for (int frame = 0; frame < 3; ++frame) {
            ppu_rig::run_until([] { return ppu.scanline == 0; });
            ppu_rig::run_until([] { return ppu_rig::at_or_after(240, 318); });
            Snapshot snap;
            snap.save();
            for (int off = 0; off < 12; ++off) {
                snap.restore();
                cpu.nmi_pending = 0;
                for (int i = 0; i < off; ++i) ppu_rig::idle();
                hw_cycle_start(0x2002, CYCLE_READ);
                int line = ppu.scanline, dot = ppu.dot;
                uint8_t r = hw_read(0x2002);
                hw_cycle_finish(0);
                bool nmi_now = cpu.nmi_pending;
                for (int i = 0; i < 30; ++i) ppu_rig::idle();
                bool nmi_later = cpu.nmi_pending && !nmi_now;
                uint8_t r2 = ppu_rig::read(0x2002);
                SCOPED_TRACE(testing::Message() << "align " << int(align) << " at " << line << "," << dot);
                if (line == 241 && dot >= 1) {
                    EXPECT_EQ(r & 0x80, 0x80);
                    ++late;
                } else if (line == 241 && dot == 0) {
                    EXPECT_EQ(r & 0x80, 0);
                    EXPECT_EQ(r2 & 0x80, 0);
                    EXPECT_FALSE(nmi_now || nmi_later);
                    ++suppressed;
                } else {
                    EXPECT_EQ(r & 0x80, 0);
                    EXPECT_EQ(r2 & 0x80, 0x80);
                    EXPECT_TRUE(nmi_later);
                    ++early;
                }
            }
            snap.restore();
        }
        ppu_rig::release();
    }
    EXPECT_GE(suppressed, 4);
    EXPECT_GT(early, 0);
    EXPECT_GT(late, 0);
}

namespace {

// Dots from one frame end to the next, the clock frozen.
long frame_dots() {
    hw_frame_end_hit = 0;
    long n = 0;
    while (!hw_frame_end_hit) {
        ppu_rig::step_dot();
        ++n;
    }
    return n;
}

}  // namespace

TEST(PpuFrame, OddFramesSkipADotOnlyWhenRenderingOnNtsc) {
    ppu_rig::power_on();
    ppu_rig::freeze_clock();
    frame_dots();
    EXPECT_EQ(frame_dots(), 262 * 341);
    EXPECT_EQ(frame_dots(), 262 * 341);
    ppu_write(0x2001, 0x08);
    long a = frame_dots(), b = frame_dots();
    EXPECT_EQ(a + b, 2 * 262 * 341 - 1);
    EXPECT_EQ(std::abs(a - b), 1);
    ppu_rig::release();

    ppu_rig::power_on(0, 1);
    ppu_rig::freeze_clock();
    frame_dots();
    ppu_write(0x2001, 0x08);
    EXPECT_EQ(frame_dots(), 312 * 341);
    EXPECT_EQ(frame_dots(), 312 * 341);
    ppu_rig::release();
}

// The skip decision takes a $2001 write into account three dots after it at
// every alignment: switching the background on counts when the write lands in
// dot 337 of the pre-render line or earlier, switching it off likewise.
TEST(PpuFrame, OddFrameSkipSeesMaskWritesUpToDot337) {
    for (uint8_t align = 0; align < 4; ++align) {
        for (bool enable : {true, false}) {
            for (int dot = 335; dot <= 340; ++dot) {
                ppu_rig::power_on(align);
                ppu_rig::freeze_clock();
                if (!enable) ppu_write(0x2001, 0x08);
                while (!(ppu.scanline == 261 && ppu.odd_frame && ppu.dot == dot - 1))
                    ppu_rig::step_dot();
                ppu_rig::write_in_next_dot(0x2001, enable ? 0x08 : 0x00);
                while (ppu.scanline != 0) ppu_rig::step_dot();
                bool skipped = ppu.dot == 1;
                bool seen = dot <= 337;
                EXPECT_EQ(skipped, enable == seen)
                    << "align " << int(align) << (enable ? " on" : " off") << " at dot " << dot;
                ppu_rig::release();
            }
        }
    }
}

TEST(PpuFrame, ExtraScanlinesRepeatThePostRenderLine) {
    ppu_rig::power_on();
    ppu_rig::freeze_clock();
    frame_dots();
    hw_extra_timing.scanlines = 20;
    EXPECT_EQ(frame_dots(), (262 + 20) * 341);
    hw_extra_timing.scanlines = 0;
    EXPECT_EQ(frame_dots(), 262 * 341);
    ppu_rig::release();
}

TEST(PpuFrame, ObservedLineRaisesTheStopOnce) {
    ppu_rig::power_on();
    ppu_rig::freeze_clock();
    hw_observe_line = 100;
    while (!hw_observe_hit) ppu_rig::step_dot();
    EXPECT_EQ(ppu.scanline, 100);
    EXPECT_EQ(ppu.dot, 0);
    EXPECT_EQ(hw_frame_done, 1);
    ppu_rig::release();
}

}  // namespace ppu_timing_test
