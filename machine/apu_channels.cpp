// Channel synthesis: envelopes, sweeps, the triangle's linear counter, the
// channel timers and sequencers, and the levels the mixer reads. Runs only
// while audio output is on; nothing here is visible to the game.
#include <algorithm>
#include <array>
#include <bit>

#include "cart/cart.h"
#include "machine/apu_internal.h"
#include "machine/audio_out.h"

namespace {

void envelope_clock(uint8_t& start, uint8_t& divider, uint8_t& decay, uint8_t ctrl) {
    const uint8_t volume = ctrl & 0x0F;
    if (start) {
        start = 0;
        decay = 15;
        divider = volume;
    } else if (divider == 0) {
        divider = volume;
        if (decay)
            decay--;
        else if (ctrl & 0x20)
            decay = 15;
    } else {
        divider--;
    }
}

// The sweep unit's target period; pulse 1 negates in ones' complement.
uint16_t sweep_target(int i) {
    const apu_pulse& p = apu.pulse[i];
    const uint8_t ctrl = apu.reg[1 + 4 * i];
    const int c = p.period >> (ctrl & 7);
    if (ctrl & 0x08) {
        int t = p.period - c - (i == 0 ? 1 : 0);
        return uint16_t(t < 0 ? 0 : t);
    }
    return uint16_t(p.period + c);
}

void sweep_clock(int i) {
    apu_pulse& p = apu.pulse[i];
    const uint8_t ctrl = apu.reg[1 + 4 * i];
    const uint8_t reload = (ctrl >> 4) & 7;
    if ((ctrl & 0x80) && (ctrl & 7) && p.sweep_divider == 0) {
        uint16_t target = sweep_target(i);
        if (p.period >= 8 && target <= 0x7FF) p.period = target;
        p.sweep_divider = reload;
        p.sweep_reload = 0;
    } else if (p.sweep_divider == 0 || p.sweep_reload) {
        p.sweep_divider = reload;
        p.sweep_reload = 0;
    } else {
        p.sweep_divider--;
    }
}

// The pulse's volume when its duty bit is 1: 0 when it is muted (length
// counter out, period below 8 or a sweep target beyond 11 bits).
uint8_t pulse_volume(int i) {
    const apu_pulse& p = apu.pulse[i];
    const uint8_t ctrl = apu.reg[4 * i];
    if (apu.len[i].counter == 0 || p.period < 8 || sweep_target(i) >= 0x800) return 0;
    return (ctrl & 0x10) ? (ctrl & 0x0F) : (p.env_decay & 0x0F);
}

uint8_t pulse_level(int i) {
    const uint8_t ctrl = apu.reg[4 * i];
    if (!((duty[ctrl >> 6] >> (7 - (apu.pulse[i].step & 7))) & 1)) return 0;
    return pulse_volume(i);
}

// The noise's volume when its shift register's bit 0 is 0.
uint8_t noise_volume() {
    const uint8_t nctrl = apu.reg[0x0C];
    if (apu.len[3].counter == 0) return 0;
    return (nctrl & 0x10) ? (nctrl & 0x0F) : (apu.noise_env_decay & 0x0F);
}

// The noise timer's steps from one reload to the next (it reloads with
// period - 1).
uint32_t noise_cycle() { return uint32_t(uint16_t(apu.noise_period - 1)) + 1; }

// A timer that reloads on the step (of those it counts) that finds it at 0,
// `cycle` counts after its last reload: how many reloads `counts` more counts
// make, the timer left as they leave it.
uint32_t timer_counts(uint16_t& timer, uint32_t cycle, uint32_t counts) {
    if (counts <= timer) {
        timer = uint16_t(timer - counts);
        return 0;
    }
    const uint32_t after = counts - timer - 1;
    timer = uint16_t(cycle - 1 - after % cycle);
    return 1 + after / cycle;
}

// `steps` steps of the pulse and triangle timers in which none that is heard
// reloads, `gets` of them get steps.
void tone_timers_quiet(uint32_t steps, uint32_t gets) {
    for (apu_pulse& p : apu.pulse) {
        const uint32_t reloads = timer_counts(p.timer, uint32_t(p.period) + 1, gets);
        p.step = uint8_t((p.step + reloads) & 7);
    }
    const uint32_t tri_reloads = timer_counts(apu.tri_timer, uint32_t(apu.tri_period) + 1, steps);
    if (apu.len[2].counter && apu.tri_linear) apu.tri_step = uint8_t((apu.tri_step + tri_reloads) & 31);
}

// The same for the noise timer (it reloads with period - 1).
void noise_timer_quiet(uint32_t steps) {
    const uint32_t noise_reloads = timer_counts(apu.noise_timer, noise_cycle(), steps);
    apu.noise_lfsr = lfsr_advance(apu.noise_lfsr, (apu.reg[0x0E] & 0x80) ? 6 : 1, noise_reloads);
}

// `steps` steps of the three timers in which none that is heard reloads
// (the levels stay those of the step before), `gets` of them get steps.
void timers_quiet(uint32_t steps, uint32_t gets) {
    tone_timers_quiet(steps, gets);
    noise_timer_quiet(steps);
}

// The reloads of a pulse's timer up to the first that changes its duty bit,
// by duty and step (each duty has both levels, so at most 7).
const auto reloads_to_duty_change = [] {
    std::array<std::array<uint8_t, 8>, 4> t{};
    for (int d = 0; d < 4; ++d)
        for (int s = 0; s < 8; ++s) {
            const auto bit = [&](int at) { return (duty[d] >> (7 - (at & 7))) & 1; };
            int r = 1;
            while (r < 8 && bit(s + r) == bit(s)) ++r;
            t[d][s] = uint8_t(r);
        }
    return t;
}();

// The noise timer's reloads up to the first that changes bit 0 of the shift
// register: after r <= 14 shifts bit 0 holds what bit r holds now, so a run
// of equal bits 1-14 allows 14 shifts and the 15th may change it.
uint32_t noise_reloads_to_change(uint16_t l) {
    const uint32_t differ = (l ^ (0u - (l & 1u))) & 0x7FFEu;
    return differ ? uint32_t(std::countr_zero(differ)) : 15u;
}

}  // namespace

