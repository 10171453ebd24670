// Count-down delay loops passed in whole rounds give the machine state that
// running them instruction by instruction gives, frame by frame, with
// rendering, NMIs, frame interrupts (masked and taken) and DMC DMA around
// them, on every NTSC alignment and on PAL.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/loader.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"

namespace {

// Hardware and memory hashes after each frame.
std::vector<std::pair<uint64_t, uint64_t>> run_frames(const std::vector<uint8_t>& image, unsigned region,
                                                      unsigned align, bool pass, int frames) {
    std::vector<std::pair<uint64_t, uint64_t>> hashes;
    if (!cyc_load_ines(image.data(), image.size())) return hashes;
    cyc_set_region(region);
    cyc_power_on(align);
    cyc_run_power_on();
    // The reference run: every shortcut off, the delay-loop pass among them.
    hw_shortcuts_off = pass ? 0 : 1;
    for (int f = 0; f < frames; ++f) {
        cyc_run_frame();
        hashes.emplace_back(cyc_hw_state_hash(), cyc_mem_state_hash());
    }
    hw_shortcuts_off = 0;
    return hashes;
}

TEST(DelayLoops, PassedRoundsMatchTheInstructionByInstructionRun) {
    const std::vector<uint8_t> image = read_program("delay_loops");
    ASSERT_FALSE(image.empty());
    const struct {
        unsigned region, align;
    } timings[] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}};
    // Long enough for a loop entered with an interrupt already pending to
    // show: passing rounds without the pending-interrupt guard first changes
    // the hardware state after frame 126 at alignment 0. The byte counters
    // checked below stay under 256.
    constexpr int FRAMES = 160;
    for (const auto& t : timings) {
        SCOPED_TRACE(testing::Message() << "region " << t.region << " alignment " << t.align);
        const auto stepped = run_frames(image, t.region, t.align, false, FRAMES);
        ASSERT_EQ(stepped.size(), size_t(FRAMES));
        const uint8_t* ram = cyc_cpu_ram();
        EXPECT_GT(ram[0x10], 20) << "NMIs taken";
        EXPECT_GT(ram[0x11], 5) << "frame interrupts taken";
        EXPECT_GT(ram[0x12], 5) << "rounds of the program";
        const uint64_t passed_before = cpu_loop_cycles_passed;
        const auto passed = run_frames(image, t.region, t.align, true, FRAMES);
        if (t.region == 0) {
            EXPECT_GT(cpu_loop_cycles_passed - passed_before, 100000u) << "rounds passed at once";
        }
        for (int f = 0; f < FRAMES; ++f) {
            ASSERT_EQ(passed[f].first, stepped[f].first) << "hardware state after frame " << f;
            ASSERT_EQ(passed[f].second, stepped[f].second) << "memories after frame " << f;
        }
    }
    cyc_set_region(0);
}

}  // namespace
