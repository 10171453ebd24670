// STAND-IN: see hooks_standin.h.
#include "extensions/hooks_standin.h"

uint8_t cyc_hooks_armed;
uint8_t cyc_hook_hit;
int32_t cyc_hook_passed = -1;
bool cyc_hooks_due(uint16_t) { return false; }
void cyc_hooks_fire(uint16_t) {}
void cyc_hooks_frame_end() {}

uint8_t hw_prg_modified;
void cyc_mod_frame_end() {}
