// Sunsoft 5B synthesizer (on every board-69 cartridge): three square-wave
// tone channels, one noise generator shared by them and one envelope
// generator, with logarithmic volume steps of 1.5 dB. Everything advances
// once every 16 CPU cycles.
#include <cmath>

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

}  // namespace

void s5b_power_on() {
    fill_amplitude();
    hw_cart.s5b = s5b_state{};
    hw_cart.s5b.lfsr = 1;
}

void s5b_write_reg(uint8_t value) {
    s5b_state& s = hw_cart.s5b;
    if (s.address > 15) return;
    s.reg[s.address] = value;
    if (s.address == 13) {  // envelope shape: restart
        s.env_count = 0;
        s.hold = 0;
        s.up = (value >> 2) & 1;
        s.env = s.up ? 0 : 31;
    }
}

void s5b_clock() {
    s5b_state& s = hw_cart.s5b;
    if (++s.prescaler < 16) return;
    s.prescaler = 0;
    for (unsigned c = 0; c < 3; ++c) {
        uint32_t period = ((s.reg[2 * c + 1] & 15u) << 8) | s.reg[2 * c];
        if (period == 0) period = 1;
        if (++s.tone_count[c] >= period) {
            s.tone_count[c] = 0;
            s.squares ^= uint8_t(1u << c);
        }
    }
    uint32_t env_period = s.reg[11] | (uint32_t(s.reg[12]) << 8);
    if (env_period == 0) env_period = 1;
    if (++s.env_count >= env_period) {
        s.env_count = 0;
        if (!s.hold) {
            if (s.up && s.env < 31) s.env++;
            else if (!s.up && s.env > 0) s.env--;
            else envelope_end(s);  // already at the end of the ramp
        }
    }
    s.noise_phase ^= 1;
    if (s.noise_phase == 0) {
        uint32_t period = s.reg[6] & 31u;
        if (period < 2) period = 1;
        if (++s.noise_count >= period) {
            s.noise_count = 0;
            s.lfsr = ((((s.lfsr >> 3) ^ s.lfsr) & 1) << 16) | (s.lfsr >> 1);
        }
    }
}

double s5b_audio_level() {
    const s5b_state& s = hw_cart.s5b;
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
