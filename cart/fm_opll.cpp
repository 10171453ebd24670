// Two-operator FM synthesis with the YM2413 register layout.
//
// Signal path of one operator: the phase (22 bits per cycle) picks one of
// 1024 points of a sine period; a quarter-wave table gives -log2 of the sine
// in 1/256 steps, the attenuation (envelope, level, key scaling, tremolo) is
// added in the same log domain (0.375 dB = 16 steps), and an exponent table
// turns the sum back into a 12-bit magnitude. The modulator's output shifts
// the carrier's phase; the modulator can feed its own last two outputs back.
#include "cart/fm_opll.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The VRC7's 15 built-in instruments, in register $00-$07 layout.
constexpr uint8_t VRC7_PATCHES[15][8] = {
    {0x03, 0x21, 0x05, 0x06, 0xE8, 0x81, 0x42, 0x27},
    {0x13, 0x41, 0x14, 0x0D, 0xD8, 0xF6, 0x23, 0x12},
    {0x11, 0x11, 0x08, 0x08, 0xFA, 0xB2, 0x20, 0x12},
    {0x31, 0x61, 0x0C, 0x07, 0xA8, 0x64, 0x61, 0x27},
    {0x32, 0x21, 0x1E, 0x06, 0xE1, 0x76, 0x01, 0x28},
    {0x02, 0x01, 0x06, 0x00, 0xA3, 0xE2, 0xF4, 0xF4},
    {0x21, 0x61, 0x1D, 0x07, 0x82, 0x81, 0x11, 0x07},
    {0x23, 0x21, 0x22, 0x17, 0xA2, 0x72, 0x01, 0x17},
    {0x35, 0x11, 0x25, 0x00, 0x40, 0x73, 0x72, 0x01},
    {0xB5, 0x01, 0x0F, 0x0F, 0xA8, 0xA5, 0x51, 0x02},
    {0x17, 0xC1, 0x24, 0x07, 0xF8, 0xF8, 0x22, 0x12},
    {0x71, 0x23, 0x11, 0x06, 0x65, 0x74, 0x18, 0x16},
    {0x01, 0x02, 0xD3, 0x05, 0xC9, 0x95, 0x03, 0x02},
    {0x61, 0x63, 0x0C, 0x00, 0x94, 0xC0, 0x33, 0xF6},
    {0x21, 0x72, 0x0D, 0x00, 0xC1, 0xD5, 0x56, 0x06},
};

// Frequency multiplier × 2 by the 4-bit MULT field (x1/2, x1, ... x15).
constexpr uint32_t MUL2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Vibrato: eight steps of fnum / 64 × these / 8 (about ±14 cents).
constexpr int32_t VIBRATO[8] = {0, 2, 4, 2, 0, -2, -4, -2};

// Key-scale attenuation at 6 dB per octave by the top 4 fnum bits, for
// block 7, in 0.375 dB steps; each lower block takes 6 dB (16 steps) off.
constexpr int32_t KSL_BASE[16] = {0, 48, 64, 74, 80, 86, 90, 94, 96, 100, 102, 104, 106, 108, 110, 112};

// Envelope increments for the four fine rates within an octave of rates.
constexpr uint8_t EG_INC[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1},
    {0, 1, 0, 1, 1, 1, 0, 1},
    {0, 1, 1, 1, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1},
};

constexpr uint32_t EG_MAX = 127;
constexpr uint32_t AM_PERIOD = 26 * 512;  // tremolo: 26 steps, about 3.7 Hz
constexpr uint32_t PM_PERIOD = 8 * 1024;  // vibrato: 8 steps, about 6.1 Hz

struct wave_tables {
    uint16_t logsin[256];  // -log2(sin) of a quarter period in 1/256 steps
    uint16_t exp[256];     // 4095 × 2^(-i/256)
    wave_tables() {
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < 256; ++i) {
            const double s = std::sin((i + 0.5) * pi / 2.0 / 256.0);
            logsin[i] = uint16_t(std::lround(-std::log2(s) * 256.0));
            exp[i] = uint16_t(std::lround(4095.0 * std::pow(2.0, -i / 256.0)));
        }
    }
};

const wave_tables TABLES;

// Operator output for a 10-bit phase index and a total attenuation in
// 0.375 dB steps; `half` selects the half-rectified sine.
int32_t operator_out(uint32_t index, bool half, uint32_t attenuation) {
    const wave_tables& t = TABLES;
    index &= 1023;
    const bool negative = index & 512;
    if (half && negative) return 0;
    uint32_t q = index & 255;
    if (index & 256) q = 255 - q;
    const uint32_t a = t.logsin[q] + attenuation * 16;
    if ((a >> 8) >= 13) return 0;
    const int32_t mag = t.exp[a & 255] >> (a >> 8);
    return negative ? -mag : mag;
}

// The parameters of one operator taken from the instrument bytes.
struct op_params {
    uint8_t am, vib, sustained, ksr, mul, ksl, half, ar, dr, sl, rr;
};

