// The mod API as the session layer, the run loop and the hosts use it: the
// register record of mod calls, the per-frame report and the counters.
#pragma once
#include <cstdint>

struct cyc_cpu_regs {
    uint8_t a, x, y, s, p;
    uint8_t spare;
    uint16_t pc;
};
// The CPU's registers now, with P packed as the stack image (bit 5 set).
void cyc_mod_regs(cyc_cpu_regs* out);
// Reports and clears the isolated calls made since the last report.
void cyc_mod_frame_end();
// Counters {scopes, calls, failures, cycles}.
void cyc_mod_stats(uint64_t out[4]);
