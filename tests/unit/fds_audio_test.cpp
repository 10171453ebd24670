// The disk sound channel: the output against a waveform computed from the
// registers, envelope periods, the modulator's pitch offset, halting and the
// register reads.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cart/cart.h"
#include "cart/fds_adapter.h"
#include "cart/fds_media.h"
#include "machine/loader.h"
#include "tests/unit/fds_images.h"

namespace fds_audio_test {

namespace {

using bytes = std::vector<uint8_t>;

void load(int profile) {
    bytes img = fdsimg::image({fdsimg::side({}, 0, fdsimg::RAW)}, fdsimg::RAW);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    o.profile = profile;
    o.boot_side = -1;  // no disk: only the audio runs
    bytes bios(8192, 0xEA);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
}

void wr(uint16_t a, uint8_t v) { fds_cpu_write(a, v); }
const fds_audio& A() { return hw_cart.fds.audio; }

void set_wave(const bytes& wave) {
    wr(0x4089, 0x80);
    for (int i = 0; i < 64; ++i) wr(uint16_t(0x4040 + i), wave[i]);
}

}  // namespace

TEST(FdsAudio, OutputFollowsTheWaveTable) {
    const int MASTER[4] = {36, 24, 17, 14};
    bytes wave(64);
    for (int i = 0; i < 64; ++i) wave[i] = uint8_t((i * 7 + 3) & 63);
    for (int profile : {0, 1}) {
        for (int master : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "profile " << profile << " master " << master);
            load(profile);
            set_wave(wave);
            wr(0x4089, uint8_t(master));  // wave writes off, master volume
            wr(0x4087, 0x80);             // modulator off
            wr(0x4080, 0x80 | 40);        // direct gain 40 (the output uses 32)
            const unsigned freq = 0x2A7;
            wr(0x4082, uint8_t(freq));
            wr(0x4083, uint8_t(freq >> 8));
            unsigned acc = 0, pos = 0;
            for (int cycle = 0; cycle < 100000; ++cycle) {
                fds_cpu_clock();
                // Both behaviours output the sample at the position of the
                // cycle's start, then step the accumulator.
                const int expected = 32 * MASTER[master] * wave[pos] / 1152;
                ASSERT_EQ(A().sound_out, expected) << cycle;
                ASSERT_NEAR(fds_audio_level(), expected * 0.004, 1e-12);
                acc += freq;
                if (acc > 0xFFFF) {
                    acc &= 0xFFFF;
                    pos = (pos + 1) & 63;
                }
            }
        }
    }
    // The wave's pitch: 64 steps of 65536 / F cycles, F x 1789773 / 4194304 Hz.
    load(1);
    wr(0x4089, 0);
    wr(0x4087, 0x80);
    wr(0x4082, 0x00);
    wr(0x4083, 0x04);  // F = $400: one step every 64 cycles
    while (A().sound_pos != 1) fds_cpu_clock();
    uint64_t cycles = 0;
    for (int steps = 0; steps < 64;) {
        const uint8_t before = A().sound_pos;
        fds_cpu_clock();
        ++cycles;
        if (A().sound_pos != before) ++steps;
        ASSERT_LT(cycles, 100000u);
    }
    EXPECT_EQ(A().sound_pos, 1);
    EXPECT_EQ(cycles, 64u * 64u);
    const double hz = 1789773.0 / double(cycles);
    EXPECT_NEAR(hz, 0x400 * 1789773.0 / 4194304.0, 1.0);
}

TEST(FdsAudio, EnvelopePeriodsAndMasterSpeed) {
    load(0);
    wr(0x4080, 0x40 | 2);  // increase, speed 2: every (2 x 8 + 8) x 232 cycles
    std::vector<uint64_t> steps;
    for (uint64_t c = 1; c <= 3 * 24 * 232; ++c) {
        const uint8_t before = A().vol.gain;
        fds_cpu_clock();
        if (A().vol.gain != before) steps.push_back(c);
    }
    EXPECT_EQ(steps, (std::vector<uint64_t>{24 * 232, 2 * 24 * 232, 3 * 24 * 232}));
    // Master speed 0 stops both envelopes.
    wr(0x408A, 0);
    const uint8_t gain = A().vol.gain;
    for (int c = 0; c < 20000; ++c) fds_cpu_clock();
    EXPECT_EQ(A().vol.gain, gain);
    // A direct write may hold a gain above 32.
    wr(0x4080, 0x80 | 50);
    EXPECT_EQ(A().vol.gain, 50);
    uint8_t v = 0xC0;
    EXPECT_TRUE(fds_cpu_read(0x4090, &v));
    EXPECT_EQ(v, 0xC0 | 50);
}

