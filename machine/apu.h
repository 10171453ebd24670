// The 2A03's audio processing unit: frame counter and IRQ, two pulses,
// triangle, noise and the delta-modulation channel. The record also carries the
// OAM/DMC DMA engines and the controller ports, which share the APU's get/put
// cycle on the chip.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "machine/state_field.h"

// Per length-counted channel (pulse 1, pulse 2, triangle, noise).
struct apu_length {
    uint8_t counter;
    uint8_t halt;
    uint8_t reload_pending;
    uint8_t reload_value;
    uint8_t enabled;
};

struct apu_pulse {
    uint16_t period;  // 11 bits
    uint16_t timer;
    uint8_t step;     // duty sequencer 0-7
    uint8_t env_start;
    uint8_t env_divider;
    uint8_t env_decay;
    uint8_t sweep_divider;
    uint8_t sweep_reload;
};

// The first APU_SAVED_BYTES bytes are the save-state image: the layout is a
// file format.
struct apu_state {
    uint8_t put;              // 0 get cycle, 1 put cycle
    uint8_t five_step;        // $4017 bit 7
    uint8_t irq_inhibit;      // $4017 bit 6
    int8_t reset_delay;       // steps until the frame counter restarts, -1 idle
    uint16_t counter;         // frame-counter position in CPU cycles
    uint8_t quarter;          // quarter-frame clock due
    uint8_t half;             // half-frame clock due
    uint8_t frame_irq;        // $4015 bit 6
    uint8_t frame_irq_clear;  // a $4015 read clears the flag at the next put cycle
    uint8_t frame_irq_out;    // frame interrupt output
    apu_length len[4];
    uint8_t reg[16];          // last values written to $4000-$400F
    uint8_t dmc_irq_enable;
    uint8_t dmc_loop;
    uint8_t dmc_irq;          // $4015 bit 7
    uint16_t dmc_rate;        // timer period in CPU cycles
    uint16_t dmc_timer;       // counts CPU cycles down in steps of 2
    uint8_t dmc_level;        // 0-127
    uint8_t pad0;
    uint16_t dmc_sample_addr;
    uint16_t dmc_sample_len;
    uint16_t dmc_bytes;
    uint16_t dmc_addr;
    uint8_t dmc_buffer;
    uint8_t dmc_bits;
    uint8_t dmc_silent;       // the reader is idle
    uint8_t dmc_have_buffer;
    uint8_t dmc_shifter;
    uint8_t dmc_out_silent;
    uint8_t dmc_playing;      // enable as the reader sees it
    uint8_t dmc_enable;       // $4015 bit 4 as written
    uint8_t dmc_enable_delay;
    uint8_t dmc_start_delay;
    uint8_t dmc_dma_cooldown;
    uint8_t implicit_abort;
    uint8_t implicit_abort_armed;
    uint8_t dmc_dma;
    uint8_t dmc_dma_halt;
    uint8_t oam_dma;
    uint8_t oam_dma_first;
    uint8_t oam_dma_halt;
    uint8_t oam_dma_aligned;
    uint8_t oam_dma_page;
    uint8_t oam_dma_index;
    uint8_t oam_dma_value;
    uint8_t strobe;           // $4016 bit 0
    uint8_t strobed;          // the ports were loaded during this strobe
    uint8_t shift[2];
    uint8_t shift_delay[2];
    uint8_t buttons[2];       // bit 7 A, 6 B, 5 Select, 4 Start, 3 Up, 2 Down, 1 Left, 0 Right
    apu_pulse pulse[2];
    uint16_t tri_period;
    uint16_t tri_timer;
    uint8_t tri_step;         // 0-31
    uint8_t tri_linear;
    uint8_t tri_linear_reload;
    uint8_t tri_output;       // 0-15
    uint16_t noise_period;
    uint16_t noise_timer;
    uint16_t noise_lfsr;
    uint8_t noise_env_start;
    uint8_t noise_env_divider;
    uint8_t noise_env_decay;
    uint8_t pad1;             // last saved byte
    // Not saved: how many of the next steps only count (the frame counter
    // between its points, the DMC timer short of expiring or the DMC idle, no
    // controller read shifting, nothing pending, no board's expansion sound
    // being mixed step by step). Every register access, and handing out the record, sets
    // it to 0, so the next step runs in full and works it out again.
    uint16_t quiet_steps;
    // Quiet steps taken but not yet made: apu_sync makes them at once (the
    // two counters, the get/put phase and the DMC timer with an idle DMC's
    // expiries; with sound on also the channels' timers and the mixer) before
    // anything looks at the APU or its sound.
    uint16_t owed_steps;
};

