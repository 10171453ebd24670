// Shared between the APU's own files (frame counter, channels, controller
// ports, DMA): the per-step pieces each file owns.
#pragma once
#include "machine/apu.h"

// Controller ports, first thing of every step (get: the reload cycle).
void apu_controller_step(bool get);

// Channel synthesis, run only while audio output is on.
void apu_clock_quarter();        // envelopes and the triangle's linear counter
void apu_clock_half();           // the two sweeps
void apu_clock_timers(bool get); // pulse, noise and triangle timers
