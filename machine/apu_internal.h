// Shared between the APU's own files (frame counter, channels, controller
// ports, DMA): the per-step pieces each file owns.
#pragma once
#include "machine/apu.h"

// Checks that make a missed catch-up fail loudly: on in builds with
// assertions (Debug, the sanitizer build) or with FERL_CHECKS defined.
#if !defined(NDEBUG) || defined(FERL_CHECKS)
#define FERL_APU_CHECKS 1
#else
#define FERL_APU_CHECKS 0
#endif

// Controller ports, first thing of every step (get: the reload cycle).
void apu_controller_step(bool get);

// Channel synthesis, run only while audio output is on.
void apu_clock_quarter();        // envelopes and the triangle's linear counter
void apu_clock_half();           // the two sweeps
void apu_clock_timers(bool get); // pulse, noise and triangle timers
// `steps` steps of the timers with their mixer steps, the first a get step
// when `get`, for steps between the frame counter's points with no register
// access (nothing but the timers moves); with `expansion` the board's sound
// comes from the mixer's copy of it, one board cycle per step.
void apu_channels_run(uint32_t steps, bool get, bool expansion);
// The noise shift register after n shifts with feedback from bit `tap` (1 or
// 6), as n single shifts leave it.
uint16_t lfsr_advance(uint16_t l, int tap, uint32_t n);
