// Scroll splits written in the middle of rendered lines on an MMC3 board: the
// PPU runs behind the clock and in batches between the register writes (the
// dots after a $2005 or $2006 write on the steady path while the write's
// delay runs, the counter handed the A12 changes of each batch), and the
// machine state must be the one the dot-by-dot way gives, at every frame end
// at line starts all over the frame and at the top of the split loop
// (anywhere in a line), while a program writes a split on
// every line at a dot that drifts through the line, switches pattern tables
// and 8x16 sprites mid-line and takes the counter's IRQ, on every NTSC
// alignment and at every PAL dot phase.
#include <gtest/gtest.h>

#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "machine/trace.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"
#include "tests/unit/timings.h"

namespace mmc3_raster_test {

namespace {

// The hardware hash (PPU, board and APU state, clock position), the
// counter's A12 record with the cycle of its last fall, and CPU RAM; at frame
// ends all memories.
uint64_t whole_state(bool memories = false) {
    uint64_t h = cyc_hw_state_hash();
    const cart_state& c = hw_cart;
    for (uint64_t x : {uint64_t(c.a12), c.a12_low_cycle, uint64_t(c.irq_counter), uint64_t(c.irq_latch),
                       uint64_t(c.irq_reload), uint64_t(c.irq_enable), uint64_t(c.irq_out)})
        h = h * 131 + x;
    const uint8_t* ram = cyc_cpu_ram();
    for (int i = 0; i < 0x800; ++i) h = h * 131 + ram[i];
    return memories ? cyc_trace_mix(h, cyc_mem_state_hash()) : h;
}

std::vector<uint64_t>* s_lines;

// A hook site at the top of the split loop: the PPU catches up there (from
// wherever a run behind the clock got to, anywhere in a line) and the state
// is taken.
uint16_t s_site;
bool site_due(uint16_t pc) { return pc == s_site && cyc_hook_passed != pc; }
void site_fire(uint16_t) { s_lines->push_back(whole_state()); }

// Where the split loop starts: LDA hi_tab,Y / STA $2006 in the 32 KB of PRG.
uint16_t split_loop_address(const std::vector<uint8_t>& image) {
    for (size_t i = 16; i + 6 <= 16 + 0x8000; ++i)
        if (image[i] == 0xB9 && image[i + 3] == 0x8D && image[i + 4] == 0x06 && image[i + 5] == 0x20)
            return uint16_t(0x8000 + i - 16);
    return 0;
}

enum class watch { frames, lines, split_loop };

// At the observed line: the state, then the next line to observe (11 lines
// on, so the lines move through the whole frame over the frames).
void observe_line() {
    s_lines->push_back(whole_state());
    hw_observe_line = (hw_observe_line + 11) % (hw_region_timing.pal ? 312 : 262);
}

struct run_result {
    std::vector<uint64_t> frames, lines;
    unsigned nmis = 0, rounds = 0, irqs = 0;
    uint64_t runs_behind = 0;  // lazy runs of the PPU
};

run_result run_frames(const std::vector<uint8_t>& image, unsigned region, unsigned align, bool dot_by_dot,
                      watch how, int frames) {
    run_result out;
    const auto saved_due = cyc_run_hook_calls.due;
    const auto saved_fire = cyc_run_hook_calls.fire;
    if (!cyc_load_ines(image.data(), image.size())) return out;
    cyc_set_region(region);
    cyc_power_on(align);
    cyc_run_power_on();
    hw_shortcuts_off = dot_by_dot;
    s_lines = &out.lines;
    if (how == watch::lines) {
        cyc_run_observer = observe_line;
        hw_observe_line = 7;
    } else if (how == watch::split_loop) {
        s_site = split_loop_address(image);
        cyc_run_hook_calls.due = site_due;
        cyc_run_hook_calls.fire = site_fire;
        cyc_hooks_armed = 1;
    }
    for (int f = 0; f < frames; ++f) {
        cyc_run_frame();
        out.frames.push_back(whole_state(true));
    }
    hw_observe_line = -1;
    cyc_run_observer = nullptr;
    cyc_hooks_armed = 0;
    cyc_run_hook_calls.due = saved_due;
    cyc_run_hook_calls.fire = saved_fire;
    hw_shortcuts_off = 0;
    out.runs_behind = hw_ppu_runs_behind;
    const uint8_t* ram = cyc_cpu_ram();
    out.nmis = ram[0x10];
    out.rounds = ram[0x11];
    out.irqs = ram[0x12] | ram[0x13] << 8;
    return out;
}

class Mmc3Raster : public testing::TestWithParam<console_timing> {};

TEST_P(Mmc3Raster, MidLineSplitsBehindTheClockMatchTheDotByDotWay) {
    const std::vector<uint8_t> image = read_program("mmc3_raster");
    ASSERT_FALSE(image.empty());
    ASSERT_NE(split_loop_address(image), 0);
    const console_timing t = GetParam();
    constexpr int FRAMES = 48;
    for (watch how : {watch::frames, watch::lines, watch::split_loop}) {
        SCOPED_TRACE(testing::Message() << "region " << t.region << " alignment " << t.align << " watching "
                                        << (how == watch::frames  ? "frame ends"
                                            : how == watch::lines ? "line starts"
                                                                  : "the split loop"));
        const run_result reference = run_frames(image, t.region, t.align, true, how, FRAMES);
        ASSERT_EQ(reference.frames.size(), size_t(FRAMES));
        EXPECT_GT(reference.nmis, 30u) << "NMIs taken";
        EXPECT_GT(reference.rounds, 25u) << "frames of splits";
        EXPECT_GT(reference.irqs, 60u) << "counter IRQs taken";
        const run_result fast = run_frames(image, t.region, t.align, false, how, FRAMES);
        ASSERT_EQ(fast.frames.size(), size_t(FRAMES));
        EXPECT_EQ(reference.runs_behind, 0u);
        EXPECT_GT(fast.runs_behind, uint64_t(FRAMES) * 20) << "the PPU ran behind the clock";
        for (int f = 0; f < FRAMES; ++f) ASSERT_EQ(fast.frames[f], reference.frames[f]) << "after frame " << f;
        ASSERT_EQ(fast.lines.size(), reference.lines.size());
        if (how != watch::frames) {
            EXPECT_GT(reference.lines.size(), size_t(FRAMES));
        }
        for (size_t i = 0; i < reference.lines.size(); ++i)
            ASSERT_EQ(fast.lines[i], reference.lines[i]) << "at observation " << i;
    }
    cyc_set_region(0);
}

INSTANTIATE_TEST_SUITE_P(EveryTiming, Mmc3Raster, testing::ValuesIn(every_timing()), timing_name);

}  // namespace

}  // namespace mmc3_raster_test
