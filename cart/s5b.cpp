// Sunsoft 5B synthesizer (on every board-69 cartridge): three square-wave
// tone channels, one noise generator shared by them and one envelope
// generator, with logarithmic volume steps of 1.5 dB. Everything advances
// once every 16 CPU cycles.
#include <algorithm>
#include <cmath>

#include "cart/sound_batch.h"
#include "cart/sound_boards.h"

namespace {

// Amplitude by 5-bit level: entries 0 and 1 silent, then 1.5 dB steps up to
// 1.0 at entry 31. Filled once per process at board power-on.
double s5b_amplitude[32];
bool s5b_amplitude_ready = false;

void fill_amplitude() {
    if (s5b_amplitude_ready) return;
    s5b_amplitude[0] = s5b_amplitude[1] = 0.0;
    for (int i = 2; i < 32; ++i) s5b_amplitude[i] = std::pow(10.0, -(31 - i) * 1.5 / 20.0);
    s5b_amplitude_ready = true;
}

// The envelope reached the end of its ramp: register 13 decides what next.
void envelope_end(s5b_state& s) {
    const uint8_t shape = s.reg[13];
    if (!(shape & 8)) {  // no continue: drop to 0 and hold
        s.env = 0;
        s.hold = 1;
    } else if (shape & 1) {  // hold at the end (or its opposite when alternating)
        s.env = uint8_t((((shape >> 1) & 1) == s.up) ? 0 : 31);
        s.hold = 1;
    } else if (shape & 2) {  // alternate: ramp back
        s.up ^= 1;
    } else {  // saw: start the ramp again
        s.env = s.up ? 0 : 31;
    }
}

// The synthesizer, for the step-by-step and the batched ways: a prescaler
// of 16 CPU cycles, then a tick of the tone counters, the envelope counter
// and, every other tick, the noise counter.
struct s5b_batch {
    using state = s5b_state;
    static state take() { return hw_cart.s5b; }
    static void give(const state& s) { hw_cart.s5b = s; }

    static uint32_t tone_period(const state& s, unsigned c) {
        const uint32_t period = ((s.reg[2 * c + 1] & 15u) << 8) | s.reg[2 * c];
        return period ? period : 1;
    }
    static uint32_t env_period(const state& s) {
        const uint32_t period = s.reg[11] | (uint32_t(s.reg[12]) << 8);
        return period ? period : 1;
    }
    static uint32_t noise_period(const state& s) {
        const uint32_t period = s.reg[6] & 31u;
        return period < 2 ? 1 : period;
    }
    // The ticks to the next wrap of a counter that wraps where it reaches
    // `period` (at once if it is there already).
    static uint32_t ticks_to_wrap(uint32_t count, uint32_t period) {
        return count + 1 >= period ? 1 : period - count;
    }

    static void tick(state& s) {
        for (unsigned c = 0; c < 3; ++c) {
            if (++s.tone_count[c] >= tone_period(s, c)) {
                s.tone_count[c] = 0;
                s.squares ^= uint8_t(1u << c);
            }
        }
        if (++s.env_count >= env_period(s)) {
            s.env_count = 0;
            if (!s.hold) {
                if (s.up && s.env < 31) s.env++;
                else if (!s.up && s.env > 0) s.env--;
                else envelope_end(s);  // already at the end of the ramp
            }
        }
        s.noise_phase ^= 1;
        if (s.noise_phase == 0 && ++s.noise_count >= noise_period(s)) {
            s.noise_count = 0;
            s.lfsr = ((((s.lfsr >> 3) ^ s.lfsr) & 1) << 16) | (s.lfsr >> 1);
        }
    }
    // The cycles after this one before the next tick.
    static uint16_t to_tick(const state& s) { return uint16_t(s.prescaler >= 15 ? 0 : 15 - s.prescaler); }

    static void step(state& s) {
        if (++s.prescaler < 16) return;
        s.prescaler = 0;
        tick(s);
    }
    static void advance(state& s, uint32_t n) {
        uint16_t t = to_tick(s);
        for (uint32_t k = countdown_advance(t, 15, n); k; --k) tick(s);
        s.prescaler = uint8_t(15 - t);
    }

    // Up to the first tick that can change a heard channel: a tone flip
    // where the tone is on, a noise shift where the noise is on, an envelope
    // step where the volume follows the envelope. A channel at fixed volume 0
    // is never heard.
    static uint32_t steady(const state& s) {
        uint32_t ticks = UINT32_MAX;
        for (unsigned c = 0; c < 3; ++c) {
            const uint8_t v = s.reg[8 + c];
            if (!(v & 0x1F)) continue;
            if (!((s.reg[7] >> c) & 1)) ticks = std::min(ticks, ticks_to_wrap(s.tone_count[c], tone_period(s, c)));
            if (!((s.reg[7] >> (3 + c)) & 1)) {
                // Noise ticks come on every other tick, the next one first
                // when the phase is 1.
                const uint32_t first = s.noise_phase ? 1 : 2;
                ticks = std::min(ticks, first + 2 * (ticks_to_wrap(s.noise_count, noise_period(s)) - 1));
            }
            if ((v & 0x10) && !s.hold) ticks = std::min(ticks, ticks_to_wrap(s.env_count, env_period(s)));
        }
        if (ticks == UINT32_MAX) return UINT32_MAX;
        return uint32_t(std::min<uint64_t>(to_tick(s) + 16ull * (ticks - 1), UINT32_MAX - 1));
    }

    static double level(const state& s) {
        double sum = 0.0;
        for (unsigned c = 0; c < 3; ++c) {
            const bool tone = ((s.reg[7] >> c) & 1) || ((s.squares >> c) & 1);
            const bool noise = ((s.reg[7] >> (3 + c)) & 1) || (s.lfsr & 1);
            if (!tone || !noise) continue;
            const uint8_t v = s.reg[8 + c];
            unsigned index;
            if (v & 0x10) index = s.env;
            else index = (v & 15) ? 2u * (v & 15) + 1 : 0;
            sum += s5b_amplitude[index & 31];
        }
        return sum * 0.1488;
    }
};

}  // namespace

const cart_sound_ops s5b_sound_ops = batched_sound<s5b_batch>::ops;

void s5b_power_on() {
    fill_amplitude();
    hw_cart.s5b = s5b_state{};
    hw_cart.s5b.lfsr = 1;
}

void s5b_write_reg(uint8_t value) {
    s5b_state& s = hw_cart.s5b;
    if (s.address > 15) return;
    hw_cart_sound_change([&] {
        s.reg[s.address] = value;
        if (s.address == 13) {  // envelope shape: restart
            s.env_count = 0;
            s.hold = 0;
            s.up = (value >> 2) & 1;
            s.env = s.up ? 0 : 31;
        }
    });
}

void s5b_clock() { s5b_batch::step(hw_cart.s5b); }

double s5b_audio_level() { return s5b_batch::level(hw_cart.s5b); }
