// The interpreter's quick bus cycles (decided once for a run of instructions
// and counted at its end) give the machine state that the general cycle,
// asked every cycle, gives: frame by frame, on every NTSC alignment and at
// every PAL dot phase, silent and with sound on (the same samples too), with
// the reference run taking every shortcut off.
#include <gtest/gtest.h>

#include <vector>

#include "machine/console.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"

namespace {

TEST(QuickCycles, RunsOfQuickCyclesMatchTheGeneralCycles) {
    const std::vector<uint8_t> image = read_program("quick_cycles");
    ASSERT_FALSE(image.empty());
    constexpr int FRAMES = 40;
    struct timing {
        unsigned region, align;
    };
    for (const bool sound : {false, true}) {
        for (const timing t : {timing{0, 0}, timing{0, 1}, timing{0, 2}, timing{0, 3}, timing{1, 0}, timing{1, 1},
                               timing{1, 2}, timing{1, 3}, timing{1, 4}}) {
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
            for (int f = 0; f < FRAMES; ++f) {
                if (sound) {
                    ASSERT_EQ(quick.sound[f], general.sound[f]) << "samples of frame " << f;
                }
                ASSERT_EQ(quick.hashes[f].first, general.hashes[f].first) << "hardware state after frame " << f;
                ASSERT_EQ(quick.hashes[f].second, general.hashes[f].second) << "memories after frame " << f;
            }
        }
    }
    cyc_set_region(0);
}

}  // namespace