uint16_t lfsr_advance(uint16_t l, int tap, uint32_t n) {
    // The feedback bits of the next k shifts (bit 0 xor bit `tap` of the
    // register as each shift finds it) all come from bits it holds now:
    // shift j reads bits j and j + tap, which no feedback has reached while
    // j + tap <= 14. They enter at bit 14 one after another, so after the
    // k shifts they lie in the top k bits, the first lowest.
    const uint32_t most = tap == 1 ? 14u : 9u;
    // A register with bit 15 set (only from a damaged state image) takes its
    // first shift alone, which clears it.
    if (n && (l & 0x8000)) {
        l = uint16_t(((l ^ (l >> tap)) & 1) << 14 | l >> 1);
        --n;
    }
    while (n) {
        const uint32_t k = n < most ? n : most;
        const uint32_t feedback = (uint32_t(l) ^ (uint32_t(l) >> tap)) & ((1u << k) - 1u);
        l = uint16_t((l >> k) | feedback << (15 - k));
        n -= k;
    }
    return l;
}

void apu_clock_quarter() {
    for (int i = 0; i < 2; ++i) {
        apu_pulse& p = apu.pulse[i];
        envelope_clock(p.env_start, p.env_divider, p.env_decay, apu.reg[4 * i]);
    }
    envelope_clock(apu.noise_env_start, apu.noise_env_divider, apu.noise_env_decay, apu.reg[0x0C]);
    if (apu.tri_linear_reload)
        apu.tri_linear = apu.reg[0x08] & 0x7F;
    else if (apu.tri_linear)
        apu.tri_linear--;
    if (!(apu.reg[0x08] & 0x80)) apu.tri_linear_reload = 0;
}

void apu_clock_half() {
    sweep_clock(0);
    sweep_clock(1);
}

namespace {

void noise_timer_step() {
    if (apu.noise_timer == 0) {
        const int tap = (apu.reg[0x0E] & 0x80) ? 6 : 1;
        const uint16_t l = apu.noise_lfsr;
        apu.noise_lfsr = uint16_t(((l ^ (l >> tap)) & 1) << 14 | l >> 1);
        apu.noise_timer = uint16_t(apu.noise_period - 1);
    } else {
        apu.noise_timer--;
    }
}

}  // namespace

void apu_clock_timers(bool get) {
    if (get) {
        for (apu_pulse& p : apu.pulse) {
            if (p.timer == 0) {
                p.step = (p.step + 1) & 7;
                p.timer = p.period;
            } else {
                p.timer--;
            }
        }
    }
    noise_timer_step();
    if (apu.tri_timer == 0) {
        apu.tri_timer = apu.tri_period;
        if (apu.len[2].counter && apu.tri_linear) apu.tri_step = (apu.tri_step + 1) & 31;
    } else {
        apu.tri_timer--;
    }
    // Periods 0 and 1 (ultrasonic) hold the output where it was.
    if (apu.tri_period >= 2)
        apu.tri_output = uint8_t(apu.tri_step < 16 ? 15 - apu.tri_step : apu.tri_step - 16);
}

// Levels stay inside the mixer tables even for a record restored from a
// damaged state image.
void apu_channel_levels(uint8_t out[5]) {
    out[0] = pulse_level(0);
    out[1] = pulse_level(1);
    out[2] = apu.tri_output & 0x0F;
    out[3] = (apu.noise_lfsr & 1) ? 0 : noise_volume();
    out[4] = apu.dmc_level & 0x7F;
}

