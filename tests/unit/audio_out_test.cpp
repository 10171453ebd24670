#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "tests/unit/apu_rig.h"

namespace audio_out_test {

using namespace rig;

namespace {

class AudioOut : public Machine {
protected:
    std::vector<int16_t> drain() {
        std::vector<int16_t> out, block(4096);
        while (int n = apu_audio_read(block.data(), int(block.size()))) out.insert(out.end(), block.begin(), block.begin() + n);
        return out;
    }
    // Brings every filter state to exactly zero: at 1 Hz each high-pass keeps
    // only a tiny fraction of its state per sample, so a run of zeros
    // underflows them.
    void settle_filters() {
        apu_audio_enable(true, 1);
        for (int i = 0; i < 1000; ++i) apu_debug_emit(0.0);
        drain();
    }
};

double sample_value(int k) { return 0.4 * std::sin(k * 0.05) + 0.2 * std::sin(k * 0.31); }

}  // namespace

TEST_F(AudioOut, MixerTablesAtKnownPoints) {
    ASSERT_TRUE(apu_audio_enable(true, 48000));
    EXPECT_EQ(pulse_table[0], 0.0f);
    EXPECT_NEAR(pulse_table[15], 0.148816, 1e-6);
    EXPECT_NEAR(pulse_table[30], 0.257513, 1e-6);
    EXPECT_EQ(tnd_table[0], 0.0f);
    EXPECT_NEAR(tnd_table[45], 0.255477, 1e-6);  // the triangle's power-on level
    EXPECT_NEAR(tnd_table[202], 0.742468, 1e-6);
}

TEST_F(AudioOut, RateZeroOrLessLeavesOutputOff) {
    EXPECT_FALSE(apu_audio_enable(true, 0));
    EXPECT_FALSE(apu_audio_enable(true, -48000));
    EXPECT_FALSE(apu_audio_enable(false, 48000));
    EXPECT_FALSE(apu_audio_on());
    drain();
    idle(1000);
    int16_t s;
    EXPECT_EQ(apu_audio_read(&s, 1), 0);
}

TEST_F(AudioOut, AboutEightHundredSamplesPerNtscFrameAt48k) {
    ASSERT_TRUE(apu_audio_enable(true, 48000));
    drain();
    idle(29781);
    EXPECT_NEAR(double(drain().size()), 29781 / (1789772.6666666667 / 48000), 1.0);
}

// A step of the DMC level is a DC change: both chains bring it back to 0.
TEST_F(AudioOut, DcSettlesToZeroThroughEitherChain) {
    for (int console : {1, 2}) {
        SCOPED_TRACE(console);
        power(false);
        apu_set_console(console);
        ASSERT_TRUE(apu_audio_enable(true, 48000));
        EXPECT_EQ(apu_console(), console);
        idle(int(1789773 * 0.3));  // settled at the power-on levels
        drain();
        wr(0x4011, 0x7F);
        idle(int(1789773 * 0.3));
        std::vector<int16_t> out = drain();
        ASSERT_GT(out.size(), 1000u);
        int peak = 0;
        for (int16_t v : out) peak = std::max(peak, std::abs(int(v)));
        EXPECT_GT(peak, 1000);
        for (size_t i = out.size() - 100; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    }
}

TEST_F(AudioOut, ConsoleChoiceAutomaticIsNesForThisBoard) {
    apu_set_console(0);
    EXPECT_EQ(apu_console(), 1);
    apu_set_console(2);
    EXPECT_EQ(apu_console(), 2);
}

// A full ring drops its oldest sample: reading after an overflow returns the
// newest 32767 in order, the same values a regularly drained run produced.
TEST_F(AudioOut, RingOverflowKeepsTheNewestInOrder) {
    const int total = 40000;
    std::vector<int16_t> reference;
    for (int run = 0; run < 2; ++run) {
        settle_filters();
        apu_set_console(2);
        ASSERT_TRUE(apu_audio_enable(true, 48000));
        for (int k = 0; k < total; ++k) {
            apu_debug_emit(sample_value(k));
            if (run == 0) {
                int16_t s;
                ASSERT_EQ(apu_audio_read(&s, 1), 1);
                reference.push_back(s);
            }
        }
    }
    std::vector<int16_t> kept = drain();
    ASSERT_EQ(kept.size(), size_t(AUDIO_RING_SIZE - 1));
    std::vector<int16_t> newest(reference.end() - (AUDIO_RING_SIZE - 1), reference.end());
    EXPECT_EQ(kept, newest);
    EXPECT_NE(reference.front(), reference.back());
}

// The phase arithmetic: the step count and final value match adding 1.0 one
// step at a time, from sample-period starts (below 1, including the values
// whose first steps round up to the next integer) and from later phases, to
// the NTSC and PAL periods of common rates, powers of two and odd limits.
TEST(AudioPhase, StepsToReachMatchAddingOneAtATime) {
    const double limits[] = {1789772.6666666667 / 48000, 1789772.6666666667 / 44100, 1662607.03125 / 48000,
                             1662607.03125 / 44100, 1789772.6666666667 / 8000, 2.0, 32.0, 33.0, 31.999999999999996,
                             32.00000000000001, 2.5, 1.5, 0.75, 1.0, 4096.5, 1789772.6666666667 / 100};
    std::vector<double> starts = {0.0, 0.5, 0x1p-60, 0.9999999999999999, 1.0 - 0x1p-52, 1.0 - 0x1p-50, 0x1p-53,
                                  0.25 + 0x1p-53, 0.75 + 0x1p-52 + 0x1p-53, 1.0, 1.5, 3.0 + 0x1p-51, 31.7, 36.9};
    uint64_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        starts.push_back(double(seed >> 11) * 0x1p-53);  // [0, 1), all 53 bits
        // On the grid of the limits' binades (as every sample period's start
        // after the first is), and one bit finer.
        starts.push_back(double(seed >> 17) * 0x1p-47);
        starts.push_back(double(seed >> 16) * 0x1p-48);
        starts.push_back(double(seed >> 22) * 0x1p-42);
    }
    int checked = 0;
    for (double limit : limits) {
        for (double start : starts) {
            double expected = start;
            uint32_t k = 0;
            do {
                expected += 1.0;
                ++k;
            } while (!(expected >= limit));
            double v = start;
            const uint32_t steps = apu_audio_steps_to_reach(v, limit);
            ASSERT_EQ(steps, k) << "start " << start << " limit " << limit;
            ASSERT_EQ(v, expected) << "start " << start << " limit " << limit;
            ++checked;
        }
    }
    EXPECT_GT(checked, 5000);
}

namespace {

std::vector<double> tapped;
void tap(double value) { tapped.push_back(value); }

struct level_run {
    uint8_t levels[5];
    double cart;
    uint32_t steps;
};

}  // namespace

// The output stage's short way against its reference way: the same mixer
// values into the filters (bit for bit) and the same ring, over runs of 0, 1,
// a few and many steps, runs that end just before, on and after a sample
// boundary, levels with and without a board's level (on and off the 2^-31
// grid), and the sum and phase carried from call to call.
TEST_F(AudioOut, ShortWayMatchesStepByStep) {
    std::vector<level_run> runs;
    uint64_t seed = 99;
    auto next = [&seed](uint32_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(seed >> 33) % n;
    };
    const double carts[] = {0.0, 0.0, -0.125, -0.0992 - 0.0044200491506656950, 0x1p-40, 0.3};
    const uint32_t lengths[] = {0, 1, 2, 3, 36, 37, 38, 41, 74, 75, 200, 1000, 29781};
    for (int i = 0; i < 3000; ++i) {
        level_run r{};
        r.levels[0] = uint8_t(next(16));
        r.levels[1] = uint8_t(next(16));
        r.levels[2] = uint8_t(next(16));
        r.levels[3] = uint8_t(next(16));
        r.levels[4] = uint8_t(next(128));
        r.cart = i < 1500 ? 0.0 : carts[next(6)];
        r.steps = i % 3 == 0 ? lengths[next(13)] : next(60);
        runs.push_back(r);
    }
    const uint8_t saved = hw_shortcuts_off;
    apu_debug_mix_tap = tap;
    for (int rate : {48000, 44100, 11025}) {
        for (bool pal : {false, true}) {
            SCOPED_TRACE(testing::Message() << rate << (pal ? " pal" : " ntsc"));
            std::vector<double> values[2];
            std::vector<int16_t> ring[2];
            for (int way = 0; way < 2; ++way) {
                power(pal);
                settle_filters();
                apu_set_console(1);
                ASSERT_TRUE(apu_audio_enable(true, rate));
                tapped.clear();
                for (size_t i = 0; i < runs.size(); ++i) {
                    // The reference way throughout, or the short way with the
                    // reference way taking over now and then mid-period.
                    hw_shortcuts_off = way == 0 || i % 500 == 250;
                    apu_audio_mix_steps(runs[i].levels, runs[i].cart, runs[i].steps);
                    std::vector<int16_t> got = drain();
                    ring[way].insert(ring[way].end(), got.begin(), got.end());
                }
                values[way] = tapped;
            }
            ASSERT_GT(values[0].size(), 10000u);
            ASSERT_EQ(values[1].size(), values[0].size());
            for (size_t i = 0; i < values[0].size(); ++i)
                ASSERT_EQ(std::bit_cast<uint64_t>(values[1][i]), std::bit_cast<uint64_t>(values[0][i])) << "sample " << i;
            EXPECT_EQ(ring[1], ring[0]);
        }
    }
    apu_debug_mix_tap = nullptr;
    hw_shortcuts_off = saved;
}

}  // namespace audio_out_test
