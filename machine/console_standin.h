// STAND-IN until the console API lands: the two calls of it that native
// execution uses.
#pragma once
#include <cstdint>

// Reads a byte without side effects (no bus latch, snoop, override or trace):
// CPU RAM, the PRG page map, cartridge RAM at $6000-$7FFF; false elsewhere.
bool cyc_debug_peek(uint16_t address, uint8_t* out);
// CPU cycles since power-on.
uint64_t cyc_cycle_count();
