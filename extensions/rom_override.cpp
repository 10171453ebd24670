/*
 * Keeps replacement bytes for CPU addresses from $8000 up in a fixed table, at most one entry per
 * address, and publishes its count and pointer to the ROM read hook.
 */
#include "extensions/rom_override.h"

static cyc_rom_override s_overrides[CYC_MOD_ROM_OVERRIDE_MAX];
static int s_override_count;

int cyc_mod_rom_read_override_count() { return s_override_count; }

bool cyc_mod_set_rom_read_override(uint16_t address, uint8_t value) {
    if (address < 0x8000) return false;
    // Rewriting an existing entry needs no free slot, so it succeeds even with all 64 in use.
    for (int i = 0; i < s_override_count; ++i) {
        if (s_overrides[i].address == address) {
            s_overrides[i].value = value;
            return true;
        }
    }
    if (s_override_count >= CYC_MOD_ROM_OVERRIDE_MAX) return false;
    s_overrides[s_override_count++] = {address, value};
    cyc_mod_rom_read_override_n = s_override_count;
    cyc_mod_rom_read_overrides = s_overrides;
    return true;
}

void cyc_mod_clear_rom_read_overrides() {
    s_override_count = 0;
    cyc_mod_rom_read_override_n = 0;
    cyc_mod_rom_read_overrides = nullptr;
}
