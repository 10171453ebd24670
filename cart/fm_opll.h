// A small two-operator FM synthesizer compatible with the YM2413 register
// interface, with the VRC7's built-in instrument set: nine channels (six on
// the VRC7 variant), each a modulator feeding a carrier, with the chip's
// log-sine / exponent output path, 7-bit envelopes in 0.375 dB steps, the
// full and half-rectified sine waveforms, modulator feedback, key scaling,
// tremolo and vibrato. One call makes one sample at the chip's native rate
// (clock / 72). Integer arithmetic only, so it is deterministic.
//
// The instance is one flat record without pointers: copying its bytes with
// memcpy is a complete snapshot.
#pragma once
#include <cstdint>

struct opll_slot {
    uint32_t phase;     // 22-bit phase accumulator (one cycle = 1 << 22)
    int32_t out[2];     // the last two outputs (the modulator's feedback input)
    uint8_t state;      // envelope state (OPLL_EG_*)
    uint8_t env;        // envelope attenuation 0-127 in 0.375 dB steps
    uint8_t pad[2];
};

struct opll_channel {
    uint16_t fnum;  // 9-bit frequency number
    uint8_t block;  // octave 0-7
    uint8_t key;    // key-on bit
    uint8_t sus;    // sustain bit: release at a slow fixed rate
    uint8_t inst;   // instrument 0 (user) to 15
    uint8_t vol;    // carrier attenuation 0-15 in 3 dB steps
    uint8_t pad;
};

struct OPLL {
    uint32_t clock;     // input clock in Hz
    uint32_t rate;      // the output rate asked for
    // Input and output sample steps. This core never resamples: one call
    // is one native sample whatever they hold.
    uint32_t in_step;
    uint32_t out_step;
    uint32_t chip_type;  // 0 YM2413 (nine channels), 1 VRC7 (six)
    uint32_t mask;       // bit c mutes channel c
    uint32_t eg_counter; // global envelope clock, +1 per sample
    uint32_t am_phase;   // tremolo position
    uint32_t am_level;   // tremolo attenuation 0-13 (0.375 dB steps)
    uint32_t pm_phase;   // vibrato position
    uint8_t reg[64];
    uint8_t patch[16][8];  // 0 the user instrument (registers $00-$07), 1-15 built in
    opll_channel ch[9];
    opll_slot slot[18];  // 2c modulator, 2c + 1 carrier
};

enum : uint8_t { OPLL_EG_OFF = 0, OPLL_EG_ATTACK, OPLL_EG_DECAY, OPLL_EG_SUSTAIN, OPLL_EG_RELEASE };

// A new instance for an input clock and output rate, reset; null when it
// cannot be allocated.
OPLL* OPLL_new(uint32_t clock, uint32_t rate);
void OPLL_delete(OPLL* opll);
// 1 selects the VRC7 variant (six channels), 0 the YM2413.
void OPLL_setChipType(OPLL* opll, uint8_t type);
// Clears every register, channel and operator; keeps clock, rate, chip type
// and the instrument set.
void OPLL_reset(OPLL* opll);
// Loads the built-in instrument set. This core carries the VRC7 set (type
// 1), which every type selects.
void OPLL_resetPatch(OPLL* opll, uint8_t type);
// Bit c mutes channel c (bits 9 and up, the rhythm voices, have nothing to
// mute here). Returns the previous mask.
uint32_t OPLL_setMask(OPLL* opll, uint32_t mask);
void OPLL_writeReg(OPLL* opll, uint32_t reg, uint8_t value);
// One sample at the native rate.
int16_t OPLL_calc(OPLL* opll);