op_params params_of(const uint8_t* p, bool carrier) {
    op_params o;
    const uint8_t flags = p[carrier ? 1 : 0];
    o.am = (flags >> 7) & 1;
    o.vib = (flags >> 6) & 1;
    o.sustained = (flags >> 5) & 1;
    o.ksr = (flags >> 4) & 1;
    o.mul = flags & 15;
    o.ksl = uint8_t((carrier ? p[3] : p[2]) >> 6);
    o.half = carrier ? (p[3] >> 4) & 1 : (p[3] >> 3) & 1;
    const uint8_t adr = p[carrier ? 5 : 4];
    o.ar = adr >> 4;
    o.dr = adr & 15;
    const uint8_t slr = p[carrier ? 7 : 6];
    o.sl = slr >> 4;
    o.rr = slr & 15;
    return o;
}

uint32_t ksl_attenuation(const opll_channel& c, uint8_t ksl) {
    if (ksl == 0) return 0;
    int32_t v = KSL_BASE[c.fnum >> 5] - 16 * (7 - int32_t(c.block));
    if (v <= 0) return 0;
    return uint32_t(v) >> (3 - ksl);  // 1.5, 3 or 6 dB per octave
}

// One envelope step of an operator.
void envelope_step(OPLL& o, opll_slot& s, const opll_channel& c, const op_params& p) {
    uint32_t rate4;
    switch (s.state) {
    case OPLL_EG_ATTACK: rate4 = p.ar; break;
    case OPLL_EG_DECAY: rate4 = p.dr; break;
    case OPLL_EG_SUSTAIN: rate4 = p.sustained ? 0 : p.rr; break;  // percussive tones keep falling
    case OPLL_EG_RELEASE: rate4 = c.sus ? 5 : p.sustained ? p.rr : 7; break;
    default: return;
    }
    if (rate4 == 0) return;
    const uint32_t key_rate = ((uint32_t(c.block) << 1) | (c.fnum >> 8)) >> (p.ksr ? 0 : 2);
    uint32_t r = rate4 * 4 + key_rate;
    if (r > 63) r = 63;

    uint32_t inc;
    if (r < 52) {
        const uint32_t shift = 13 - (r >> 2);
        if (o.eg_counter & ((1u << shift) - 1)) return;
        inc = EG_INC[r & 3][(o.eg_counter >> shift) & 7];
    } else {
        inc = (1u + EG_INC[r & 3][o.eg_counter & 7]) << ((r >> 2) - 13);
    }
    if (inc == 0) return;

    if (s.state == OPLL_EG_ATTACK) {
        if (r >= 60) {
            s.env = 0;
        } else {
            const uint32_t d = (uint32_t(s.env) * inc) >> 3;
            const uint32_t step = d ? d : 1;
            s.env = uint8_t(s.env > step ? s.env - step : 0);
        }
        if (s.env == 0) s.state = OPLL_EG_DECAY;
        return;
    }
    uint32_t env = s.env + inc;
    if (env >= EG_MAX) {
        env = EG_MAX;
        s.state = OPLL_EG_OFF;
    }
    s.env = uint8_t(env);
    if (s.state == OPLL_EG_DECAY && env >= uint32_t(p.sl) * 8) s.state = OPLL_EG_SUSTAIN;
}

// The decay into sustain also has to happen at once for a sustain level of
// 0 (no decay at all).
void settle_decay(opll_slot& s, const op_params& p) {
    if (s.state == OPLL_EG_DECAY && s.env >= uint32_t(p.sl) * 8) s.state = OPLL_EG_SUSTAIN;
}

uint32_t phase_step(const OPLL& o, const opll_channel& c, const op_params& p) {
    int32_t f8 = int32_t(c.fnum) * 8;
    if (p.vib) f8 += int32_t(c.fnum >> 6) * VIBRATO[(o.pm_phase >> 10) & 7];
    return ((uint32_t(f8) << c.block) * MUL2[p.mul]) >> 1;
}

void key_on(opll_slot& s) {
    s.state = OPLL_EG_ATTACK;
    s.phase = 0;
}

void key_off(opll_slot& s) {
    if (s.state != OPLL_EG_OFF) s.state = OPLL_EG_RELEASE;
}

