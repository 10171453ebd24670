// The ROM read override hook: the bus consults it on every CPU read of
// $8000-$FFFF and on generated-code ROM reads. The machine only holds the
// table pointer; the mod API (extensions/rom_override.h) fills it.
#pragma once
#include <cstdint>

struct cyc_rom_override {
    uint16_t address;
    uint8_t value;
};

// Points at the table while overrides are in force, null otherwise.
extern const cyc_rom_override* cyc_mod_rom_read_overrides;
// The number of entries of the table in force.
extern int cyc_mod_rom_read_override_n;
