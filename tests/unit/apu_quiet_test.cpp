// Steps that only count (frame counter between its points, DMC timer short of
// expiring or the DMC idle, nothing pending) are owed and made in bulk. Handing out the record
// makes the next step a full one, so a run that asks for the record before
// every step is the full-step reference: both runs must show the same IRQ line
// after every cycle and the same image wherever it is looked at (every 61st or
// 997th cycle, so owed steps pile up in between, and after every access),
// silent and with sound output on (the channels' timers then count in the
// image too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/apu_internal.h"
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
// both modes, controller strobes and reads, status reads, sprite DMA beside
// the sample's fetches.
const std::vector<event> BUSY_EVENTS = {
    {10, 0x4010, 0x4E},  {12, 0x4012, 0x00},  {14, 0x4013, 0x02},  {16, 0x4015, 0x1F},
    {18, 0x4003, 0x18},  {20, 0x400B, 0x18},  {22, 0x400F, 0x18},  {24, 0x4000, 0x20},
    {26, 0x4017, 0x00},  {900, 0x4016, 0x01}, {2000, 0x4016, 0x00}, {2005, 0x4016, -1},
    {911, 0x4017, -1},   {20000, 0x4015, -1}, {29830, 0x4015, -1}, {31001, 0x4010, 0x8F},
    {31003, 0x4017, 0x80}, {40000, 0x4007, 0x20}, {52000, 0x4015, 0x0F}, {52100, 0x4015, 0x10},
    {60000, 0x4017, 0x40}, {61001, 0x4015, -1},
    // Sprite DMA with the sample's fetches due: the engines share the cycles.
    {70000, 0x4014, 0x02}, {70001, 0x4015, -1}, {75001, 0x4014, 0x03}, {75002, 0x4015, -1},
};

