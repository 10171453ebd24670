// STAND-IN until the hook-site layer lands: only the flags and calls the run
// loop uses, with the behaviour of a module that declares no hook site.
#pragma once
#include <cstdint>

extern uint8_t cyc_hooks_armed;   // hook sites validated, not suspended, plug-ins enabled
extern uint8_t cyc_hook_hit;      // stops native runs so the run loop can look for a site
extern int32_t cyc_hook_passed;   // pc at which hooks already ran without moving it; -1 none
bool cyc_hooks_due(uint16_t pc);
void cyc_hooks_fire(uint16_t pc);
void cyc_hooks_frame_end();
