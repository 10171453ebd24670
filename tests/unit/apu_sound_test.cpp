// With sound output on, the APU steps quietly behind the clock (its channels
// and mixer made in stretches when something looks) and the interpreter's
// quick cycles and loop passes stay on: the samples, the state and the hash
// lines are those of the reference run (every shortcut off, every APU step in
// full), frame by frame, on every NTSC alignment and at every PAL dot phase.
#include <gtest/gtest.h>

#include <vector>

#include "machine/console.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"
#include "tests/unit/timings.h"

namespace apu_sound_test {

namespace {

// Runs `program` with sound on both ways at one timing and compares every
// frame; `check` looks at the reference run's RAM. Returns the cycles the
// shortcut run passed in loops.
template <typename Check>
uint64_t expect_sound_matches(const char* program, int frames, const console_timing& t, Check check) {
    const std::vector<uint8_t> image = read_program(program);
    EXPECT_FALSE(image.empty());
    SCOPED_TRACE(testing::Message() << program << " region " << t.region << " alignment " << t.align);
    const sound_run reference = run_frames_with_sound(image, t.region, t.align, false, frames);
    EXPECT_EQ(reference.hashes.size(), size_t(frames));
    if (reference.hashes.size() != size_t(frames)) return 0;
    check(reference.ram.data());
    // About 800 (NTSC) or 960 (PAL) samples a frame at 48 kHz.
    EXPECT_GT(reference.samples, uint64_t(frames) * 790);
    const sound_run shortcut = run_frames_with_sound(image, t.region, t.align, true, frames);
    EXPECT_EQ(shortcut.hashes.size(), size_t(frames));
    if (shortcut.hashes.size() != size_t(frames)) return 0;
    EXPECT_EQ(shortcut.samples, reference.samples);
    int f = 0;
    while (f < frames && shortcut.sound[f] == reference.sound[f] && shortcut.hashes[f] == reference.hashes[f]) ++f;
    EXPECT_EQ(f, frames) << "samples or state differ from frame " << f;
    return shortcut.loop_cycles_passed;
}

class ApuSound : public testing::TestWithParam<console_timing> {};

TEST_P(ApuSound, SoundOfEveryChannelMatchesTheReferenceRunWhileLoopsWait) {
    const uint64_t passed = expect_sound_matches("apu_sound", 90, GetParam(), [](const uint8_t* ram) {
        EXPECT_GT(ram[0x10], 80) << "NMIs taken";
        EXPECT_GT(ram[0x11], 20) << "frame interrupts taken";
        EXPECT_GT(ram[0x12], 40) << "rounds of the program";
        EXPECT_GT(ram[0x13], 5) << "DMC interrupts taken";
    });
    // The loop passes stay on while sound is made: more than 100000 cycles
    // passed at every timing.
    EXPECT_GT(passed, 100000u);
}

INSTANTIATE_TEST_SUITE_P(EveryTiming, ApuSound, testing::ValuesIn(every_timing()), timing_name);

}  // namespace

}  // namespace apu_sound_test
