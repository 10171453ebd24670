// ROM read overrides of the mod API: consulted by the bus on every CPU read
// of $8000-$FFFF and on generated-code ROM reads.
#pragma once
#include <cstdint>

#include "machine/rom_read_hook.h"

constexpr int CYC_MOD_ROM_OVERRIDE_MAX = 64;

int cyc_mod_rom_read_override_count();
bool cyc_mod_set_rom_read_override(uint16_t address, uint8_t value);
void cyc_mod_clear_rom_read_overrides();
