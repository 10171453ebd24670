// A board whose PPU address watcher is passive (MMC1 with chr0 and chr1
// agreeing on the bits A12 could select) lets the PPU run behind the clock
// and in batches; the machine state must be the one the dot-by-dot way gives,
// frame by frame, while the program switches between passive and watching
// register values, on every NTSC alignment and at every PAL dot phase.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "machine/ppu_internal.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"
#include "tests/unit/timings.h"

namespace ppu_watch_test {

namespace {

struct frame_result {
    uint64_t hw, mem;
    bool passive;
};

std::vector<frame_result> run_frames(const std::vector<uint8_t>& image, unsigned region, unsigned align,
                                     bool dot_by_dot, int frames) {
    std::vector<frame_result> out;
    if (!cyc_load_ines(image.data(), image.size())) return out;
    cyc_set_region(region);
    cyc_power_on(align);
    cyc_run_power_on();
    hw_shortcuts_off = dot_by_dot;
    for (int f = 0; f < frames; ++f) {
        cyc_run_frame();
        out.push_back({cyc_hw_state_hash(), cyc_mem_state_hash(), hw_cart_ppu_watch_kind() == PPU_WATCH_PASSIVE});
    }
    hw_shortcuts_off = 0;
    return out;
}

class PpuWatch : public testing::TestWithParam<console_timing> {};

TEST_P(PpuWatch, PassiveWatcherRunsMatchTheDotByDotWay) {
    const std::vector<uint8_t> image = read_program("mmc1_watch");
    ASSERT_FALSE(image.empty());
    const console_timing t = GetParam();
    constexpr int FRAMES = 100;
    const auto reference = run_frames(image, t.region, t.align, true, FRAMES);
    ASSERT_EQ(reference.size(), size_t(FRAMES));
    const uint8_t* ram = cyc_cpu_ram();
    EXPECT_GT(ram[0x10], 70) << "NMIs taken";
    EXPECT_GT(ram[0x11], 50) << "rounds of the program";
    const auto fast = run_frames(image, t.region, t.align, false, FRAMES);
    ASSERT_EQ(fast.size(), size_t(FRAMES));
    int passive = 0;
    for (int f = 0; f < FRAMES; ++f) {
        ASSERT_EQ(fast[f].hw, reference[f].hw) << "hardware state after frame " << f;
        ASSERT_EQ(fast[f].mem, reference[f].mem) << "memories after frame " << f;
        passive += fast[f].passive;
    }
    // Both kinds of frame ends occur: the watcher passive and watching.
    EXPECT_GT(passive, 10);
    EXPECT_LT(passive, FRAMES - 10);
    cyc_set_region(0);
}

INSTANTIATE_TEST_SUITE_P(EveryTiming, PpuWatch, testing::ValuesIn(every_timing()), timing_name);

}  // namespace

}  // namespace ppu_watch_test
