// Wait loops passed in whole rounds (count-down delay loops and loops polling
// CPU RAM) and runs of NOPs passed at once give the machine state that running
// them instruction by instruction gives, frame by frame, with rendering, NMIs,
// OAM DMA, frame interrupts (masked and taken) and DMC DMA around them, on
// every NTSC alignment and at two PAL dot phases, silent and with sound on
// (the same samples too).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/loader.h"
#include "machine/loop_pass.h"
#include "native/run.h"
#include "tests/unit/ines_images.h"
#include "tests/unit/test_programs.h"
#include "tests/unit/timings.h"

namespace wait_loop_test {

namespace {

// Every NTSC alignment and two PAL dot phases.
const std::vector<console_timing> WAIT_TIMINGS = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 3}};

// Runs `program` with and without the passes at timing `t`, silent and with
// sound on, and compares the hashes (and the samples) after every frame;
// `check` looks at the stepped run's RAM. Rounds must be passed at once both
// silent and with sound on.
template <typename Check>
void expect_passes_match(const console_timing& t, const char* program, int frames, uint64_t min_passed,
                         uint64_t min_status_passed, Check check) {
    const std::vector<uint8_t> image = read_program(program);
    ASSERT_FALSE(image.empty());
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(testing::Message() << program << " region " << t.region << " alignment " << t.align
                                        << (sound ? " sound on" : " silent"));
        const sound_run stepped = run_program_frames(image, t.region, t.align, false, frames, sound);
        ASSERT_EQ(stepped.hashes.size(), size_t(frames));
        check(stepped.ram.data());
        const sound_run passed = run_program_frames(image, t.region, t.align, true, frames, sound);
        ASSERT_EQ(passed.hashes.size(), size_t(frames));
        EXPECT_GT(passed.loop_cycles_passed, min_passed) << "rounds passed at once";
        EXPECT_GE(passed.status_loop_cycles_passed, min_status_passed)
            << "rounds reading the PPU status passed at once";
        ASSERT_EQ(passed.sound.size(), stepped.sound.size());
        for (int f = 0; f < frames; ++f) {
            if (sound) {
                ASSERT_EQ(passed.sound[f], stepped.sound[f]) << "samples of frame " << f;
            }
            ASSERT_EQ(passed.hashes[f].first, stepped.hashes[f].first) << "hardware state after frame " << f;
            ASSERT_EQ(passed.hashes[f].second, stepped.hashes[f].second) << "memories after frame " << f;
        }
    }
    cyc_set_region(0);
}

// One case per timing.
class WaitLoops : public testing::TestWithParam<console_timing> {};

TEST_P(WaitLoops, PassedDelayLoopRoundsMatchTheInstructionByInstructionRun) {
    // Long enough for a loop entered with an interrupt already pending to
    // show: passing rounds without the pending-interrupt guard first changes
    // the hardware state after frame 126 at alignment 0. The byte counters
    // checked below stay under 256.
    expect_passes_match(GetParam(), "delay_loops", 160, 100000, 0, [](const uint8_t* ram) {
        EXPECT_GT(ram[0x10], 20) << "NMIs taken";
        EXPECT_GT(ram[0x11], 5) << "frame interrupts taken";
        EXPECT_GT(ram[0x12], 5) << "rounds of the program";
    });
}

TEST_P(WaitLoops, PassedPollLoopRoundsMatchTheInstructionByInstructionRun) {
    // Most loops of the program wait for the next NMI or a flag of the next
    // frame: a round of the program takes twelve frames.
    expect_passes_match(GetParam(), "poll_loops", 120, 1000000, 100000, [](const uint8_t* ram) {
        EXPECT_GT(ram[0x10], 90) << "NMIs taken";
        EXPECT_GT(ram[0x11], 20) << "frame interrupts taken";
        EXPECT_GT(ram[0x12], 7) << "rounds of the program";
    });
}

