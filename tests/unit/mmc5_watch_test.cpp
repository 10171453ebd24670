// The MMC5's line detector and idle count let the PPU run behind the clock and
// in batches; the machine state must be the one the dot-by-dot way gives, at
// every frame end and at line starts all over the frame, while a program
// drives the scanline IRQ at moving compare lines, reads $5204, switches CHR
// pages mid-frame, and uses 8x16 sprites, ExRAM extended attributes, ExRAM
// and fill-mode nametables and the split screen, on every NTSC alignment and
// on PAL.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "machine/trace.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"
#include "tests/unit/timings.h"

namespace mmc5_watch_test {

namespace {

// The board's whole record, ExRAM included, folded into the hardware hash
// (PPU, board and APU state, clock position) and CPU RAM; at frame ends all
// memories.
uint64_t whole_state(bool memories = false) {
    uint64_t h = cyc_hw_state_hash();
    uint8_t board[sizeof(mmc5_state)];
    std::memcpy(board, &hw_cart.mmc5, sizeof board);
    for (uint8_t b : board) h = h * 131 + b;
    for (uint8_t b : hw_cart.exram) h = h * 131 + b;
    const uint8_t* ram = cyc_cpu_ram();
    for (int i = 0; i < 0x800; ++i) h = h * 131 + ram[i];
    return memories ? cyc_trace_mix(h, cyc_mem_state_hash()) : h;
}

// The states taken at line starts or in the main loop.
std::vector<uint64_t>* s_lines;

// At the observed line: the state, then the next line to observe (13 lines
// on, so the lines move through the whole frame over the frames).
void observe_line() {
    s_lines->push_back(whole_state());
    hw_observe_line = (hw_observe_line + 13) % (hw_region_timing.pal ? 312 : 262);
}

// A hook site at the top of the program's main loop: the PPU catches up
// there (from wherever a run behind the clock got to) and the state is taken.
uint16_t s_site;
bool site_due(uint16_t pc) { return pc == s_site && cyc_hook_passed != pc; }
void site_fire(uint16_t) { s_lines->push_back(whole_state()); }

// Where the main loop starts: INC $11 / LDA $11 / AND #3 in the 32 KB of PRG.
uint16_t main_loop_address(const std::vector<uint8_t>& image) {
    static const uint8_t code[] = {0xE6, 0x11, 0xA5, 0x11, 0x29, 0x03};
    for (size_t i = 16; i + sizeof code <= 16 + 0x8000; ++i)
        if (std::memcmp(&image[i], code, sizeof code) == 0) return uint16_t(0x8000 + i - 16);
    return 0;
}

enum class watch { frames, lines, main_loop };

struct run_result {
    std::vector<uint64_t> frames, lines;
    unsigned nmis = 0, irqs = 0;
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
        hw_observe_line = 5;
    } else if (how == watch::main_loop) {
        s_site = main_loop_address(image);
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
    out.nmis = cyc_cpu_ram()[0x10];
    out.irqs = cyc_cpu_ram()[0x13] | cyc_cpu_ram()[0x17] << 8;
    return out;
}

// Both programs: the second puts the split over extended attributes (the
// split's tiles beside tiles with attributes of their own in one run).
void runs_match_dot_by_dot(const char* program, const console_timing& t) {
    SCOPED_TRACE(program);
    const std::vector<uint8_t> image = read_program(program);
    ASSERT_FALSE(image.empty());
    ASSERT_NE(main_loop_address(image), 0);
    constexpr int FRAMES = 36;
    for (watch how : {watch::frames, watch::lines, watch::main_loop}) {
        SCOPED_TRACE(testing::Message() << "region " << t.region << " alignment " << t.align << " watching "
                                        << (how == watch::frames  ? "frame ends"
                                            : how == watch::lines ? "line starts"
                                                                  : "the main loop"));
        const run_result reference = run_frames(image, t.region, t.align, true, how, FRAMES);
        ASSERT_EQ(reference.frames.size(), size_t(FRAMES));
        EXPECT_GT(reference.nmis, 30u) << "NMIs taken";
        EXPECT_GT(reference.irqs, 25u) << "scanline IRQs taken";
        const run_result fast = run_frames(image, t.region, t.align, false, how, FRAMES);
        ASSERT_EQ(fast.frames.size(), size_t(FRAMES));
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

// One case per timing: every NTSC alignment and PAL.
class Mmc5Watch : public testing::TestWithParam<console_timing> {};

TEST_P(Mmc5Watch, RunsBehindTheClockMatchTheDotByDotWay) {
    runs_match_dot_by_dot("mmc5_watch", GetParam());
    runs_match_dot_by_dot("mmc5_watch_ex_split", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Timings, Mmc5Watch,
                         testing::Values(console_timing{0, 0}, console_timing{0, 1}, console_timing{0, 2},
                                         console_timing{0, 3}, console_timing{1, 0}),
                         timing_name);

}  // namespace

}  // namespace mmc5_watch_test
