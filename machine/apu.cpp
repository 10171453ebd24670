// The APU's register file, frame counter, length counters, DMC timer and
// output unit, status read and IRQ output. Channel synthesis lives in
// apu_channels.cpp, the ports in controller.cpp, the DMA engines in dma.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cart/cart.h"
#include "machine/apu_internal.h"
#include "machine/audio_out.h"
#include "machine/bus.h"

apu_state apu;
uint64_t apu_quiet_stretches;

const uint8_t length_table[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                  12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
const uint16_t noise_period_table[16] = {4,   8,   16,  32,  64,  96,   128,  160,
                                         202, 254, 380, 508, 762, 1016, 2034, 4068};
const uint16_t noise_period_table_pal[16] = {4,   8,   14,  30,  60,  88,  118,  148,
                                             188, 236, 354, 472, 708, 944, 1890, 3778};
const uint16_t dmc_rate_table[16] = {428, 380, 340, 320, 286, 254, 226, 214,
                                     190, 160, 142, 128, 106, 84,  72,  54};
const uint16_t dmc_rate_table_pal[16] = {398, 354, 316, 298, 276, 236, 210, 198,
                                         176, 148, 132, 118, 98,  78,  66,  50};
const uint8_t duty[4] = {0x40, 0x60, 0x78, 0x9F};

#define APU_FIELD(name) {#name, offsetof(apu_state, name), sizeof(apu_state::name)}
const state_field apu_fields[APU_FIELD_COUNT] = {
    APU_FIELD(put),
    APU_FIELD(five_step),
    APU_FIELD(irq_inhibit),
    APU_FIELD(reset_delay),
    APU_FIELD(counter),
    APU_FIELD(quarter),
    APU_FIELD(half),
    APU_FIELD(frame_irq),
    APU_FIELD(frame_irq_clear),
    APU_FIELD(frame_irq_out),
    APU_FIELD(len),
    APU_FIELD(reg),
    APU_FIELD(dmc_irq_enable),
    APU_FIELD(dmc_loop),
    APU_FIELD(dmc_irq),
    APU_FIELD(dmc_rate),
    APU_FIELD(dmc_timer),
    APU_FIELD(dmc_level),
    APU_FIELD(dmc_sample_addr),
    APU_FIELD(dmc_sample_len),
    APU_FIELD(dmc_bytes),
    APU_FIELD(dmc_addr),
    APU_FIELD(dmc_buffer),
    APU_FIELD(dmc_shifter),
    APU_FIELD(dmc_have_buffer),
    APU_FIELD(dmc_out_silent),
    APU_FIELD(dmc_bits),
    APU_FIELD(dmc_silent),
    APU_FIELD(dmc_playing),
    APU_FIELD(dmc_enable),
    APU_FIELD(dmc_enable_delay),
    APU_FIELD(dmc_start_delay),
    APU_FIELD(dmc_dma_cooldown),
    APU_FIELD(implicit_abort),
    APU_FIELD(implicit_abort_armed),
    APU_FIELD(dmc_dma),
    APU_FIELD(dmc_dma_halt),
    APU_FIELD(oam_dma),
    APU_FIELD(oam_dma_first),
    APU_FIELD(oam_dma_halt),
    APU_FIELD(oam_dma_aligned),
    APU_FIELD(oam_dma_page),
    APU_FIELD(oam_dma_index),
    APU_FIELD(oam_dma_value),
    APU_FIELD(strobe),
    APU_FIELD(strobed),
    APU_FIELD(shift),
    APU_FIELD(shift_delay),
    APU_FIELD(buttons),
};
#undef APU_FIELD

namespace {

// Frame-counter positions (CPU cycles since the sequence restarted).
struct frame_points {
    uint16_t quarter1, quarter_half, quarter2;
    uint16_t four_end;  // first of the three flag steps; the sequence wraps after the third
    uint16_t five_end;  // quarter + half; the sequence wraps one step later
};
constexpr frame_points FRAME_POINTS[2] = {
    {7456, 14912, 22370, 29827, 37280},  // NTSC
    {8312, 16626, 24938, 33251, 41564},  // PAL
};

void frame_counter_step() {
    uint16_t n = apu.counter;
    if (apu.reset_delay >= 0) {
        if (apu.reset_delay == 0) n = 0;
        apu.reset_delay--;
    }
    apu.counter = uint16_t(n + 1);
    const frame_points& fp = FRAME_POINTS[hw_region_timing.pal & 1];
    if (n < fp.quarter1) return;
    if (n == fp.quarter1 || n == fp.quarter2) {
        apu.quarter = 1;
    } else if (n == fp.quarter_half) {
        apu.quarter = apu.half = 1;
    } else if (!apu.five_step) {
        if (n == fp.four_end) {
            apu.frame_irq = 1;
        } else if (n == fp.four_end + 1) {
            apu.quarter = apu.half = 1;
            apu.frame_irq = 1;
            if (!apu.irq_inhibit) apu.frame_irq_out = 1;
        } else if (n == fp.four_end + 2) {
            apu.frame_irq = !apu.irq_inhibit;
            if (!apu.irq_inhibit) apu.frame_irq_out = 1;
            apu.counter = 0;
        }
    } else {
        if (n == fp.five_end) {
            apu.quarter = apu.half = 1;
        } else if (n == fp.five_end + 1) {
            apu.counter = 0;
        }
    }
}

// Get cycle: the DMC timer and, when it expires, the output unit.
void dmc_timer_step() {
    if (apu.dmc_timer > 2) {
        apu.dmc_timer = uint16_t(apu.dmc_timer - 2);
    } else {
        apu.dmc_timer = apu.dmc_rate;
        if (!apu.dmc_out_silent) {
            if (apu.dmc_shifter & 1) {
                if (apu.dmc_level < 126) apu.dmc_level = uint8_t(apu.dmc_level + 2);
            } else {
                if (apu.dmc_level > 1) apu.dmc_level = uint8_t(apu.dmc_level - 2);
            }
        }
        apu.dmc_shifter >>= 1;
        if (--apu.dmc_bits == 0) {
            // Output cycle boundary: take the buffer and ask for the next byte.
            apu.dmc_bits = 8;
            apu.dmc_out_silent = !apu.dmc_have_buffer;
            if (apu.dmc_have_buffer) {
                apu.dmc_shifter = apu.dmc_buffer;
                apu.dmc_have_buffer = 0;
            }
            apu.dmc_silent = 1;
            if (apu.implicit_abort_armed || apu.dmc_bytes != 0) {
                if (!apu.dmc_dma && apu.dmc_dma_cooldown != 2) apu.dmc_dma = apu.dmc_dma_halt = 1;
                if (apu.implicit_abort_armed) {
                    apu.implicit_abort = 1;
                    apu.implicit_abort_armed = 0;
                }
                apu.dmc_silent = 0;
            }
        }
    }
    if (apu.dmc_dma_cooldown) apu.dmc_dma_cooldown = uint8_t(apu.dmc_dma_cooldown - 2);
}

// Length counters: a pending reload applies at the next step; one that meets a
// half-frame clock applies only when the counter was 0 (without counting down).
void length_step() {
    const bool half = apu.half;
    // Most cycles: no half-frame clock and no reload waiting.
    if (!half && !(apu.len[0].reload_pending | apu.len[1].reload_pending | apu.len[2].reload_pending |
                   apu.len[3].reload_pending))
        return;
    for (apu_length& l : apu.len) {
        if (!half) {
            if (l.reload_pending) {
                l.counter = l.reload_value;
                l.reload_pending = 0;
            }
            continue;
        }
        if (l.counter == 0 && l.reload_pending) {
            l.counter = l.reload_value;  // the pending flag stays for one more step
            continue;
        }
        l.reload_pending = 0;
        if (!l.enabled)
            l.counter = 0;
        else if (!l.halt && l.counter != 0)
            l.counter--;
    }
}

void length_reload(int channel, uint8_t value) {
    apu_length& l = apu.len[channel];
    if (!l.enabled) return;
    l.reload_value = length_table[value >> 3];
    l.reload_pending = 1;
}

void write_status(uint8_t value) {
    const bool get = apu.put == 0;
    apu.dmc_enable = (value >> 4) & 1;
    for (int c = 0; c < 4; ++c) {
        apu.len[c].enabled = (value >> c) & 1;
        if (!apu.len[c].enabled) apu.len[c].counter = 0;
    }
    apu.dmc_enable_delay = get ? 4 : 3;
    if (apu.dmc_enable && apu.dmc_bytes == 0) {
        apu.dmc_addr = apu.dmc_sample_addr;
        apu.dmc_bytes = apu.dmc_sample_len;
        if (apu.dmc_silent) apu.dmc_start_delay = 2;
    }
    apu.dmc_irq = 0;
    if (apu.dmc_enable) {
        if ((get && apu.dmc_timer == 10) || (!get && apu.dmc_timer == 8)) apu.implicit_abort_armed = 1;
    } else {
        if (get && apu.dmc_timer == 2)
            apu.dmc_enable_delay = 6;
        else if (!get && apu.dmc_timer == apu.dmc_rate)
            apu.dmc_enable_delay = 5;
    }
}

}  // namespace

namespace {
void make_owed(unsigned n);
// The stretch of quiet steps began with the mixer taking a copy of the
// board's expansion sound (hw_cart_sound_mark): the owed steps are mixed
// with it.
bool expansion_copied;
}

void apu_power_on() {
    // Steps owed from before make their sound first (the region may have
    // changed already: what they make does not depend on it).
    make_owed(apu.owed_steps);
    std::memset(&apu, 0, sizeof apu);
    apu.put = 1;
    apu.reset_delay = -1;
    apu.dmc_rate = hw_region_timing.pal ? 398 : 428;
    apu.dmc_timer = 1022;
    apu.dmc_addr = 0xC000;
    apu.dmc_sample_addr = 0xC000;
    apu.dmc_sample_len = 1;
    apu.dmc_bits = 8;
    apu.dmc_silent = 1;
    apu.dmc_out_silent = 1;
    apu.noise_lfsr = 1;
    apu.noise_period = 4;
    apu.tri_output = 15;
    apu.quiet_steps = 0;
}

namespace {

// Get steps from a DMC timer at `timer` until one finds it at 2 or less (and
// reloads it): the steps that only take 2 off it.
inline uint32_t dmc_quiet_gets(uint32_t timer) { return timer > 2 ? (timer - 1) / 2 : 0; }

// An idle DMC: no sample bytes left, nothing in the buffer or on its way, no
// abort armed and the output unit silent. Its timer then expires with no
// effect outside the timer, the shift register and the bit count: no DMA, no
// IRQ, no level change. (Any change to those flags goes through a register
// access or a full step.)
inline bool dmc_idle() {
    return apu.dmc_bytes == 0 && !apu.dmc_have_buffer && !apu.dmc_dma && !apu.implicit_abort_armed &&
           apu.dmc_out_silent;
}

// `gets` get steps of the DMC timer, as dmc_timer_step makes them, for a DMC
// that either stays short of expiring or is idle throughout.
void dmc_timer_gets(uint32_t gets) {
    const uint32_t first = dmc_quiet_gets(apu.dmc_timer);
    if (gets <= first) {
        apu.dmc_timer = uint16_t(apu.dmc_timer - 2 * gets);
        return;
    }
    // The first expiry, then one every `period` gets.
    const uint32_t period = dmc_quiet_gets(apu.dmc_rate) + 1;
    const uint32_t after = gets - first - 1;
    const uint32_t expiries = 1 + after / period;
    apu.dmc_timer = uint16_t(apu.dmc_rate - 2 * (after % period));
    // Each expiry shifts the (silent) output unit once and counts its bit
    // down; at the end of an output cycle the count starts again at 8 with
    // the buffer still empty: the unit stays silent and the DMC silent.
    apu.dmc_shifter = expiries >= 8 ? 0 : uint8_t(apu.dmc_shifter >> expiries);
    if (expiries >= apu.dmc_bits) apu.dmc_silent = 1;
    apu.dmc_bits = uint8_t((apu.dmc_bits + 7 - expiries % 8) % 8 + 1);
}

#if FERL_APU_CHECKS
void check_owed(unsigned owed);
#endif

// Makes the n owed steps.
void make_owed(unsigned n) {
    if (n == 0) return;
    apu.owed_steps = 0;
    // With sound on the channels' timers and the mixer make the steps first
    // (they read nothing the steps below change).
    if (apu_audio_on()) apu_channels_run(n, apu.put == 0, expansion_copied);
    // Get and put steps alternate, the first a get step when put is 0; a get
    // step clears the port reload flag and makes a DMC timer step.
    const unsigned gets = (n + (apu.put == 0 ? 1 : 0)) / 2;
    if (gets) {
        apu.strobed = 0;
        dmc_timer_gets(gets);
    }
    apu.counter = uint16_t(apu.counter + n);
    apu.put = uint8_t(apu.put ^ (n & 1));
}

}  // namespace

void apu_sync() {
    const unsigned n = apu.owed_steps;
    if (n == 0) return;
#if FERL_APU_CHECKS
    check_owed(n);
#endif
    make_owed(n);
}

void apu_write(uint16_t address, uint8_t value) {
    const unsigned r = address & 0x1F;
    apu_sync();
    apu.quiet_steps = 0;
    if (r < 0x10) apu.reg[r] = value;
    switch (r) {
        case 0x01: apu.pulse[0].sweep_reload = 1; break;
        case 0x05: apu.pulse[1].sweep_reload = 1; break;
        case 0x02:
        case 0x06: {
            apu_pulse& p = apu.pulse[r >> 2];
            p.period = uint16_t((p.period & 0x700) | value);
            break;
        }
        case 0x03:
        case 0x07: {
            apu_pulse& p = apu.pulse[r >> 2];
            length_reload(int(r >> 2), value);
            p.period = uint16_t((p.period & 0xFF) | (value & 7) << 8);
            p.step = 0;
            p.env_start = 1;
            break;
        }
        case 0x0A: apu.tri_period = uint16_t((apu.tri_period & 0x700) | value); break;
        case 0x0B:
            length_reload(2, value);
            apu.tri_period = uint16_t(((value << 8) | apu.reg[0x0A]) & 0x7FF);
            apu.tri_linear_reload = 1;
            break;
        case 0x0E:
            apu.noise_period = (hw_region_timing.pal ? noise_period_table_pal : noise_period_table)[value & 0xF];
            break;
        case 0x0F:
            length_reload(3, value);
            apu.noise_env_start = 1;
            break;
        case 0x10:
            apu.dmc_irq_enable = (value >> 7) & 1;
            apu.dmc_loop = (value >> 6) & 1;
            apu.dmc_rate = (hw_region_timing.pal ? dmc_rate_table_pal : dmc_rate_table)[value & 0xF];
            if (!apu.dmc_irq_enable) apu.dmc_irq = 0;
            break;
        case 0x11: apu.dmc_level = value & 0x7F; break;
        case 0x12: apu.dmc_sample_addr = uint16_t(0xC000 | value << 6); break;
        // The sample is 16 x value + 1 bytes long.
        case 0x13: apu.dmc_sample_len = uint16_t(value * 16 + 1); break;
        case 0x14:
            apu.oam_dma = 1;
            apu.oam_dma_first = 1;
            apu.oam_dma_index = 0;
            apu.oam_dma_page = value;
            break;
        case 0x15: write_status(value); break;
        case 0x16:
            apu.strobe = value & 1;
            if (!apu.strobe) apu.strobed = 0;
            break;
        case 0x17:
            apu.five_step = (value >> 7) & 1;
            apu.irq_inhibit = (value >> 6) & 1;
            if (apu.five_step) apu.quarter = apu.half = 1;
            if (apu.irq_inhibit) apu.frame_irq = apu.frame_irq_out = 0;
            apu.reset_delay = apu.put == 0 ? 4 : 3;
            break;
        default: break;  // $4000/$4004/$4008/$400C and the unused registers are only stored
    }
}

uint8_t apu_read_status() {
    apu_sync();
    uint8_t v = uint8_t(apu.dmc_irq << 7 | apu.frame_irq << 6 | (hw.internal_bus & 0x20) |
                        (apu.dmc_enable && apu.dmc_bytes != 0) << 4 | (apu.len[3].counter != 0) << 3 |
                        (apu.len[2].counter != 0) << 2 | (apu.len[1].counter != 0) << 1 |
                        (apu.len[0].counter != 0));
    apu.frame_irq_clear = 1;
    apu.quiet_steps = 0;
    hw.internal_bus = v;
    return v;
}

namespace {

// After a full step: whether the next one may have more to do than count.
// Everything here is set by a register access or counts down step by step.
bool still_busy() {
    return apu.strobe || (apu.shift_delay[0] | apu.shift_delay[1]) || apu.frame_irq_clear || apu.dmc_start_delay || apu.dmc_enable_delay ||
           apu.reset_delay >= 0 || apu.quarter || apu.half || apu.dmc_dma_cooldown ||
           apu.len[0].reload_pending || apu.len[1].reload_pending || apu.len[2].reload_pending ||
           apu.len[3].reload_pending;
}

// The steps from now until the frame counter reaches one of its points (in
// either mode) or a get step finds the DMC timer at 2 or less.
uint16_t steps_until_event() {
    const frame_points& fp = FRAME_POINTS[hw_region_timing.pal & 1];
    const uint16_t points[] = {fp.quarter1,
                               fp.quarter_half,
                               fp.quarter2,
                               fp.four_end,
                               uint16_t(fp.four_end + 1),
                               uint16_t(fp.four_end + 2),
                               fp.five_end,
                               uint16_t(fp.five_end + 1)};
    uint32_t steps = 0xFFFF;
    for (uint16_t p : points) steps = std::min<uint32_t>(steps, uint16_t(p - apu.counter));
    // Get steps are every other step, the first one next if apu.put is 0.
    // An idle DMC's timer may expire within the steps (apu_sync makes them).
    if (!dmc_idle()) steps = std::min<uint32_t>(steps, 2 * dmc_quiet_gets(apu.dmc_timer) + apu.put);
    apu_quiet_stretches += steps != 0;
    return uint16_t(steps);
}

__attribute__((noinline)) void full_step(bool get) {
    apu_controller_step(get);
    if (get) {
        dmc_timer_step();
    } else {
        if (apu.frame_irq_clear) apu.frame_irq_out = apu.frame_irq = apu.frame_irq_clear = 0;
        if (apu.dmc_start_delay && --apu.dmc_start_delay == 0 && !apu.dmc_dma) {
            apu.dmc_dma = apu.dmc_dma_halt = 1;
            apu.dmc_silent = 0;
        }
    }
    if (apu.dmc_enable_delay && --apu.dmc_enable_delay == 0) {
        apu.dmc_playing = apu.dmc_enable;
        if (!apu.dmc_playing) apu.dmc_bytes = 0;
    }
    frame_counter_step();

    const bool audio = apu_audio_on();
    if (apu.quarter) {
        apu.quarter = 0;
        if (audio) apu_clock_quarter();
    }
    if (apu.half && audio) apu_clock_half();
    length_step();
    apu.half = 0;
    // Halt changes apply after this step's length clock.
    apu.len[0].halt = (apu.reg[0x0] >> 5) & 1;
    apu.len[1].halt = (apu.reg[0x4] >> 5) & 1;
    apu.len[2].halt = (apu.reg[0x8] >> 7) & 1;
    apu.len[3].halt = (apu.reg[0xC] >> 5) & 1;
    if (audio) {
        apu_clock_timers(get);
        apu_audio_mix();
    }
    apu.put = get ? 1 : 0;
    // With sound on, a board's expansion sound is mixed step by step unless
    // the board's sound can be advanced in batches: the quiet steps then
    // follow a copy of it taken now.
    const bool expansion = audio && hw_cart_has_audio();
    apu.quiet_steps = hw_shortcuts_off || still_busy() || (expansion && !hw_cart_sound_batched())
                          ? 0
                          : steps_until_event();
    expansion_copied = expansion && apu.quiet_steps;
    if (expansion_copied) hw_cart_sound_mark();
}

#if FERL_APU_CHECKS
// A missed catch-up (a change to the record that left the quiet steps
// standing, or a caller taking more quiet steps than there were) would make
// steps the full step would have made differently: the owed steps and those
// still to come must lie short of the next event, as the full step that
// allowed them found, with nothing pending.
void check_owed(unsigned owed) {
    const bool ok = !still_busy() && owed + apu.quiet_steps <= steps_until_event();
    if (ok) return;
    std::fprintf(stderr, "APU: %u owed + %u quiet steps, %u to the next event, busy %d\n", owed,
                 unsigned(apu.quiet_steps), unsigned(steps_until_event()), int(still_busy()));
    std::abort();
}
#endif

}  // namespace

// Most steps only count: the frame counter is between its points, the DMC
// timer does not expire (or expires on an idle DMC), nothing waits on a
// delay, no controller read is shifting. Such a step only advances the two
// counters, the get/put phase and the DMC timer (and, with sound on, the
// channels' timers and one mixer step), exactly as the full step would, so it
// is owed and made in bulk by apu_sync.
void apu_cycle() {
    if (apu.quiet_steps) {
        apu.quiet_steps--;
        apu.owed_steps++;
        return;
    }
    apu_sync();
    full_step(apu.put == 0);
}

void apu_expansion_changed() {
#if FERL_APU_CHECKS
    if (apu.owed_steps) {
        std::fprintf(stderr, "APU: the expansion sound changed with %u steps owed\n", unsigned(apu.owed_steps));
        std::abort();
    }
#endif
    if (expansion_copied) hw_cart_sound_mark();
}

void apu_sample_irq() {
    hw.irq_line = apu_irq_sample(hw_cart_irq());
}

void* apu_state_ptr(size_t* size) {
    // The caller may change the record: the next step runs in full.
    apu_sync();
    apu.quiet_steps = 0;
    if (size) *size = APU_SAVED_BYTES;
    return &apu;
}

uint64_t apu_state_hash(uint64_t seed) {
    apu_sync();
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&apu);
    uint64_t h = 0;
    for (const state_field& f : apu_fields) {
        uint64_t n = f.size ? f.size : 1;
        for (uint64_t i = 0; i < n; ++i) h = h * 131 + base[f.offset + i];
    }
    return seed ^ (h + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

void apu_state_dump(FILE* stream) {
    apu_sync();
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&apu);
    for (const state_field& f : apu_fields) {
        std::fprintf(stream, "apu.%s", f.name);
        uint64_t n = f.size ? f.size : 1;
        for (uint64_t i = 0; i < n; ++i)
            std::fprintf(stream, "%s%02X", i % 32 == 0 ? " " : "", base[f.offset + i]);
        std::fputc('\n', stream);
    }
}

uint16_t apu_noise_lfsr() { return apu.noise_lfsr; }
void apu_debug_set_dmc_timer(uint16_t value) {
    apu_sync();
    apu.dmc_timer = value;
    apu.quiet_steps = 0;
}
void apu_debug_set_noise(uint16_t lfsr, uint16_t timer) {
    apu_sync();
    apu.quiet_steps = 0;
    apu.noise_lfsr = lfsr;
    apu.noise_timer = timer;
}
void apu_debug_dmc(apu_dmc_debug* out) {
    apu_sync();
    out->dmc_addr = apu.dmc_addr;
    out->dmc_bytes = apu.dmc_bytes;
    out->dmc_timer = apu.dmc_timer;
    out->dmc_buffer = apu.dmc_buffer;
    out->dmc_have_buffer = apu.dmc_have_buffer;
    out->dmc_shifter = apu.dmc_shifter;
    out->dmc_bits = apu.dmc_bits;
    out->dmc_out_silent = apu.dmc_out_silent;
    out->dmc_playing = apu.dmc_playing;
    out->dmc_enable = apu.dmc_enable;
    out->dmc_dma = apu.dmc_dma;
}