// The DMC left idle (its sample played out, the buffer empty) while its timer
// keeps expiring at the fastest and the slowest rates, with status reads,
// rate changes, a short sample with its IRQ, the frame counter's points, and
// sprite DMA.
const std::vector<event> IDLE_DMC_EVENTS = {
    {10, 0x4010, 0x0F},   {12, 0x4012, 0x00},   {14, 0x4013, 0x00},   {16, 0x4015, 0x10},
    {3000, 0x4015, -1},   {7001, 0x4010, 0x00}, {20000, 0x4015, -1},  {25003, 0x4010, 0x8E},
    {25005, 0x4015, 0x10}, {26000, 0x4015, -1}, {31000, 0x4015, 0x10}, {31002, 0x4015, 0x00},
    {40000, 0x4017, 0x40}, {40100, 0x4010, 0x0D}, {52000, 0x4015, -1},
    // Sprite DMA on either phase of the get/put cycles, with steps owed.
    {55000, 0x4014, 0x02}, {60001, 0x4014, 0x07}, {65200, 0x4014, 0x80},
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

// A stretch of quiet steps runs up to the next step that changes a heard
// channel's level: a pulse's duty bit, the noise's shift register bit 0, a
// triangle step. Every duty on both pulses (periods from the shortest heard to
// long ones, a sweep muting one), the noise in both modes at fast and slow
// rates, with the triangle and without: the samples and the image after
// every look are those of the full steps.
TEST_F(ApuQuiet, SoundOfEveryDutyAndNoiseModeMatchesFullSteps) {
    struct setup {
        uint8_t duty1, duty2;
        uint8_t period1, period2;  // low bytes; the high bits are 0
        uint8_t noise;             // $400E
        uint8_t noise_volume;      // $400C
        bool triangle;
    };
    const setup cases[] = {
        {0, 3, 0x08, 0xF0, 0x00, 0x3F, false}, {1, 2, 0x09, 0x31, 0x80, 0x3F, false},
        {2, 1, 0x57, 0x0A, 0x03, 0x38, true},  {3, 0, 0xC3, 0x10, 0x83, 0x3A, true},
        {0, 1, 0x20, 0x21, 0x0F, 0x3F, false}, {2, 3, 0xFF, 0x08, 0x8F, 0x3F, true},
        {1, 1, 0x40, 0x40, 0x01, 0x30, false}, {3, 3, 0x0B, 0x9A, 0x81, 0x25, true},
        // Slow pulses and the fastest noise: a hundred noise changes and
        // more between two changes of the tones.
        {2, 2, 0xFF, 0xFE, 0x00, 0x3F, false},
    };
    auto run_case = [&](const setup& c, bool pal, bool full, std::vector<double>& samples) {
        power(pal);
        apu_audio_enable(true, 48000);
        hw_shortcuts_off = full ? 1 : 0;
        // The mixer's samples as they enter the output filters (whose state
        // carries over from run to run).
        static std::vector<double>* tapped;
        tapped = &samples;
        apu_debug_mix_tap = [](double x) { tapped->push_back(x); };
        const std::vector<event> writes = {
            {10, 0x4015, 0x0F},
            {12, 0x4000, uint8_t(c.duty1 << 6 | 0x3F)},
            {14, 0x4001, 0x00},
            {16, 0x4002, c.period1},
            {18, 0x4003, 0xF8},
            {20, 0x4004, uint8_t(c.duty2 << 6 | 0x1C)},
            // A sweep that mutes pulse 2 at its shortest periods.
            {22, 0x4005, uint8_t(c.period2 < 0x10 ? 0x89 : 0x00)},
            {24, 0x4006, c.period2},
            {26, 0x4007, 0xF8},
            {28, 0x4008, uint8_t(c.triangle ? 0xFF : 0x00)},
            {30, 0x400A, 0x35},
            {32, 0x400B, 0xF8},
            {34, 0x400C, c.noise_volume},
            {36, 0x400E, c.noise},
            {38, 0x400F, 0xF8},
            // The noise changes mode and rate halfway.
            {30001, 0x400E, uint8_t(c.noise ^ 0x82)},
        };
        // Bits 0-14 all set: the first shift that changes bit 0 is the 15th.
        apu_sync();
        apu_rec().noise_lfsr = 0x7FFF;
        std::vector<uint64_t> images;
        size_t next = 0;
        while (hw.cycles < 60000) {
            if (next < writes.size() && hw.cycles >= writes[next].at) {
                wr(writes[next].address, uint8_t(writes[next].value));
                ++next;
            } else {
                idle();
            }
            if (hw.cycles % 997 == 0) {
                apu_sync();
                const uint8_t* image = reinterpret_cast<const uint8_t*>(&apu_rec());
                uint64_t h = 0xCBF29CE484222325ull;
                for (size_t i = 0; i < APU_SAVED_BYTES; ++i) h = (h ^ image[i]) * 0x100000001B3ull;
                images.push_back(h);
            }
        }
        apu_sync();
        apu_debug_mix_tap = nullptr;
        hw_shortcuts_off = 0;
        apu_audio_enable(false, 0);
        return images;
    };
    for (const setup& c : cases) {
        for (bool pal : {false, true}) {
            SCOPED_TRACE(testing::Message() << "duties " << int(c.duty1) << "/" << int(c.duty2) << " periods "
                                            << int(c.period1) << "/" << int(c.period2) << " noise $" << std::hex
                                            << int(c.noise) << (pal ? " PAL" : " NTSC"));
            std::vector<double> short_samples, full_samples;
            const std::vector<uint64_t> short_images = run_case(c, pal, false, short_samples);
            const std::vector<uint64_t> full_images = run_case(c, pal, true, full_samples);
            // About 1600 samples in 60000 cycles, most of them not silent.
            ASSERT_GT(full_samples.size(), 1500u);
            EXPECT_GT(std::count_if(full_samples.begin(), full_samples.end(), [](double s) { return s != 0.0; }), 1000);
            EXPECT_EQ(short_images, full_images);
            ASSERT_EQ(short_samples.size(), full_samples.size());
            size_t first = 0;
            while (first < full_samples.size() && short_samples[first] == full_samples[first]) ++first;
            EXPECT_EQ(first, full_samples.size()) << "samples differ from sample " << first;
        }
    }
}

// The noise register's shifts taken many at once leave what single shifts
// leave: every 15-bit register (and some with bit 15 set) for short runs,
// sampled registers for long ones, in both modes.
TEST(ApuChannels, NoiseShiftsInBulkAsOneByOne) {
    auto one_by_one = [](uint16_t l, int tap, uint32_t n) {
        for (; n; --n) l = uint16_t(((l ^ (l >> tap)) & 1) << 14 | l >> 1);
        return l;
    };
    for (int tap : {1, 6}) {
        for (uint32_t l = 0; l < 0x8000; ++l)
            for (uint32_t n = 0; n <= 30; ++n)
                ASSERT_EQ(lfsr_advance(uint16_t(l), tap, n), one_by_one(uint16_t(l), tap, n))
                    << "register " << l << " tap " << tap << " shifts " << n;
        for (uint32_t l = 0; l < 0x10000; l += 97)
            for (uint32_t n : {31u, 64u, 93u, 127u, 1000u, 4068u, 32767u})
                ASSERT_EQ(lfsr_advance(uint16_t(l), tap, n), one_by_one(uint16_t(l), tap, n))
                    << "register " << l << " tap " << tap << " shifts " << n;
    }
}

}  // namespace apu_quiet_test
