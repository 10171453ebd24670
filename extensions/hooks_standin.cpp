// STAND-IN: see hooks_standin.h. Weak, do-nothing definitions.
#include "extensions/hooks_standin.h"

#define STANDIN __attribute__((weak))

// Being weak, these definitions give way when the program also links ordinary ones of the same
// names.
STANDIN uint8_t cyc_hooks_armed;
STANDIN uint8_t cyc_hook_hit;
STANDIN int32_t cyc_hook_passed = -1;
STANDIN bool cyc_hooks_due(uint16_t) { return false; }
STANDIN void cyc_hooks_fire(uint16_t) {}
STANDIN void cyc_hooks_frame_end() {}
