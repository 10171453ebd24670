// STAND-IN declarations of what the session layer calls in code still to
// land: hook sites, presentation, diagnostics, console API and
// mod API. Each group moves to its owner's header when the owner lands; the
// do-nothing definitions in session_standins.cpp are weak, so the owner's own
// definitions take their place.
#pragma once
#include <cstdint>

// Hook sites: checks the mod plug-ins against the declared sites.
bool cyc_hooks_validate();

// Presentation: a new frame exists (next generation of the composed canvas).
void cyc_render_frame_done();

// Diagnostics session (never open in this program).
bool cyc_diagnostics_active();
void cyc_diagnostics_frame(uint64_t frame, uint64_t cycles, uint16_t pc);
void cyc_diagnostics_sync();
void cyc_diagnostics_note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Event ring: frame stamp of the machine.
#include "machine/ring.h"

// Console API: CPU cycles since power-on.
uint64_t cyc_cycle_count();

// Mod API: the register record of mod calls and the per-frame report.
struct cyc_cpu_regs {
    uint8_t a, x, y, s, p;
    uint8_t spare;
    uint16_t pc;
};
void cyc_mod_regs(cyc_cpu_regs* out);
void cyc_mod_frame_end();
