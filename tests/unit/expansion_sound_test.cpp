// Boards whose expansion sound is mixed in batches keep the APU's quiet steps
// with sound on: the owed steps are mixed with a copy of the board's sound
// advanced along with them. A program writes and reads the board's sound
// registers at varied times (and feeds the MMC5's PCM from reads); its
// samples and its state, frame by frame, are those of the reference run
// (every shortcut off, every step made in full), on every NTSC alignment and
// at every PAL dot phase, and the fast run passes wait loops while sound is
// on (it has quiet steps to pass).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/audio_out.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"
#include "tests/unit/timings.h"

namespace expansion_sound_test {

namespace {

struct board_program {
    const char* name;
    int frames;
    // Counters the program leaves in RAM and the least each must reach in
    // the reference run, so the program is seen to do what it is meant to.
    struct counter {
        uint16_t address;
        uint8_t least;
        const char* what;
    } counters[4];
};

constexpr board_program PROGRAMS[] = {
    {"expsound_mmc5",
     100,
     {{0x10, 95, "NMIs taken"},
      {0x12, 90, "rounds of the program"},
      {0x13, 20, "PCM IRQs taken"},
      {0x14, 3, "length status seen for both pulses"}}},
    {"expsound_vrc6",
     100,
     {{0x10, 95, "NMIs taken"},
      {0x12, 90, "rounds of the program"},
      {0x13, 20, "IRQs taken"},
      {0x14, 5, "rounds with the timers halted"}}},
    {"expsound_n163",
     100,
     {{0x10, 95, "NMIs taken"},
      {0x12, 90, "rounds of the program"},
      {0x13, 20, "IRQs taken"},
      {0x14, 20, "rounds with the sound off"}}},
    {"expsound_5b",
     100,
     {{0x10, 95, "NMIs taken"},
      {0x12, 90, "rounds of the program"},
      {0x13, 20, "IRQs taken"},
      {0x14, 40, "envelope restarts"}}},
};

class ExpansionSound : public testing::TestWithParam<console_timing> {};

TEST_P(ExpansionSound, SamplesAndStateMatchTheStepByStepRun) {
    const console_timing t = GetParam();
    for (const board_program& p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        const std::vector<uint8_t> image = read_program(p.name);
        ASSERT_FALSE(image.empty());
        const sound_run reference = run_frames_with_sound(image, t.region, t.align, false, p.frames);
        ASSERT_EQ(reference.hashes.size(), size_t(p.frames));
        for (const auto& c : p.counters) {
            if (c.what) {
                EXPECT_GE(reference.ram[c.address], c.least) << c.what;
            }
        }
        // About 800 (NTSC) or 960 (PAL) samples a frame at 48 kHz.
        EXPECT_GT(reference.samples, uint64_t(p.frames) * 790);
        const sound_run batched = run_frames_with_sound(image, t.region, t.align, true, p.frames);
        ASSERT_EQ(batched.hashes.size(), size_t(p.frames));
        EXPECT_EQ(batched.samples, reference.samples);
        int f = 0;
        while (f < p.frames && batched.sound[f] == reference.sound[f] && batched.hashes[f] == reference.hashes[f])
            ++f;
        EXPECT_EQ(f, p.frames) << "samples or state differ from frame " << f;
        // The quiet steps stay on: the waits for the NMI are passed (the
        // passes run behind the PPU, on NTSC).
        if (t.region == 0) {
            EXPECT_GT(batched.loop_cycles_passed, uint64_t(p.frames) * 20000) << "cycles passed in wait loops";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTiming, ExpansionSound, testing::ValuesIn(every_timing()), timing_name);

}  // namespace

}  // namespace expansion_sound_test
