// The interpreter's quick bus cycles (decided once for a run of instructions
// and counted at its end) give the machine state that the general cycle,
// asked every cycle, gives: frame by frame, on every NTSC alignment and at
// every PAL dot phase, silent and with sound on (the same samples too), with
// the reference run taking every shortcut off. The quick run must have taken
// a good share of its cycles the quick way.
#include <gtest/gtest.h>

#include <vector>

#include "machine/console.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"
#include "tests/unit/timings.h"

namespace quick_cycles_test {

namespace {

class QuickCycles : public testing::TestWithParam<console_timing> {};

TEST_P(QuickCycles, RunsOfQuickCyclesMatchTheGeneralCycles) {
    const std::vector<uint8_t> image = read_program("quick_cycles");
    ASSERT_FALSE(image.empty());
    constexpr int FRAMES = 40;
    const console_timing t = GetParam();
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(testing::Message() << "region " << t.region << " alignment " << t.align
                                        << (sound ? " sound on" : " silent"));
        const sound_run general = run_program_frames(image, t.region, t.align, false, FRAMES, sound);
        ASSERT_EQ(general.hashes.size(), size_t(FRAMES));
        const uint8_t* ram = general.ram.data();
        EXPECT_GT(ram[0x10], 30) << "NMIs taken";
        EXPECT_GT(ram[0x11], 8) << "frame interrupts taken";
        EXPECT_GT(ram[0x12], 30) << "rounds of the program";
        const sound_run quick = run_program_frames(image, t.region, t.align, true, FRAMES, sound);
        ASSERT_EQ(quick.hashes.size(), size_t(FRAMES));
        ASSERT_EQ(quick.sound.size(), general.sound.size());
        // The comparison means something only if the quick cycles ran: most
        // of the program's cycles are work on RAM and ROM (a frame is about
        // 29800 CPU cycles, 33200 on PAL), and a third of them at least must
        // have gone the quick way. The reference run takes none.
        EXPECT_EQ(general.quick_cycles, 0u) << "quick cycles with every shortcut off";
        EXPECT_GT(quick.quick_cycles, uint64_t(FRAMES) * 10000) << "quick cycles taken";
        for (int f = 0; f < FRAMES; ++f) {
            if (sound) {
                ASSERT_EQ(quick.sound[f], general.sound[f]) << "samples of frame " << f;
            }
            ASSERT_EQ(quick.hashes[f].first, general.hashes[f].first) << "hardware state after frame " << f;
            ASSERT_EQ(quick.hashes[f].second, general.hashes[f].second) << "memories after frame " << f;
        }
    }
    cyc_set_region(0);
}

INSTANTIATE_TEST_SUITE_P(EveryTiming, QuickCycles, testing::ValuesIn(every_timing()), timing_name);

}  // namespace

}  // namespace quick_cycles_test
