// Function-hook sites of the generated module and the plug-ins that run at
// them: the flags and calls of the run loop, the check made when a session
// starts, and the counters.
#pragma once
#include <cstdint>

extern uint8_t cyc_hooks_armed;   // hook sites validated, not suspended, plug-ins enabled
extern uint8_t cyc_hook_hit;      // stops native runs so the run loop can look for a site
extern int32_t cyc_hook_passed;   // pc at which hooks already ran without moving it; -1 none
bool cyc_hooks_due(uint16_t pc);
void cyc_hooks_fire(uint16_t pc);
void cyc_hooks_frame_end();

// Checks the registered plug-ins against the declared sites.
bool cyc_hooks_validate();
// Counters {calls, handled, mismatches} of one site; a negative index gives
// the totals.
void cyc_hooks_stats(int site, uint64_t out[3]);