constexpr size_t APU_SAVED_BYTES = 132;
static_assert(sizeof(apu_state) == 136, "apu_state is a file format");
static_assert(offsetof(apu_state, put) == 0x00 && offsetof(apu_state, five_step) == 0x01);
static_assert(offsetof(apu_state, irq_inhibit) == 0x02 && offsetof(apu_state, reset_delay) == 0x03);
static_assert(offsetof(apu_state, counter) == 0x04 && offsetof(apu_state, quarter) == 0x06);
static_assert(offsetof(apu_state, half) == 0x07 && offsetof(apu_state, frame_irq) == 0x08);
static_assert(offsetof(apu_state, frame_irq_clear) == 0x09 && offsetof(apu_state, frame_irq_out) == 0x0A);
static_assert(offsetof(apu_state, len) == 0x0B && sizeof(apu_length) == 5);
static_assert(offsetof(apu_state, reg) == 0x1F && offsetof(apu_state, dmc_irq_enable) == 0x2F);
static_assert(offsetof(apu_state, dmc_loop) == 0x30 && offsetof(apu_state, dmc_irq) == 0x31);
static_assert(offsetof(apu_state, dmc_rate) == 0x32 && offsetof(apu_state, dmc_timer) == 0x34);
static_assert(offsetof(apu_state, dmc_level) == 0x36 && offsetof(apu_state, pad0) == 0x37);
static_assert(offsetof(apu_state, dmc_sample_addr) == 0x38 && offsetof(apu_state, dmc_sample_len) == 0x3A);
static_assert(offsetof(apu_state, dmc_bytes) == 0x3C && offsetof(apu_state, dmc_addr) == 0x3E);
static_assert(offsetof(apu_state, dmc_buffer) == 0x40 && offsetof(apu_state, dmc_bits) == 0x41);
static_assert(offsetof(apu_state, dmc_silent) == 0x42 && offsetof(apu_state, dmc_have_buffer) == 0x43);
static_assert(offsetof(apu_state, dmc_shifter) == 0x44 && offsetof(apu_state, dmc_out_silent) == 0x45);
static_assert(offsetof(apu_state, dmc_playing) == 0x46 && offsetof(apu_state, dmc_enable) == 0x47);
static_assert(offsetof(apu_state, dmc_enable_delay) == 0x48 && offsetof(apu_state, dmc_start_delay) == 0x49);
static_assert(offsetof(apu_state, dmc_dma_cooldown) == 0x4A && offsetof(apu_state, implicit_abort) == 0x4B);
static_assert(offsetof(apu_state, implicit_abort_armed) == 0x4C && offsetof(apu_state, dmc_dma) == 0x4D);
static_assert(offsetof(apu_state, dmc_dma_halt) == 0x4E && offsetof(apu_state, oam_dma) == 0x4F);
static_assert(offsetof(apu_state, oam_dma_first) == 0x50 && offsetof(apu_state, oam_dma_halt) == 0x51);
static_assert(offsetof(apu_state, oam_dma_aligned) == 0x52 && offsetof(apu_state, oam_dma_page) == 0x53);
static_assert(offsetof(apu_state, oam_dma_index) == 0x54 && offsetof(apu_state, oam_dma_value) == 0x55);
static_assert(offsetof(apu_state, strobe) == 0x56 && offsetof(apu_state, strobed) == 0x57);
static_assert(offsetof(apu_state, shift) == 0x58 && offsetof(apu_state, shift_delay) == 0x5A);
static_assert(offsetof(apu_state, buttons) == 0x5C && offsetof(apu_state, pulse) == 0x5E);
static_assert(sizeof(apu_pulse) == 10 && offsetof(apu_pulse, timer) == 2 && offsetof(apu_pulse, step) == 4);
static_assert(offsetof(apu_pulse, env_start) == 5 && offsetof(apu_pulse, env_divider) == 6);
static_assert(offsetof(apu_pulse, env_decay) == 7 && offsetof(apu_pulse, sweep_divider) == 8);
static_assert(offsetof(apu_pulse, sweep_reload) == 9);
static_assert(offsetof(apu_state, tri_period) == 0x72 && offsetof(apu_state, tri_timer) == 0x74);
static_assert(offsetof(apu_state, tri_step) == 0x76 && offsetof(apu_state, tri_linear) == 0x77);
static_assert(offsetof(apu_state, tri_linear_reload) == 0x78 && offsetof(apu_state, tri_output) == 0x79);
static_assert(offsetof(apu_state, noise_period) == 0x7A && offsetof(apu_state, noise_timer) == 0x7C);
static_assert(offsetof(apu_state, noise_lfsr) == 0x7E && offsetof(apu_state, noise_env_start) == 0x80);
static_assert(offsetof(apu_state, noise_env_divider) == 0x81 && offsetof(apu_state, noise_env_decay) == 0x82);
static_assert(offsetof(apu_state, pad1) == 0x83 && offsetof(apu_state, quiet_steps) == APU_SAVED_BYTES);

