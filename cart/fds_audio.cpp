// The disk sound channel: a 64-step wavetable oscillator with a volume
// envelope, a frequency modulator stepping through a table of 3-bit steps
// with its own envelope, and a master volume.
#include <cstring>

#include "cart/cart.h"
#include "cart/fds_adapter.h"
#include "cart/fds_frame.h"
#include "machine/ring.h"

namespace {

bool s_mesen2;    // profiles 1 and 2
bool s_filtered;  // profile 2
// Step counts since the last frame end. Like the filter values below, they live outside the
// adapter block, so its power-on clear misses them and fds_audio_power_on() resets them.
uint32_t s_wave_steps, s_mod_steps;
double s_filter, s_filter_coefficient;
bool s_filter_ready;

// Modulation step by table entry; 127 resets the counter.
constexpr int8_t MOD_STEP[8] = {0, 1, 2, 4, 127, -4, -2, -1};
constexpr int MASTER[4] = {36, 24, 17, 14};

fds_audio& S() { return hw_cart.fds.audio; }

// Turns the modulation counter and gain into a signed pitch offset. A product with a remainder is
// nudged by +2 or -1 unless bit 11 is set, then wrapped into -64 to 191, scaled by the wave
// frequency and divided by 64 with rounding. Counter 10, gain 5 and frequency 256: 50 has quotient
// 3 and remainder 2, so v is 5, p is 1280 and the offset is 20.
void recompute_mod_out() {
    fds_audio& s = S();
    const int32_t t = int32_t(int16_t(s.mod_counter * s.mod.gain));
    const int32_t r = t & 15;
    int32_t v = t >> 4;
    if (r != 0 && !(t & 0x800)) v += s.mod_counter >= 0 ? 2 : -1;
    if (v >= 192) v -= 256;
    if (v < -64) v += 256;
    const int32_t p = v * int32_t(s.vol_freq);
    s.mod_out = (p >> 6) + ((p >> 5) & 1);
}

// Speed 0 at the power-on master speed of 232 gives 8 * 232 = 1856 cycles. Speed 63 gives 118784,
// which is why the timers are 32 bits wide.
uint32_t env_period(const fds_env& e) { return (uint32_t(e.speed) * 8 + 8) * S().master_speed; }

// One envelope's countdown; true when its timer reached zero.
bool env_tick(fds_env& e, uint32_t& timer, unsigned which) {
    fds_audio& s = S();
    // An envelope that is off, or a master speed of zero, freezes the timer where it stands.
    if (e.off || s.master_speed == 0) return false;
    // A timer of 1 and a timer of 0 both expire on this call; the guard only keeps zero from
    // wrapping.
    if (timer) timer--;
    if (timer) return false;
    timer = env_period(e);
    const uint8_t old = e.gain;
    // Raising stops at 32, but a direct register write can load up to 63, and such a gain is left
    // alone until the envelope lowers it. The function returns true even when the gain is at its
    // limit.
    if (e.inc) {
        if (e.gain < 32) e.gain++;
    } else if (e.gain > 0) {
        e.gain--;
    }
    if (e.gain != old) cyc_ring_push(RING_FDS_ENV, uint16_t(which), e.gain);
    return true;
}

// Gain counts only up to 32. The divisor is 32 * 36, so full gain at master volume 0 passes the
// sample unchanged; at master volume 1 a sample of 63 becomes 63 * 32 * 24 / 1152 = 42.
uint8_t output_of(uint8_t sample) {
    const fds_audio& s = S();
    const unsigned gain = s.vol.gain < 32 ? s.vol.gain : 32;
    return uint8_t(gain * MASTER[s.master_vol & 3] * sample / 1152);
}

// The position moves one step each time the 16-bit accumulator carries. With f at 1024 that is
// every 64 calls, or 4096 for the whole wave. Callers pass only positive f; a negative one would
// look like a huge sum and carry wrongly.
void advance_wave(int32_t f) {
    fds_audio& s = S();
    const uint32_t sum = uint32_t(s.sound_acc) + uint32_t(f);
    s.sound_acc = uint16_t(sum);
    if (sum > 0xFFFF) {
        s.sound_pos = (s.sound_pos + 1) & 63;
        s_wave_steps++;
    }
}

}  // namespace

void fds_audio_set_profile(int profile) {
    s_mesen2 = profile == 1 || profile == 2;
    s_filtered = profile == 2;
}

// Sets only what is not zero at power-on in the audio block; fds_power_on() has already cleared
// the rest.
void fds_audio_power_on() {
    S().master_speed = 232;
    s_wave_steps = s_mod_steps = 0;
    s_filter = 0;
    s_filter_ready = false;
}

