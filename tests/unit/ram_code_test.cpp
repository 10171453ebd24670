// Code in CPU RAM run by the interpreter in runs of quick cycles gives what
// running it one instruction at a time gives: the machine state after every
// frame, the samples with sound on, and the run loop's record of RAM code
// (each instruction counted and pushed to the event ring, stamped with the
// cycle it starts at, and its cycles counted as RAM code's), on every NTSC
// alignment and at every PAL dot phase. The reference run takes every
// shortcut off.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/cpu.h"
#include "machine/ring.h"
#include "native/ramview.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"
#include "tests/unit/timings.h"

namespace ram_code_test {

namespace {

struct ram_record {
    std::vector<std::pair<uint64_t, uint64_t>> hashes;
    std::vector<ring_event> events;
    uint64_t interp_count = 0, ram_cycles = 0, rom_cycles = 0, quick_cycles = 0;
};

ram_record run_silent(const std::vector<uint8_t>& image, const console_timing& t, bool shortcuts, int frames) {
    ram_record r;
    cyc_ring_reset();
    const uint64_t ram = cyc_run_interp_ram_cycles, rom = cyc_run_interp_rom_cycles, quick = cpu_quick_cycles;
    r.hashes = run_frame_hashes(image, t.region, t.align, shortcuts, frames);
    r.interp_count = cyc_ramview_stats[RAMVIEW_INTERP];  // counted from power-on
    r.ram_cycles = cyc_run_interp_ram_cycles - ram;
    r.rom_cycles = cyc_run_interp_rom_cycles - rom;
    r.quick_cycles = cpu_quick_cycles - quick;
    for (uint64_t i = cyc_ring_oldest(); i < cyc_ring_total(); ++i) {
        ring_event e;
        if (cyc_ring_get(i, &e)) r.events.push_back(e);
    }
    return r;
}

class RamCode : public testing::TestWithParam<console_timing> {};

TEST_P(RamCode, RunsInCpuRamMatchTheInstructionByInstructionRun) {
    const std::vector<uint8_t> image = read_program("ram_code");
    ASSERT_FALSE(image.empty());
    constexpr int FRAMES = 24;
    const console_timing t = GetParam();
    SCOPED_TRACE(testing::Message() << "region " << t.region << " alignment " << t.align);

    const ram_record general = run_silent(image, t, false, FRAMES);
    const uint8_t* ram = cyc_cpu_ram();
    EXPECT_GT(ram[0x10], 18) << "NMIs taken";
    EXPECT_GT(ram[0x11], 3) << "frame interrupts taken";
    EXPECT_GT(ram[0x12], 18) << "rounds of the program";
    const ram_record quick = run_silent(image, t, true, FRAMES);
    ASSERT_EQ(general.hashes.size(), size_t(FRAMES));
    ASSERT_EQ(quick.hashes.size(), size_t(FRAMES));
    // Most cycles are RAM code's, and most of them go the quick way
    // when the shortcuts are on (a frame is about 29800 CPU cycles, 33200 on
    // PAL).
    EXPECT_EQ(general.quick_cycles, 0u);
    EXPECT_GT(quick.quick_cycles, uint64_t(FRAMES) * 15000) << "quick cycles taken";
    EXPECT_GT(general.ram_cycles, 2 * general.rom_cycles);
    for (int f = 0; f < FRAMES; ++f) {
        ASSERT_EQ(quick.hashes[f].first, general.hashes[f].first) << "hardware state after frame " << f;
        ASSERT_EQ(quick.hashes[f].second, general.hashes[f].second) << "memories after frame " << f;
    }
    EXPECT_EQ(quick.interp_count, general.interp_count) << "RAM instructions counted";
    EXPECT_EQ(quick.ram_cycles, general.ram_cycles);
    EXPECT_EQ(quick.rom_cycles, general.rom_cycles);
    // Each 1 KB page the code crosses into starts a ring entry of its own.
    EXPECT_GT(general.events.size(), size_t(FRAMES) * 100);
    ASSERT_EQ(quick.events.size(), general.events.size());
    for (size_t i = 0; i < general.events.size(); ++i) {
        const ring_event &q = quick.events[i], &g = general.events[i];
        ASSERT_EQ(q.kind, g.kind) << "event " << i;
        ASSERT_EQ(q.frame, g.frame) << "event " << i;
        ASSERT_EQ(q.cycle, g.cycle) << "event " << i;
        ASSERT_EQ(q.a, g.a) << "event " << i;
        ASSERT_EQ(q.b, g.b) << "event " << i;
        ASSERT_EQ(q.extra, g.extra) << "event " << i;
    }

    // With sound on: the same states and the same samples.
    const sound_run general_sound = run_program_frames(image, t.region, t.align, false, FRAMES, true);
    const sound_run quick_sound = run_program_frames(image, t.region, t.align, true, FRAMES, true);
    ASSERT_EQ(general_sound.hashes.size(), size_t(FRAMES));
    ASSERT_EQ(quick_sound.hashes.size(), size_t(FRAMES));
    EXPECT_GT(quick_sound.quick_cycles, uint64_t(FRAMES) * 15000) << "quick cycles taken with sound on";
    for (int f = 0; f < FRAMES; ++f) {
        ASSERT_EQ(quick_sound.sound[f], general_sound.sound[f]) << "samples of frame " << f;
        ASSERT_EQ(quick_sound.hashes[f].first, general_sound.hashes[f].first) << "hardware state after frame " << f;
        ASSERT_EQ(quick_sound.hashes[f].second, general_sound.hashes[f].second) << "memories after frame " << f;
    }
    cyc_set_region(0);
}

INSTANTIATE_TEST_SUITE_P(EveryTiming, RamCode, testing::ValuesIn(every_timing()), timing_name);

}  // namespace

}  // namespace ram_code_test
