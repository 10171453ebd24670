// PENDING: the run loop's entry points the window calls (stand-ins in
// window/standins_pending.cpp until the run loop lands).
#pragma once
#include <cstdint>

// Runs the machine until the PPU ends the frame.
void cyc_run_frame();
// CPU cycles spent in page functions and RAM views.
extern uint64_t cyc_run_native_cycles;