void fds_audio_write(uint16_t address, uint8_t value) {
    fds_audio& s = S();
    if (address >= 0x4040 && address <= 0x407F) {
        // The wave table accepts writes only while $4089 bit 7 is set; otherwise they are dropped.
        if (s.wave_write) s.wave[address & 63] = value & 63;
        return;
    }
    if (address > 0x408A) return;
    s.registers[address - 0x4080] = value;
    switch (address) {
    case 0x4080:
        s.vol.speed = value & 63;
        s.vol.inc = (value >> 6) & 1;
        s.vol.off = (value >> 7) & 1;
        // Each write restarts the envelope's countdown. The gain is loaded only with bit 7 set,
        // which also turns the envelope off; without it the current gain carries on.
        s.vol_timer = env_period(s.vol);
        if (value & 0x80) s.vol.gain = value & 63;
        if (s_mesen2) recompute_mod_out();
        break;
    case 0x4082:
        s.vol_freq = uint16_t((s.vol_freq & 0xF00) | value);
        // The pitch offset depends on this frequency. Profile 0 leaves the offset at its old value
        // until the modulator next recomputes it, while the others refresh it at once.
        if (s_mesen2) recompute_mod_out();
        break;
    case 0x4083:
        // Bit 6 stops both envelopes and rewinds their timers, so each starts a full period when
        // they are enabled again.
        s.env_disabled = (value >> 6) & 1;
        s.halt = (value >> 7) & 1;
        if (s_mesen2 && s.halt) s.sound_pos = 0;
        if (s.env_disabled) {
            s.vol_timer = env_period(s.vol);
            s.mod_timer = env_period(s.mod);
        }
        s.vol_freq = uint16_t((s.vol_freq & 0xFF) | (value & 15) << 8);
        if (s_mesen2) recompute_mod_out();
        break;
    case 0x4084:
        s.mod.speed = value & 63;
        s.mod.inc = (value >> 6) & 1;
        s.mod.off = (value >> 7) & 1;
        s.mod_timer = env_period(s.mod);
        if (value & 0x80) s.mod.gain = value & 63;
        recompute_mod_out();
        break;
    case 0x4085:
        // Sign-extends the low seven bits: the left shift drops bit 7 and the arithmetic right
        // shift copies bit 6 down. So 0x40 becomes -64 and 0x7F becomes -1.
        s.mod_counter = int8_t(uint8_t(value << 1)) >> 1;
        recompute_mod_out();
        break;
    case 0x4086: s.mod_freq = uint16_t((s.mod_freq & 0xF00) | value); break;
    case 0x4087:
        s.mod_freq = uint16_t((s.mod_freq & 0xFF) | (value & 15) << 8);
        s.mod_disabled = (value >> 7) & 1;
        if (value & 0x80) s.mod_acc = 0;
        break;
    case 0x4088:
        // The table loads only while the modulator is stopped. Each write fills two neighbouring
        // entries, so 32 writes cover all 64, and it uses the same position that playback steps
        // through.
        if (s.mod_disabled) {
            // A loaded record may carry any position: index within the table.
            s.mod_table[s.mod_pos & 63] = value & 7;
            s.mod_table[(s.mod_pos + 1) & 63] = value & 7;
            s.mod_pos = (s.mod_pos + 2) & 63;
        }
        break;
    case 0x4089:
        s.master_vol = value & 3;
        s.wave_write = (value >> 7) & 1;
        break;
    case 0x408A: s.master_speed = value; break;
    default: break;  // $4081: stored only
    }
}

bool fds_audio_read(uint16_t address, uint8_t* value) {
    const fds_audio& s = S();
    // The top two bits come from the bus because the values read here are six bits wide.
    const uint8_t bus = *value & 0xC0;
    if (address >= 0x4040 && address <= 0x407F) {
        *value = uint8_t(bus | (s.wave_write ? s.wave[address & 63] : s.wave[s.sound_pos & 63]));
        return true;
    }
    if (address == 0x4090) {
        *value = uint8_t(bus | s.vol.gain);
        return true;
    }
    if (address == 0x4092) {
        *value = uint8_t(bus | s.mod.gain);
        return true;
    }
    return false;
}

// The order within a cycle is envelopes, modulator, wave, so a new gain or counter already bends
// the pitch in the cycle that made it.
void fds_audio_clock() {
    fds_audio& s = S();
    if (!s.env_disabled && !s.halt) {
        env_tick(s.vol, s.vol_timer, 0);
        if (env_tick(s.mod, s.mod_timer, 1)) recompute_mod_out();
    }
    if (!s.mod_disabled && s.mod_freq) {
        const uint32_t sum = uint32_t(s.mod_acc) + s.mod_freq;
        s.mod_acc = uint16_t(sum);
        if (sum > 0xFFFF) {
            const int step = MOD_STEP[s.mod_table[s.mod_pos & 63] & 7];
            // The counter wraps as a signed seven-bit value: 63 + 2 = 65 becomes -63, and -64 - 4
            // = -68 becomes 60.
            int counter = step == 127 ? 0 : s.mod_counter + step;
            if (counter > 63) counter -= 128;
            if (counter < -64) counter += 128;
            s.mod_counter = int8_t(counter);
            s.mod_pos = (s.mod_pos + 1) & 63;
            s_mod_steps++;
            recompute_mod_out();
        }
    }
    // A strong negative offset can bring this to zero or below, and then the wave stands still.
    const int32_t f = int32_t(s.vol_freq) + s.mod_out;
    // With profiles 1 and 2, opening the wave table for writing freezes the output level while the
    // position keeps moving. Profile 0 does the reverse: the output follows the table and the
    // position waits. In profile 0 a halt pins the position to 0 on every cycle.
    if (s_mesen2) {
        if (!s.wave_write) s.sound_out = output_of(s.wave[s.sound_pos & 63]);
        if (!s.halt && f > 0) advance_wave(f);
    } else if (s.halt) {
        s.sound_pos = 0;
        s.sound_out = output_of(s.wave[0]);
    } else {
        s.sound_out = output_of(s.wave[s.sound_pos & 63]);
        if (f > 0 && !s.wave_write) advance_wave(f);
    }
}

