// MMC5 sound: two pulse channels like the console APU's but without sweep,
// their length counters and envelopes clocked every 7457 CPU cycles by the
// chip's own divider, and an 8-bit PCM channel written directly or fed by
// CPU reads of $8000-$BFFF, which can raise an IRQ on a zero byte. It is
// mixed on every console type.
#include "cart/sound_batch.h"
#include "cart/sound_boards.h"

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
    hw_cart_sound_change([&] { pcm_byte(value); });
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

double level_of(const mmc5_pulse* pulse, uint8_t pcm_value) {
    const unsigned s = pulse_out(pulse[0]) + pulse_out(pulse[1]);
    return -(s * 0.00992 + pcm_value * 0.004420049150665695);
}

// The part of the record that makes the level, for the batched ways.
struct mmc5_sound {
    struct state {
        mmc5_pulse pulse[2];
        uint16_t divider;
        uint8_t pcm_value;
    };
    static state take() {
        const mmc5_state& m = hw_cart.mmc5;
        return {{m.pulse[0], m.pulse[1]}, m.divider, m.pcm_value};
    }
    static void give(const state& s) {
        mmc5_state& m = hw_cart.mmc5;
        m.pulse[0] = s.pulse[0];
        m.pulse[1] = s.pulse[1];
        m.divider = s.divider;
    }
    static void step(state& s) {
        mmc5_pulse_timer(s.pulse[0]);
        mmc5_pulse_timer(s.pulse[1]);
        if (++s.divider >= 7457) {
            s.divider = 0;
            pulse_quarter(s.pulse[0]);
            pulse_quarter(s.pulse[1]);
        }
    }
    // A pulse timer at t reloads on cycle t + 1 and then every reload + 1
    // cycles; the divider takes its quarter steps where it reaches 7457.
    static void advance(state& s, uint32_t n) {
        for (mmc5_pulse& p : s.pulse) {
            const uint32_t reload = ((((p.reg3 & 7u) << 8) | p.reg2) * 2) + 1;
            p.step = uint8_t((p.step + countdown_advance(p.timer, reload, n)) & 7);
        }
        uint32_t to_quarter = s.divider >= 7456 ? 1 : 7457u - s.divider;
        while (n >= to_quarter) {
            n -= to_quarter;
            s.divider = 0;
            pulse_quarter(s.pulse[0]);
            pulse_quarter(s.pulse[1]);
            to_quarter = 7457;
        }
        s.divider = uint16_t(s.divider + n);
    }
    // A pulse's level changes only where its timer reloads (its sequence
    // steps) while it is heard, and where the divider takes a quarter step.
    static uint32_t steady(const state& s) {
        uint32_t held = s.divider >= 7456 ? 0 : 7456u - s.divider;
        for (const mmc5_pulse& p : s.pulse) {
            const unsigned volume = (p.reg0 & 0x10) ? (p.reg0 & 15u) : p.env_level;
            if (p.length && volume && p.timer < held) held = p.timer;
        }
        return held;
    }
    static double level(const state& s) { return level_of(s.pulse, s.pcm_value); }
};

}  // namespace

const cart_sound_ops mmc5_sound_ops = batched_sound<mmc5_sound>::ops;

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
    hw_cart_sound_change([&] { write_sound(address, value); });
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
    return level_of(hw_cart.mmc5.pulse, hw_cart.mmc5.pcm_value);
}

bool mmc5_pcm_irq() { return hw_cart.mmc5.pcm_irq && (hw_cart.mmc5.pcm_ctrl & 0x80); }
