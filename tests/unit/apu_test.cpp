#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/apu_rig.h"

namespace apu_test {

using namespace rig;

namespace {

class Apu : public Machine {};

struct FrameCase {
    bool pal;
    uint8_t mode;                      // $4017 value
    std::vector<uint32_t> quarters;    // after the restart; the last is in the next sequence
    std::vector<uint32_t> halves;
    int64_t flag;                      // first frame-IRQ flag, -1 none
    bool immediate;                    // bit 7 clocks quarter + half at the next step
};

}  // namespace

// Quarter clocks seen through the triangle's linear counter, half clocks
// through pulse 1's length counter, for both modes and regions.
TEST_F(Apu, FrameCounterEventsPerModeAndRegion) {
    const FrameCase cases[] = {
        {false, 0x00, {7456, 14912, 22370, 29828, 29830 + 7456}, {14912, 29828}, 29827, false},
        {false, 0x80, {7456, 14912, 22370, 37280, 37282 + 7456}, {14912, 37280}, -1, true},
        {true, 0x00, {8312, 16626, 24938, 33252, 33254 + 8312}, {16626, 33252}, 33251, false},
        {true, 0x80, {8312, 16626, 24938, 41564, 41566 + 8312}, {16626, 41564}, -1, true},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(std::string(c.pal ? "PAL" : "NTSC") + (c.mode ? " five-step" : " four-step"));
        power(c.pal);
        apu_audio_enable(true, 48000);
        wr(0x4015, 0x0F);
        wr(0x4003, 0x08);  // pulse 1 length 254
        wr(0x4008, 0x7F);  // linear reload 127, control clear
        wr(0x400B, 0x08);
        ASSERT_EQ(hw.cycles, 4u);
        const uint32_t restart = 9;  // a get cycle: four steps pass, then the sequence restarts

        std::vector<uint32_t> want_q, want_h, got_q, got_h;
        if (c.immediate) want_q.push_back(5), want_h.push_back(5);
        for (uint32_t q : c.quarters) want_q.push_back(restart + q);
        for (uint32_t h : c.halves) want_h.push_back(restart + h);
        int64_t got_flag = -1;
        const apu_state& a = apu_rec();
        uint8_t lin = a.tri_linear, len = a.len[0].counter;
        wr(0x4017, c.mode);
        while (true) {
            // After a cycle ends, the step numbered hw.cycles has run.
            if (a.tri_linear != lin) got_q.push_back(uint32_t(hw.cycles));
            if (a.len[0].counter != len) got_h.push_back(uint32_t(hw.cycles));
            if (a.frame_irq && got_flag < 0) got_flag = int64_t(hw.cycles);
            lin = a.tri_linear;
            len = a.len[0].counter;
            if (hw.cycles > want_q.back()) break;
            idle();
        }
        EXPECT_EQ(got_q, want_q);
        EXPECT_EQ(got_h, want_h);
        EXPECT_EQ(got_flag, c.flag < 0 ? -1 : int64_t(restart) + c.flag);
    }
}

// The first cycle whose IRQ sample sees the frame interrupt. After a $4017
// write four steps pass on a get cycle, three on a put cycle, before the
// sequence restarts, so writes on neighbouring cycles restart it together.
TEST_F(Apu, FrameIrqLineAndResetDelayByParity) {
    struct Case {
        int64_t write_cycle;  // -1: no write, the power-on sequence runs
        uint8_t value;
        int64_t irq_cycle;    // -1: never within the sequence
    };
    const Case cases[] = {
        {-1, 0, 29828},           {100, 0x00, 105 + 29828}, {101, 0x00, 105 + 29828},
        {102, 0x00, 107 + 29828}, {101, 0x40, -1},          {100, 0x80, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write_cycle);
        power(false);
        if (c.write_cycle >= 0) {
            run_to(uint64_t(c.write_cycle));
            wr(0x4017, c.value);
        }
        int64_t first = -1;
        while (hw.cycles < 40000 && first < 0) {
            uint64_t cycle = hw.cycles;
            hw_cycle_start(0, CYCLE_IDLE);
            if (hw.irq_line) first = int64_t(cycle);
            hw_cycle_finish(0);
        }
        EXPECT_EQ(first, c.irq_cycle);
    }
}

// The flag is set on three consecutive steps; a read clears it at the next put
// step, so only a read late enough clears it for good.
TEST_F(Apu, StatusReadAroundTheFrameFlag) {
    struct Case {
        uint64_t read_cycle;
        uint8_t first, later;
    };
    const Case cases[] = {
        {29826, 0, 1}, {29827, 1, 1}, {29828, 1, 0}, {29829, 1, 0}, {29830, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read_cycle);
        power(false);
        run_to(c.read_cycle);
        EXPECT_EQ(rd(0x4015) & 0x40, c.first << 6);
        run_to(29835);
        EXPECT_EQ(rd(0x4015) & 0x40, c.later << 6);
        EXPECT_EQ(hw.irq_line, c.later);
    }
}

TEST_F(Apu, LengthTableCountedByHalfFrameClocks) {
    const uint8_t published[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                   12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
    for (int i = 0; i < 32; ++i) {
        power(false);
        wr(0x4015, 0x08);
        wr(0x400F, uint8_t(i << 3));  // noise channel
        int clocks = 0;
        while ((rd(0x4015) & 0x08) && clocks < 300) {
            wr(0x4017, 0x80);  // a half-frame clock at the next step
            ++clocks;
        }
        EXPECT_EQ(clocks, published[i]) << "index " << i;
    }
}

TEST_F(Apu, HaltKeepsTheLengthCounter) {
    wr(0x4015, 0x01);
    wr(0x4000, 0x20);  // halt
    wr(0x4003, 0x00);  // length 10
    for (int i = 0; i < 5; ++i) wr(0x4017, 0x80);
    EXPECT_EQ(apu_rec().len[0].counter, 10);
    wr(0x4000, 0x00);
    wr(0x4017, 0x80);
    idle();
    EXPECT_EQ(apu_rec().len[0].counter, 9);
    wr(0x4015, 0x00);
    EXPECT_EQ(rd(0x4015) & 1, 0);
}

// Register writes landing on the step before, or the step of, the half-frame
// clock at step 14912 of the power-on sequence.
TEST_F(Apu, LengthReloadAndHaltAgainstTheHalfFrameClock) {
    struct Case {
        const char* what;
        bool preload;  // counter 10 before, else 0
        uint64_t write_cycle;
        uint16_t address;
        uint8_t value;
        uint8_t after;
    };
    const Case cases[] = {
        {"reload meets half, counter non-zero: lost", true, 14911, 0x4003, 0x08, 9},
        {"reload meets half, counter zero: taken", false, 14911, 0x4003, 0x08, 254},
        {"reload a step earlier, then counted", true, 14910, 0x4003, 0x08, 253},
        {"halt on the half step applies after it", true, 14911, 0x4000, 0x20, 9},
        {"halt a step earlier", true, 14910, 0x4000, 0x20, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power(false);
        wr(0x4015, 0x01);
        if (c.preload) wr(0x4003, 0x00);
        run_to(c.write_cycle);
        wr(c.address, c.value);
        run_to(14920);
        EXPECT_EQ(apu_rec().len[0].counter, c.after);
    }
}

TEST_F(Apu, SampleLengthIsSixteenTimesValuePlusOne) {
    for (unsigned v : {0u, 1u, 0x80u, 0xFFu}) {
        power(false);
        wr(0x4013, uint8_t(v));
        wr(0x4015, 0x10);
        apu_dmc_debug d;
        apu_debug_dmc(&d);
        EXPECT_EQ(d.dmc_bytes, 16 * v + 1) << v;
        EXPECT_EQ(rd(0x4015) & 0x10, 0x10);
    }
}

TEST_F(Apu, DmcPlaysItsSampleThenRaisesItsIrq) {
    wr(0x4010, 0x8F);  // IRQ on, fastest rate
    wr(0x4012, 0x00);  // $C000
    wr(0x4013, 0x01);  // 17 bytes
    wr(0x4015, 0x10);
    int fetches = 0;
    bool restarted = false;
    while (!(apu_rec().dmc_irq) && hw.cycles < 20000) {
        if (rd_stalls(0x0000)) ++fetches;
        if (fetches == 3 && !restarted) {
            // Enabling again with bytes left does not restart the sample.
            uint16_t left = apu_rec().dmc_bytes;
            wr(0x4015, 0x10);
            EXPECT_EQ(apu_rec().dmc_bytes, left);
            restarted = true;
        }
    }
    EXPECT_EQ(fetches, 17);
    apu_dmc_debug d;
    apu_debug_dmc(&d);
    EXPECT_EQ(d.dmc_addr, 0xC011);
    EXPECT_EQ(d.dmc_buffer, 0x10);  // the last byte, $C010
    EXPECT_EQ(rd(0x4015) & 0x90, 0x80);
    idle();
    EXPECT_EQ(hw.irq_line, 1);
    wr(0x4015, 0x00);
    EXPECT_EQ(rd(0x4015) & 0x80, 0);
    idle();
    EXPECT_EQ(hw.irq_line, 0);
}

TEST_F(Apu, EnvelopeDecaysPerQuarterAndLoops) {
    apu_audio_enable(true, 48000);
    wr(0x4015, 0x01);
    wr(0x4000, 0x00);  // envelope, divider period 0, no loop
    wr(0x4003, 0x00);
    const apu_state& a = apu_rec();
    std::vector<int> decay;
    for (int i = 0; i < 17; ++i) {
        wr(0x4017, 0x80);
        idle();
        decay.push_back(a.pulse[0].env_decay);
    }
    EXPECT_EQ(decay.front(), 15);
    EXPECT_EQ(decay[15], 0);
    EXPECT_EQ(decay[16], 0);
    wr(0x4000, 0x20);  // loop
    wr(0x4017, 0x80);
    idle();
    EXPECT_EQ(a.pulse[0].env_decay, 15);
}

// A pulse is muted below period 8 and when the sweep's target passes $7FF,
// whether or not the sweep is enabled.
TEST_F(Apu, PulseMutingByPeriodAndSweepTarget) {
    struct Case {
        uint16_t period;
        uint8_t sweep;
        bool audible;
    };
    const Case cases[] = {
        {0x100, 0x00, true}, {7, 0x00, false}, {8, 0x00, true},
        {0x3FF, 0x00, true}, {0x400, 0x00, false},  // shift 0 adds the period itself
        {0x400, 0x08, true},                        // negate
        {0x600, 0x01, false}, {0x500, 0x01, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        power(false);
        apu_audio_enable(true, 48000);
        wr(0x4015, 0x01);
        wr(0x4000, 0xBF);  // duty 2, constant volume 15
        wr(0x4001, c.sweep);
        wr(0x4002, uint8_t(c.period));
        wr(0x4003, uint8_t(c.period >> 8));
        int loud = 0;
        for (int i = 0; i < 16 * (c.period + 1) + 16; ++i) {
            idle();
            uint8_t l[5];
            apu_channel_levels(l);
            if (l[0] == 15) ++loud;
        }
        EXPECT_EQ(loud > 0, c.audible);
    }
}

TEST_F(Apu, StateHashIgnoresWhetherAudioIsOn) {
    uint64_t h[2];
    for (int on = 0; on < 2; ++on) {
        power(false);
        apu_audio_enable(on != 0, 48000);
        const uint8_t program[][2] = {{0x15, 0x1F}, {0x00, 0x3F}, {0x01, 0x99}, {0x02, 0x40},
                                      {0x03, 0x11}, {0x08, 0x40}, {0x0B, 0x22}, {0x0C, 0x05},
                                      {0x0E, 0x83}, {0x0F, 0x30}, {0x10, 0x4E}, {0x13, 0x02}};
        for (auto& w : program) wr(uint16_t(0x4000 | w[0]), w[1]);
        wr(0x4015, 0x1F);
        for (int i = 0; i < 40000; ++i) rd(0x0000);
        h[on] = apu_state_hash(0x1234);
    }
    EXPECT_EQ(h[0], h[1]);
}

TEST_F(Apu, DumpLinesFollowTheFieldTable) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    apu_state_dump(f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    EXPECT_EQ(s.rfind("apu.put 00\napu.five_step 00\napu.irq_inhibit 00\napu.reset_delay FF\n", 0), 0u);
    EXPECT_NE(s.find("\napu.dmc_rate AC01\n"), std::string::npos);
    EXPECT_NE(s.find("\napu.len 0000000000000000000000000000000000000000\n"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 18), "\napu.buttons 0000\n");
    size_t lines = 0;
    for (char ch : s) lines += ch == '\n';
    EXPECT_EQ(lines, 49u);
}

}  // namespace apu_test