TEST_P(WaitLoops, PassedNopRunsMatchTheInstructionByInstructionRun) {
    // Runs of every depth before mid-line splits, across a 4 KB page
    // boundary, with the counter IRQ, the NMI and the frame interrupt coming
    // inside them, and DMC DMA.
    expect_passes_match(GetParam(), "nop_runs", 120, 200000, 0, [](const uint8_t* ram) {
        EXPECT_GT(ram[0x10], 100) << "NMIs taken";
        EXPECT_GT(ram[0x11], 60) << "rounds of the program";
        EXPECT_GT(ram[0x13], 20) << "frame interrupts taken";
    });
}

TEST_P(WaitLoops, PassedLoopRoundsOnAnMmc5MatchTheInstructionByInstructionRun) {
    // The board's clock only counts its sound's cycles while the PPU runs
    // behind: scanline IRQs, the pulses' lengths and envelopes, the timer
    // (no pass while it counts) and PCM read mode around the loops.
    expect_passes_match(GetParam(), "mmc5_loops", 120, 200000, 0, [](const uint8_t* ram) {
        EXPECT_GT(ram[0x10], 100) << "NMIs taken";
        EXPECT_GT(ram[0x12], 25) << "rounds of the program";
        EXPECT_GT(ram[0x13], 10) << "timer IRQs taken";
    });
}

INSTANTIATE_TEST_SUITE_P(Timings, WaitLoops, testing::ValuesIn(WAIT_TIMINGS), timing_name);

// The passes leave boards that watch program ROM reads to the clock (such a
// board is clocked by the CPU, whose runs have no quiet cycles to pass), the
// MMC5 excepted: the passes look at the reads it watches in a loop's code.
TEST(WaitLoops, BoardsWatchingRomReadsAreClockedByTheCpuOrChecked) {
    for (uint16_t mapper = 0; mapper < 256; ++mapper) {
        const std::vector<uint8_t> image = ines_image({.prg_kb = 128, .chr_kb = 128, .mapper = mapper});
        if (!cyc_load_ines(image.data(), image.size()) || hw_cart.board == BOARD_MMC5) continue;
        if (!hw_rom_read_watched(0xFFFA) && !hw_rom_read_watched(0x8000)) continue;
        EXPECT_TRUE(hw_cart.cpu_clocked || hw_cart.late_clocked) << "mapper " << mapper;
    }
    hw_cart.board = BOARD_FDS;
    hw_cart_power_on();
    ASSERT_TRUE(hw_rom_read_watched(0xE000));
    EXPECT_TRUE(hw_cart.cpu_clocked || hw_cart.late_clocked) << "the disk system";

    const std::vector<uint8_t> mmc5 = ines_image({.prg_kb = 128, .chr_kb = 128, .mapper = 5});
    ASSERT_TRUE(cyc_load_ines(mmc5.data(), mmc5.size()));
    struct {
        uint8_t pcm_ctrl;
        uint16_t first;
        uint32_t last;
        bool watched;
    } const cases[] = {
        {0x00, 0x8000, 0x8010, false}, {0x01, 0x8000, 0x8010, true},  {0x01, 0xBFF0, 0xC002, true},
        {0x01, 0xC000, 0xC020, false}, {0x00, 0xFFE0, 0xFFF9, false}, {0x00, 0xFFF0, 0x10001, true},
    };
    for (const auto& c : cases) {
        hw_cart.mmc5.pcm_ctrl = c.pcm_ctrl;
        EXPECT_EQ(cpu_loop_code_watched(c.first, c.last), c.watched)
            << std::hex << "PCM control " << int(c.pcm_ctrl) << ", code " << c.first << "-" << c.last;
    }
    const std::vector<uint8_t> plain = ines_image({});
    ASSERT_TRUE(cyc_load_ines(plain.data(), plain.size()));
}

}  // namespace

}  // namespace wait_loop_test
