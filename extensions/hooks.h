// Function-hook sites of the generated module and the function-entry
// plug-ins that run at them: the plug-in registry, the check made when a
// session starts, the flags and calls of the run loop, and the counters.
#pragma once
#include <cstdint>

#include "native/run.h"

// ---- function-entry plug-in registry ----------------------------------------

// A plug-in takes the pc and returns non-zero when it handled the call (the
// CPU then returns from the routine as if its RTS had run).
using nes_mod_function_fn = int (*)(uint16_t pc);

struct nes_mod_function_hook {
    const char* name;  // the caller's string: it must outlive the registration
    uint16_t address;
    int32_t enabled;   // 0 or 1; 0 at registration
    nes_mod_function_fn function;
};
constexpr int NES_MOD_FUNCTION_HOOKS_MAX = 128;

bool nes_mod_register_function_entry_plugin(const char* name, uint16_t address, nes_mod_function_fn function);
bool nes_mod_set_function_hook_enabled(const char* name, int enabled);
void nes_mod_disable_all_function_hooks();
int nes_mod_function_hook_enabled(const char* name);
bool nes_mod_function_entry(uint16_t pc);
uint64_t nes_mod_function_hook_hits();
int nes_mod_function_hook_count();
int nes_mod_function_hooks_active();
bool nes_mod_function_hook_at(int index, const char** name, uint16_t* address, int* enabled,
                              nes_mod_function_fn* function);
void nes_mod_function_hooks_set_listener(void (*listener)());

// ---- hook sites ---------------------------------------------------------------

// cyc_hooks_armed, cyc_hook_hit and cyc_hook_passed: the run loop's flags
// (native/run.h), set here.
// cyc_hooks_due(pc): native/run.h, through the call installed here.
void cyc_hooks_fire(uint16_t pc);
void cyc_hooks_frame_end();
// Isolated scopes suspend the sites for their duration.
void cyc_hooks_suspend(bool suspended);

// Checks the registered plug-ins against the declared sites.
bool cyc_hooks_validate();
// Counters {calls, handled, mismatches} of one site; a negative index gives
// the totals, anything that is not a declared site zeros.
void cyc_hooks_stats(int site, uint64_t out[3]);