// In the filtered profile each call advances a one-pole low-pass filter by about 0.7 percent of
// the distance to its target. The result thus depends on how often this is called, and an extra
// call changes the sound.
double fds_audio_level() {
    const fds_audio& s = S();
    if (!s_filtered) return s.sound_out * 0.004;
    if (!s_filter_ready) {
        s_filter_coefficient = 0.006996619374217472;
        s_filter_ready = true;
    }
    s_filter += (s.sound_out * 0.00566917917977328 - s_filter) * s_filter_coefficient;
    return s_filter;
}

// Reports only frames in which something stepped. The modulator count is capped at 65535 to fit
// its 16-bit slot.
void fds_audio_frame_end() {
    if (s_wave_steps || s_mod_steps)
        cyc_ring_push(RING_FDS_AUDIO, uint16_t(s_mod_steps < 65535 ? s_mod_steps : 65535), s_wave_steps);
    s_wave_steps = s_mod_steps = 0;
}

// Packs the fields at fixed offsets, low byte first, so the layout does not depend on struct
// padding. Bytes 101 to 104 stay zero from the clear, and the wave ends the record at 107 + 64 =
// 171.
unsigned cyc_fds_audio_state(cyc_fds_audio_record* record) {
    const fds_audio& s = S();
    uint8_t* p = record->bytes;
    std::memset(p, 0, FDS_AUDIO_RECORD_SIZE);
    auto put = [](uint8_t* at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) at[i] = uint8_t(v >> (8 * i));
    };
    p[0] = s.vol.speed;
    p[1] = s.vol.gain;
    p[2] = s.vol.off;
    p[3] = s.vol.inc;
    put(p + 4, s.vol_freq, 2);
    put(p + 6, s.vol_timer, 4);
    p[10] = s.master_speed;
    p[11] = s.mod.speed;
    p[12] = s.mod.gain;
    p[13] = s.mod.off;
    p[14] = s.mod.inc;
    put(p + 15, s.mod_freq, 2);
    put(p + 17, s.mod_timer, 4);
    p[21] = s.master_speed;
    p[22] = uint8_t(s.mod_counter);
    p[23] = s.mod_disabled;
    p[24] = s.mod_pos;
    put(p + 25, s.mod_acc, 2);
    std::memcpy(p + 27, s.mod_table, 64);
    put(p + 91, uint32_t(s.mod_out), 4);
    p[95] = s.wave_write;
    p[96] = s.env_disabled;
    p[97] = s.halt;
    p[98] = s.master_vol;
    put(p + 99, s.sound_acc, 2);
    p[105] = s.sound_pos;
    p[106] = s.sound_out;
    std::memcpy(p + 107, s.wave, 64);
    return FDS_AUDIO_RECORD_SIZE;
}

void fds_audio_state_dump(FILE* out) {
    const fds_audio& s = S();
    std::fprintf(out, "fds.vol speed=%u gain=%u off=%u inc=%u freq=%03X timer=%u\n", s.vol.speed, s.vol.gain,
                 s.vol.off, s.vol.inc, s.vol_freq, s.vol_timer);
    std::fprintf(out,
                 "fds.mod speed=%u gain=%u off=%u inc=%u freq=%03X timer=%u counter=%d disabled=%u pos=%u "
                 "acc=%04X out=%d\n",
                 s.mod.speed, s.mod.gain, s.mod.off, s.mod.inc, s.mod_freq, s.mod_timer, s.mod_counter,
                 s.mod_disabled, s.mod_pos, s.mod_acc, s.mod_out);
    std::fprintf(out,
                 "fds.sound master_speed=%02X env_disabled=%u halt=%u master_vol=%u wave_write=%u pos=%u "
                 "acc=%04X out=%u\n",
                 s.master_speed, s.env_disabled, s.halt, s.master_vol, s.wave_write, s.sound_pos, s.sound_acc,
                 s.sound_out);
    std::fputs("fds.wave", out);
    for (uint8_t w : s.wave) std::fprintf(out, " %02X", w);
    std::fputs("\nfds.mod_table ", out);
    for (uint8_t m : s.mod_table) std::fprintf(out, "%u", m);
    std::fputs("\n", out);
}
