// Steps that only count (frame counter between its points, DMC timer short of
// expiring or the DMC idle, nothing pending) are owed and made in bulk. Handing out the record
// makes the next step a full one, so a run that asks for the record before
// every step is the full-step reference: both runs must show the same IRQ line
// after every cycle and the same image wherever it is looked at (every 61st or
// 997th cycle, so owed steps pile up in between, and after every access),
// silent and with sound output on (the channels' timers then count in the
// image too).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/apu_rig.h"

namespace apu_quiet_test {

using namespace rig;

namespace {

struct event {
    uint32_t at;
    uint16_t address;
    int value;  // -1: a read
};

class ApuQuiet : public Machine {
protected:
    struct run_result {
        std::vector<uint64_t> images;  // per cycle: hash of the saved image, cycle count, IRQ line
        uint32_t quiet_cycles = 0;     // cycles that started with the short way armed
    };

    // reads: the cycles between the accesses read program ROM (so DMA can
    // take them) instead of being idle.
    // look_every: the cycles between looks at the image besides the accesses.
    // sound: output on (the channels' timers are then part of the image).
    run_result run(bool pal, bool force_full, const std::vector<event>& events, bool reads, uint32_t look_every,
                   bool sound) {
        power(pal);
        if (sound) apu_audio_enable(true, 48000);
        hw_shortcuts_off = force_full ? 1 : 0;
        hw_set_controller(0, 0x00);
        apu_state* a = static_cast<apu_state*>(apu_state_ptr(nullptr));
        const uint8_t* image = reinterpret_cast<const uint8_t*>(a);
        run_result r;
        auto record = [&](bool look) {
            uint64_t h = 0xCBF29CE484222325ull;
            if (look) {
                apu_sync();
                for (size_t i = 0; i < APU_SAVED_BYTES; ++i) h = (h ^ image[i]) * 0x100000001B3ull;
            }
            h ^= hw.cycles * 0x9E3779B97F4A7C15ull ^ hw.irq_line;
            r.images.push_back(h);
        };
        auto before = [&] {
            if (a->quiet_steps) r.quiet_cycles++;
        };
        size_t next = 0;
        while (hw.cycles < 80000) {
            before();
            // Buttons change while the strobe is held: the ports reload.
            if (hw.cycles == 1500) hw_set_controller(0, 0x81);
            bool access = next < events.size() && hw.cycles >= events[next].at;
            if (access) {
                if (events[next].value < 0)
                    rd(events[next].address);
                else
                    wr(events[next].address, uint8_t(events[next].value));
                ++next;
            } else if (reads) {
                rd(uint16_t(0x8000 + hw.cycles % 0x100));
            } else {
                idle();
            }
            record(access || hw.cycles % look_every == 0);
        }
        hw_shortcuts_off = 0;
        apu_audio_enable(false, 0);
        return r;
    }
};

}  // namespace

// A looping DMC sample with its IRQ, all length counters, the frame counter in
// both modes, controller strobes and reads, status reads.
const std::vector<event> BUSY_EVENTS = {
    {10, 0x4010, 0x4E},  {12, 0x4012, 0x00},  {14, 0x4013, 0x02},  {16, 0x4015, 0x1F},
    {18, 0x4003, 0x18},  {20, 0x400B, 0x18},  {22, 0x400F, 0x18},  {24, 0x4000, 0x20},
    {26, 0x4017, 0x00},  {900, 0x4016, 0x01}, {2000, 0x4016, 0x00}, {2005, 0x4016, -1},
    {911, 0x4017, -1},   {20000, 0x4015, -1}, {29830, 0x4015, -1}, {31001, 0x4010, 0x8F},
    {31003, 0x4017, 0x80}, {40000, 0x4007, 0x20}, {52000, 0x4015, 0x0F}, {52100, 0x4015, 0x10},
    {60000, 0x4017, 0x40}, {61001, 0x4015, -1},
};

// The DMC left idle (its sample played out, the buffer empty) while its timer
// keeps expiring at the fastest and the slowest rates, with status reads,
// rate changes, a short sample with its IRQ, and the frame counter's points.
const std::vector<event> IDLE_DMC_EVENTS = {
    {10, 0x4010, 0x0F},   {12, 0x4012, 0x00},   {14, 0x4013, 0x00},   {16, 0x4015, 0x10},
    {3000, 0x4015, -1},   {7001, 0x4010, 0x00}, {20000, 0x4015, -1},  {25003, 0x4010, 0x8E},
    {25005, 0x4015, 0x10}, {26000, 0x4015, -1}, {31000, 0x4015, 0x10}, {31002, 0x4015, 0x00},
    {40000, 0x4017, 0x40}, {40100, 0x4010, 0x0D}, {52000, 0x4015, -1},
};

TEST_F(ApuQuiet, ShortStepsLeaveTheSameStateAsFullSteps) {
    const struct {
        const char* name;
        const std::vector<event>* events;
        bool reads;
        uint32_t look_every;
    } cases[] = {{"busy", &BUSY_EVENTS, false, 61}, {"idle DMC", &IDLE_DMC_EVENTS, true, 61},
                 {"idle DMC, long owed runs", &IDLE_DMC_EVENTS, true, 997}};
    for (const auto& c : cases) {
        for (bool pal : {false, true}) {
            for (bool sound : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (pal ? " PAL" : " NTSC") + (sound ? ", sound on" : ""));
                run_result shortcut = run(pal, false, *c.events, c.reads, c.look_every, sound);
                run_result full = run(pal, true, *c.events, c.reads, c.look_every, sound);
                EXPECT_GT(shortcut.quiet_cycles, 40000u);
                EXPECT_EQ(full.quiet_cycles, 0u);
                ASSERT_EQ(shortcut.images.size(), full.images.size());
                size_t first = 0;
                while (first < full.images.size() && shortcut.images[first] == full.images[first]) ++first;
                EXPECT_EQ(first, full.images.size()) << "images differ from cycle index " << first;
            }
        }
    }
}

}  // namespace apu_quiet_test