int32_t channel_sample(OPLL& o, unsigned n) {
    opll_channel& c = o.ch[n];
    opll_slot& m = o.slot[2 * n];
    opll_slot& k = o.slot[2 * n + 1];
    const uint8_t* patch = o.patch[c.inst & 15];
    const op_params mp = params_of(patch, false);
    const op_params cp = params_of(patch, true);

    envelope_step(o, m, c, mp);
    envelope_step(o, k, c, cp);
    settle_decay(m, mp);
    settle_decay(k, cp);

    // Modulator with feedback.
    int32_t mod = 0;
    if (m.state != OPLL_EG_OFF && m.env < EG_MAX) {
        const uint32_t fb = patch[3] & 7;
        const int32_t feedback = fb ? (m.out[0] + m.out[1]) >> (9 - fb) : 0;
        uint32_t att = m.env + (patch[2] & 0x3Fu) * 2 + ksl_attenuation(c, mp.ksl) + (mp.am ? o.am_level : 0);
        if (att > EG_MAX) att = EG_MAX;
        mod = operator_out((m.phase >> 12) + uint32_t(feedback), mp.half, att);
    }
    m.out[1] = m.out[0];
    m.out[0] = mod;
    m.phase = (m.phase + phase_step(o, c, mp)) & 0x3FFFFF;

    // Carrier, phase-shifted by the modulator.
    int32_t out = 0;
    if (k.state != OPLL_EG_OFF && k.env < EG_MAX) {
        uint32_t att = k.env + uint32_t(c.vol) * 8 + ksl_attenuation(c, cp.ksl) + (cp.am ? o.am_level : 0);
        if (att > EG_MAX) att = EG_MAX;
        out = operator_out((k.phase >> 12) + uint32_t(mod >> 1), cp.half, att);
    }
    k.out[1] = k.out[0];
    k.out[0] = out;
    k.phase = (k.phase + phase_step(o, c, cp)) & 0x3FFFFF;
    return out;
}

}  // namespace

OPLL* OPLL_new(uint32_t clock, uint32_t rate) {
    OPLL* o = static_cast<OPLL*>(std::calloc(1, sizeof(OPLL)));
    if (!o) return nullptr;
    o->clock = clock;
    o->rate = rate;
    o->in_step = clock / 72;
    o->out_step = rate;
    OPLL_resetPatch(o, 1);
    OPLL_reset(o);
    return o;
}

void OPLL_delete(OPLL* opll) { std::free(opll); }

void OPLL_setChipType(OPLL* opll, uint8_t type) { opll->chip_type = type; }

void OPLL_reset(OPLL* opll) {
    OPLL& o = *opll;
    std::memset(o.reg, 0, sizeof(o.reg));
    std::memset(o.patch[0], 0, sizeof(o.patch[0]));
    std::memset(o.ch, 0, sizeof(o.ch));
    std::memset(o.slot, 0, sizeof(o.slot));
    for (opll_slot& s : o.slot) {
        s.env = EG_MAX;
        s.state = OPLL_EG_OFF;
    }
    o.eg_counter = 0;
    o.am_phase = o.am_level = 0;
    o.pm_phase = 0;
}

void OPLL_resetPatch(OPLL* opll, uint8_t) {
    for (int i = 0; i < 15; ++i) std::memcpy(opll->patch[i + 1], VRC7_PATCHES[i], 8);
}

uint32_t OPLL_setMask(OPLL* opll, uint32_t mask) {
    const uint32_t old = opll->mask;
    opll->mask = mask;
    return old;
}

void OPLL_writeReg(OPLL* opll, uint32_t reg, uint8_t value) {
    OPLL& o = *opll;
    reg &= 0xFF;
    if (reg >= 0x40) return;
    o.reg[reg] = value;
    if (reg < 8) {
        o.patch[0][reg] = value;
        return;
    }
    const uint32_t n = reg & 0x0F;
    if (reg < 0x10 || n > 8) return;
    opll_channel& c = o.ch[n];
    switch (reg & 0xF0) {
    case 0x10: c.fnum = uint16_t((c.fnum & 0x100) | value); break;
    case 0x20: {
        c.fnum = uint16_t((c.fnum & 0xFF) | ((value & 1u) << 8));
        c.block = (value >> 1) & 7;
        c.sus = (value >> 5) & 1;
        const uint8_t key = (value >> 4) & 1;
        if (key && !c.key) {
            key_on(o.slot[2 * n]);
            key_on(o.slot[2 * n + 1]);
        } else if (!key && c.key) {
            key_off(o.slot[2 * n]);
            key_off(o.slot[2 * n + 1]);
        }
        c.key = key;
        break;
    }
    case 0x30:
        c.inst = value >> 4;
        c.vol = value & 15;
        break;
    default: break;
    }
}

int16_t OPLL_calc(OPLL* opll) {
    OPLL& o = *opll;
    const unsigned channels = o.chip_type == 1 ? 6 : 9;
    int32_t sum = 0;
    for (unsigned n = 0; n < channels; ++n) {
        const int32_t v = channel_sample(o, n);
        if (!((o.mask >> n) & 1)) sum += v;
    }
    o.eg_counter++;
    o.am_phase = (o.am_phase + 1) % AM_PERIOD;
    const uint32_t step = o.am_phase >> 9;
    o.am_level = step <= 13 ? step : 26 - step;
    o.pm_phase = (o.pm_phase + 1) % PM_PERIOD;
    if (sum > 32767) sum = 32767;
    if (sum < -32768) sum = -32768;
    return int16_t(sum);
}