TEST(FdsAudio, ModulatorPitchOffset) {
    struct mod_case {
        int counter, gain;
        unsigned freq;
        int out;
    };
    const mod_case cases[] = {
        {0, 40, 0x100, 0},      {1, 1, 100, 3},      {-1, 1, 100, -2},    {-2, 3, 64, -1},
        {-63, 63, 10, 1},       {63, 63, 100, -12},  {10, 10, 0x100, 32}, {-64, 63, 0x100, 16},
    };
    for (const mod_case& c : cases) {
        load(0);
        wr(0x4082, uint8_t(c.freq));
        wr(0x4083, uint8_t(c.freq >> 8));
        wr(0x4085, uint8_t(c.counter & 127));
        wr(0x4084, uint8_t(0x80 | c.gain));
        EXPECT_EQ(A().mod_counter, c.counter);
        EXPECT_EQ(A().mod_out, c.out) << c.counter << " x " << c.gain << " at " << c.freq;
    }
    // The table: writes only while the modulator is off; step 4 resets, 63 + 1
    // wraps to -64.
    load(0);
    wr(0x4087, 0x00);
    wr(0x4088, 1);
    EXPECT_EQ(A().mod_pos, 0);  // running: ignored
    wr(0x4087, 0x80);
    for (uint8_t step : {1, 4, 1, 1}) wr(0x4088, step);  // entries 1 1 4 4 1 1 1 1
    EXPECT_EQ(A().mod_pos, 8);
    EXPECT_EQ(A().mod_table[2], 4);
    EXPECT_EQ(A().mod_table[3], 4);
    load(0);
    wr(0x4087, 0x80);
    for (int i = 0; i < 32; ++i) wr(0x4088, i == 0 ? 1 : 4);  // entries 1 1 4 4 ...
    wr(0x4085, 63);
    wr(0x4087, 0x08);
    for (int c = 0; c < 32; ++c) fds_cpu_clock();
    EXPECT_EQ(A().mod_counter, -64);
    for (int c = 0; c < 64; ++c) fds_cpu_clock();
    EXPECT_EQ(A().mod_counter, 0);
}

TEST(FdsAudio, HaltingAndWaveReads) {
    bytes wave(64);
    for (int i = 0; i < 64; ++i) wave[i] = uint8_t(i);
    for (int profile : {0, 1}) {
        load(profile);
        set_wave(wave);
        wr(0x4089, 0);
        wr(0x4087, 0x80);
        wr(0x4080, 0x80 | 32);
        wr(0x4082, 0x00);
        wr(0x4083, 0x04);
        for (int c = 0; c < 64 * 10 + 1; ++c) fds_cpu_clock();
        ASSERT_EQ(A().sound_pos, 10);
        uint8_t v = 0xFF;
        ASSERT_TRUE(fds_cpu_read(0x4045, &v));
        EXPECT_EQ(v, 0xC0 | 10);  // the sample at the current position
        wr(0x4083, 0x84);  // halt
        if (profile == 0) {
            EXPECT_EQ(A().sound_pos, 10);  // on the next cycle
            fds_cpu_clock();
            EXPECT_EQ(A().sound_pos, 0);
            EXPECT_EQ(A().sound_out, 32 * 36 * wave[0] / 1152);
        } else {
            EXPECT_EQ(A().sound_pos, 0);  // on the write itself
        }
        for (int c = 0; c < 1000; ++c) fds_cpu_clock();
        EXPECT_EQ(A().sound_pos, 0);
    }
}

TEST(FdsAudio, FrameRecordPacksTheBlock) {
    load(0);
    wr(0x4082, 0x34);
    wr(0x4083, 0x02);
    wr(0x4085, 0x7F);  // counter -1
    cyc_fds_audio_record r;
    ASSERT_EQ(cyc_fds_audio_state(&r), 171u);
    EXPECT_EQ(r.bytes[4], 0x34);
    EXPECT_EQ(r.bytes[5], 0x02);
    EXPECT_EQ(r.bytes[10], 232);
    EXPECT_EQ(r.bytes[21], 232);
    EXPECT_EQ(r.bytes[22], 0xFF);
}

TEST(FdsAudio, LoadedPositionsStayInsideTheTables) {
    load(0);
    hw_cart.fds.audio.mod_pos = 200;  // as a loaded record may carry
    hw_cart.fds.audio.master_vol = 7;
    hw_cart.fds.audio.sound_pos = 99;
    wr(0x4087, 0x80);
    wr(0x4088, 3);
    EXPECT_EQ(A().mod_table[200 & 63], 3);
    fds_cpu_clock();
    EXPECT_LE(A().sound_out, 63);
}

}  // namespace fds_audio_test