// Between the frame counter's points nothing but the timers changes what the
// channels put out, and a timer changes it only when it reloads (a muted
// channel's reloads change nothing heard). So each stretch runs one step in
// full, then the steps up to the next reload of a channel that is heard at
// once, all mixed at the levels of that step. Where the noise changes first,
// the pulses and the triangle wait for their next change (or the end) while
// the noise alone steps from change to change. A board's expansion sound (its
// copy) steps along: one cycle with each full step, and the stretch also ends
// where its level could change.
void apu_channels_run(uint32_t steps, bool get, bool expansion) {
    // The volumes hold for the whole stretch: only the timers and sequencers
    // move in it.
    const uint8_t pulse_vol[2] = {pulse_volume(0), pulse_volume(1)};
    const bool pulse_heard[2] = {pulse_vol[0] != 0, pulse_vol[1] != 0};
    const bool tri_heard = apu.tri_period >= 2 && apu.len[2].counter && apu.tri_linear;
    const uint8_t noise_vol = noise_volume();
    const bool noise_heard = noise_vol != 0;
    while (steps) {
        apu_clock_timers(get);
        uint8_t levels[5];
        for (int i = 0; i < 2; ++i)
            levels[i] = ((duty[apu.reg[4 * i] >> 6] >> (7 - (apu.pulse[i].step & 7))) & 1) ? pulse_vol[i] : 0;
        levels[2] = apu.tri_output & 0x0F;
        levels[3] = (apu.noise_lfsr & 1) ? 0 : noise_vol;
        levels[4] = apu.dmc_level & 0x7F;
        const double cart_level = expansion ? hw_cart_sound_copy_step() : 0.0;
        get = !get;
        // The steps after this one before a heard timer reloads; a pulse's
        // timer counts on get steps only (the next one first when get).
        // Only a reload that changes a pulse's duty bit or the noise's bit 0
        // changes what the channel puts out: the r-th reload from now comes
        // r - 1 whole timer cycles after the next one.
        uint32_t quiet = steps - 1;
        for (int i = 0; i < 2; ++i)
            if (pulse_heard[i]) {
                const apu_pulse& p = apu.pulse[i];
                const uint32_t r = reloads_to_duty_change[apu.reg[4 * i] >> 6][p.step & 7];
                const uint32_t gets = p.timer + (r - 1) * (uint32_t(p.period) + 1);
                quiet = std::min<uint32_t>(quiet, 2u * gets + (get ? 0 : 1));
            }
        if (tri_heard) quiet = std::min<uint32_t>(quiet, apu.tri_timer);
        if (expansion) quiet = std::min<uint32_t>(quiet, hw_cart_sound_copy_steady());
        if (noise_heard) {
            const uint32_t cycle = noise_cycle();
            uint32_t noise_quiet = apu.noise_timer + (noise_reloads_to_change(apu.noise_lfsr) - 1) * cycle;
            if (noise_quiet < quiet && !expansion) {
                // The noise changes before anything else does: the tones
                // stay quiet for the `quiet` steps, made at once at the end,
                // while the noise steps through its changes in between, a
                // full step of its timer at each.
                // The runs at the noise's levels are mixed in batches.
                constexpr uint32_t BATCH = 64;
                uint8_t run_level[BATCH];
                uint32_t run_steps[BATCH];
                uint32_t runs = 0;
                const uint32_t span = quiet;
                uint32_t left = span;
                for (;;) {
                    noise_timer_quiet(noise_quiet);
                    run_level[runs] = levels[3];
                    run_steps[runs] = 1 + noise_quiet;
                    if (++runs == BATCH) {
                        apu_audio_mix_noise_runs(levels, run_level, run_steps, runs);
                        runs = 0;
                    }
                    left -= noise_quiet;
                    if (!left) break;
                    noise_timer_step();
                    --left;
                    levels[3] = (apu.noise_lfsr & 1) ? 0 : noise_vol;
                    noise_quiet = std::min<uint32_t>(
                        left, apu.noise_timer + (noise_reloads_to_change(apu.noise_lfsr) - 1) * cycle);
                }
                if (runs) apu_audio_mix_noise_runs(levels, run_level, run_steps, runs);
                tone_timers_quiet(span, get ? (span + 1) / 2 : span / 2);
                if (span & 1) get = !get;
                steps -= 1 + span;
                continue;
            }
            quiet = std::min(quiet, noise_quiet);
        }
        if (quiet) {
            timers_quiet(quiet, get ? (quiet + 1) / 2 : quiet / 2);
            if (expansion) hw_cart_sound_copy_skip(quiet);
            if (quiet & 1) get = !get;
        }
        apu_audio_mix_steps(levels, cart_level, 1 + quiet);
        steps -= 1 + quiet;
    }
}
