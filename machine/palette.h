// The 512 ARGB colours of the 9-bit colour indices (6-bit PPU colour, 3
// emphasis bits red/green/blue), synthesised from the composite signal once.
#pragma once
#include <cstdint>

extern uint32_t hw_palette_argb[512];
// Fills hw_palette_argb; computed once per process (later calls do nothing).
void hw_palette_init();
