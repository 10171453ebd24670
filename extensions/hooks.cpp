// This build registers no hook plug-ins: the sites a module declares are
// never armed, no site is ever due, validation always passes and every
// counter stays zero.
#include "extensions/hooks.h"

uint8_t cyc_hooks_armed;
uint8_t cyc_hook_hit;
int32_t cyc_hook_passed = -1;
bool cyc_hooks_due(uint16_t) { return false; }
void cyc_hooks_fire(uint16_t) {}
void cyc_hooks_frame_end() {}

bool cyc_hooks_validate() { return true; }
void cyc_hooks_stats(int, uint64_t out[3]) { out[0] = out[1] = out[2] = 0; }
