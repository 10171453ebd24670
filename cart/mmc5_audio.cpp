// MMC5 sound: two pulse channels like the console APU's but without sweep,
// their length counters and envelopes clocked every 7457 CPU cycles by the
// chip's own divider, and an 8-bit PCM channel written directly or fed by
// CPU reads of $8000-$BFFF, which can raise an IRQ on a zero byte. It is
// mixed on every console type.
#include "cart/sound_boards.h"
#include "machine/apu.h"

namespace {

// 8-step duty patterns, bit n = output high at step n.
constexpr uint8_t DUTY[4] = {0x02, 0x06, 0x1E, 0xF9};

// The console APU's length-counter table.
constexpr uint8_t LENGTHS[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                 12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};

void pcm_byte(uint8_t value) {
    mmc5_state& m = hw_cart.mmc5;
    if (value) m.pcm_value = value;
    m.pcm_irq = value == 0;
}

// A PCM byte read in read mode that changes the level: the APU's owed steps
// are mixed at the old one first.
void pcm_byte_read(uint8_t value) {
    if (!value || value == hw_cart.mmc5.pcm_value) {
        pcm_byte(value);
        return;
    }
    apu_sync();
    pcm_byte(value);
    apu_expansion_changed();
}

void pulse_quarter(mmc5_pulse& p) {
    if (p.length && !(p.reg0 & 0x20)) --p.length;
    if (p.env_start) {
        p.env_start = 0;
        p.env_level = 15;
        p.env_divider = p.reg0 & 15;
    } else if (p.env_divider) {
        --p.env_divider;
    } else {
        p.env_divider = p.reg0 & 15;
        if (p.env_level) --p.env_level;
        else if (p.reg0 & 0x20) p.env_level = 15;
    }
}

unsigned pulse_out(const mmc5_pulse& p) {
    if (!p.length || !((DUTY[p.reg0 >> 6] >> p.step) & 1)) return 0;
    return (p.reg0 & 0x10) ? (p.reg0 & 15u) : p.env_level;
}

}  // namespace

uint32_t hw_cart_sound_owed;

namespace {

// The channels' part of the record that makes the level: the board's own, or
// the mixer's copy of it (mmc5_sound_mark).
struct sound_view {
    mmc5_pulse* pulse;
    uint16_t& divider;
    uint8_t& pcm_value;
};

// n cycles of mmc5_audio_step at once: a pulse timer at t reloads on cycle
// t + 1 and then every reload + 1 cycles; the divider takes its quarter
// steps where it reaches 7457.
void advance(sound_view v, uint32_t n) {
    for (int i = 0; i < 2; ++i) {
        mmc5_pulse& p = v.pulse[i];
        if (n <= p.timer) {
            p.timer = uint16_t(p.timer - n);
            continue;
        }
        const uint32_t reload = ((((p.reg3 & 7u) << 8) | p.reg2) * 2) + 1;
        const uint32_t after = n - p.timer - 1;  // cycles after the first reload
        p.step = uint8_t((p.step + 1 + after / (reload + 1)) & 7);
        p.timer = uint16_t(reload - after % (reload + 1));
    }
    uint32_t to_quarter = v.divider >= 7456 ? 1 : 7457u - v.divider;
    while (n >= to_quarter) {
        n -= to_quarter;
        v.divider = 0;
        pulse_quarter(v.pulse[0]);
        pulse_quarter(v.pulse[1]);
        to_quarter = 7457;
    }
    v.divider = uint16_t(v.divider + n);
}

double level_of(const mmc5_pulse* pulse, uint8_t pcm_value) {
    const unsigned s = pulse_out(pulse[0]) + pulse_out(pulse[1]);
    return -(s * 0.00992 + pcm_value * 0.004420049150665695);
}

// The mixer's copy of the sound, taken where the APU last stepped in full
// and advanced with the APU's owed steps (the board's own record runs ahead
// of them).
struct sound_copy {
    mmc5_pulse pulse[2];
    uint16_t divider;
    uint8_t pcm_value;
};
sound_copy copy;

sound_view copy_view() { return {copy.pulse, copy.divider, copy.pcm_value}; }

}  // namespace

