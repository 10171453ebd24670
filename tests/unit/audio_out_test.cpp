#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/unit/apu_rig.h"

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