// The named fields of the saved image, in hash and dump order.
constexpr int APU_FIELD_COUNT = 49;
extern const state_field apu_fields[APU_FIELD_COUNT];

// Published 2A03 tables.
extern const uint8_t length_table[32];
extern const uint16_t noise_period_table[16];
extern const uint16_t noise_period_table_pal[16];
extern const uint16_t dmc_rate_table[16];
extern const uint16_t dmc_rate_table_pal[16];
extern const uint8_t duty[4];

extern apu_state apu;
// Stretches of quiet steps a full step found ahead (each then only counted).
extern uint64_t apu_quiet_stretches;

// Clock and bus entry points.
void apu_power_on();
void apu_cycle();
// Makes the owed quiet steps; every entry point below that reads or changes
// the record does it first.
void apu_sync();
// One APU cycle: a quiet one is only owed.
inline void apu_step() {
    if (apu.quiet_steps) {
        apu.quiet_steps--;
        apu.owed_steps++;
        return;
    }
    apu_cycle();
}
// The get/put phase once the owed quiet steps are made (each one flips it).
inline uint8_t apu_put_after_owed() { return uint8_t(apu.put ^ (apu.owed_steps & 1u)); }
// The APU's interrupt output: the DMC and frame interrupts.
inline bool apu_irq_output() { return apu.dmc_irq || apu.frame_irq_out; }
// Tick 4's interrupt sample: the level of the CPU's IRQ input (the APU's
// output and the board's line); the frame counter's flag then reaches its
// output for the next sample.
inline uint8_t apu_irq_sample(bool board_line) {
    const uint8_t level = (apu_irq_output() || board_line) ? 1 : 0;
    if (apu.frame_irq && !apu.irq_inhibit) apu.frame_irq_out = 1;
    return level;
}
void apu_sample_irq();
// A board's expansion sound was changed from outside its own cycles (a
// register write, a PCM byte), after an apu_sync: the mixer takes its copy of
// the sound again (see hw_cart_sound_batched).
void apu_expansion_changed();
void apu_write(uint16_t address, uint8_t value);
uint8_t apu_read_status();
uint8_t apu_read_controller(int port);

// Controller ports: the host's button byte for a port.
void hw_set_controller(int port, uint8_t value);

// Save states, hashes and dumps.
void* apu_state_ptr(size_t* size);
uint64_t apu_state_hash(uint64_t seed);
void apu_state_dump(FILE* stream);

// Levels of pulse 1, pulse 2, triangle, noise and DMC for the mixer.
void apu_channel_levels(uint8_t out[5]);

// Offered for tools.
struct apu_dmc_debug {
    uint16_t dmc_addr, dmc_bytes, dmc_timer;
    uint8_t dmc_buffer, dmc_have_buffer, dmc_shifter, dmc_bits, dmc_out_silent;
    uint8_t dmc_playing, dmc_enable, dmc_dma;
};
uint16_t apu_noise_lfsr();
void apu_debug_set_dmc_timer(uint16_t value);
void apu_debug_set_noise(uint16_t lfsr, uint16_t timer);
void apu_debug_dmc(apu_dmc_debug* out);