void hw_cart_sound_settle() {
    const uint32_t n = hw_cart_sound_owed;
    hw_cart_sound_owed = 0;
    mmc5_state& m = hw_cart.mmc5;
    advance({m.pulse, m.divider, m.pcm_value}, n);
}

void mmc5_sound_mark() {
    hw_cart_sound_sync();
    const mmc5_state& m = hw_cart.mmc5;
    copy.pulse[0] = m.pulse[0];
    copy.pulse[1] = m.pulse[1];
    copy.divider = m.divider;
    copy.pcm_value = m.pcm_value;
}

double mmc5_sound_copy_step() {
    mmc5_pulse_timer(copy.pulse[0]);
    mmc5_pulse_timer(copy.pulse[1]);
    if (++copy.divider >= 7457) {
        copy.divider = 0;
        pulse_quarter(copy.pulse[0]);
        pulse_quarter(copy.pulse[1]);
    }
    return level_of(copy.pulse, copy.pcm_value);
}

// A pulse's level changes only where its timer reloads (its sequence steps)
// while it is heard, and where the divider takes a quarter step.
uint32_t mmc5_sound_copy_steady() {
    uint32_t steady = copy.divider >= 7456 ? 0 : 7456u - copy.divider;
    for (const mmc5_pulse& p : copy.pulse) {
        const unsigned volume = (p.reg0 & 0x10) ? (p.reg0 & 15u) : p.env_level;
        if (p.length && volume && p.timer < steady) steady = p.timer;
    }
    return steady;
}

void mmc5_sound_copy_skip(uint32_t n) { advance(copy_view(), n); }

namespace {

void write_sound(uint16_t address, uint8_t value) {
    mmc5_state& m = hw_cart.mmc5;
    if (address <= 0x5007) {
        mmc5_pulse& p = m.pulse[(address >> 2) & 1];
        switch (address & 3) {
        case 0: p.reg0 = value; break;
        case 2: p.reg2 = value; break;
        case 3:
            p.reg3 = value;
            if ((m.enables >> ((address >> 2) & 1)) & 1) p.length = LENGTHS[value >> 3];
            p.step = 0;
            p.env_start = 1;
            break;
        default: break;  // no sweep
        }
        return;
    }
    switch (address) {
    case 0x5010: m.pcm_ctrl = value; break;
    case 0x5011:
        if (!(m.pcm_ctrl & 1)) pcm_byte(value);
        break;
    case 0x5015:
        m.enables = value & 3;
        if (!(value & 1)) m.pulse[0].length = 0;
        if (!(value & 2)) m.pulse[1].length = 0;
        break;
    default: break;
    }
}

}  // namespace

void mmc5_audio_write(uint16_t address, uint8_t value) {
    // The APU's owed steps are mixed with the sound as it was, and the
    // mixer's copy taken again after the change.
    apu_sync();
    hw_cart_sound_sync();
    write_sound(address, value);
    apu_expansion_changed();
}

uint8_t mmc5_audio_read(uint16_t address) {
    hw_cart_sound_sync();
    mmc5_state& m = hw_cart.mmc5;
    if (address == 0x5010) {
        const uint8_t v = (m.pcm_irq && (m.pcm_ctrl & 0x80)) ? 0x81 : 0x01;
        m.pcm_irq = 0;
        return v;
    }
    return uint8_t((m.pulse[0].length ? 1 : 0) | (m.pulse[1].length ? 2 : 0));  // $5015
}

void mmc5_audio_snoop(uint16_t address, uint8_t value) {
    if ((hw_cart.mmc5.pcm_ctrl & 1) && address >= 0x8000 && address <= 0xBFFF) pcm_byte_read(value);
}

void mmc5_audio_quarter() {
    for (mmc5_pulse& p : hw_cart.mmc5.pulse) pulse_quarter(p);
}


double mmc5_audio_level() {
    hw_cart_sound_sync();
    return level_of(hw_cart.mmc5.pulse, hw_cart.mmc5.pcm_value);
}

bool mmc5_pcm_irq() { return hw_cart.mmc5.pcm_irq && (hw_cart.mmc5.pcm_ctrl & 0x80); }
