// The audio output stage: the 2A03's nonlinear mixer, box-filter resampling to
// the host's rate, the NES or Famicom analogue filter chain, scaling and the
// ring of signed 16-bit samples the host drains once per frame.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t AUDIO_RING_SIZE = 32768;

// Output on at `rate` Hz when `on` and rate > 0; returns whether it is on.
bool apu_audio_enable(bool on, int rate);
bool apu_audio_on();
// Copies at most n unread samples, oldest first; returns the count.
int apu_audio_read(int16_t* buffer, int n);
// Console type of the filter chain: 0 automatic (by board), 1 NES, 2 Famicom.
void apu_set_console(int type);
int apu_console();
// One mixer step: called once per APU step while output is on.
void apu_audio_mix();
// `steps` mixer steps in a row at the same channel levels (pulse 1, pulse 2,
// triangle, noise, DMC) and expansion sound level, exactly as that many
// apu_audio_mix calls.
void apu_audio_mix_steps(const uint8_t levels[5], double cart_level, uint32_t steps);
// Runs at `levels` but for the noise, whose level run i holds for steps[i]
// steps (no expansion sound): exactly as apu_audio_mix_steps run by run.
void apu_audio_mix_noise_runs(const uint8_t levels[5], const uint8_t* noise, const uint32_t* steps, uint32_t runs);
// Pushes one value through the filters into the ring as a resampled mixer value.
void apu_debug_emit(double value);
// When set, sees each resampled mixer value as it enters the filters.
extern void (*apu_debug_mix_tap)(double value);
// Adds 1.0 to v step by step, each add rounded on its own, up to the first
// step that brings v to `limit` or above (at least one step); returns the
// steps and leaves v at that value. The output stage's phase arithmetic.
uint32_t apu_audio_steps_to_reach(double& v, double limit);

// Mixer tables (built when output is turned on).
extern float pulse_table[31];
extern float tnd_table[203];

// The console API's read of the ring.
int cyc_audio_read(int16_t* buffer, int n);
