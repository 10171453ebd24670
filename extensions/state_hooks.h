// Save-state hooks: extensions that keep state outside the machine records
// register one here, and every save-state file then carries one "MOD "
// section per hook. Entries live for the process and are never removed;
// registering an id again replaces its save and load functions.
#pragma once
#include <cstdint>

// Writes the hook's state into buffer; a count above capacity means it does
// not fit.
typedef uint32_t (*nes_mod_savestate_save_fn)(uint8_t* buffer, uint32_t capacity);
// Takes over a saved state (data null and length 0 when the file has no
// section for this id); 0 refuses it.
typedef int (*nes_mod_savestate_load_fn)(const uint8_t* data, uint32_t length);
// Non-zero when load would accept the same arguments.
typedef int (*nes_mod_savestate_validate_fn)(const uint8_t* data, uint32_t length);

struct nes_mod_savestate_hook {
    char id[64];
    nes_mod_savestate_save_fn save;
    nes_mod_savestate_load_fn load;
    nes_mod_savestate_validate_fn validate;
};

inline constexpr int NES_MOD_SAVESTATE_HOOKS_MAX = 32;

// 1 on success. Refused (0): a null or empty id, one of 64 characters or
// more, a null function, or a 33rd distinct id.
int nes_mod_register_savestate_hook(const char* id, nes_mod_savestate_save_fn save,
                                    nes_mod_savestate_load_fn load);
// Adds a validator to an existing entry; 0 when there is none with this id.
int nes_mod_register_savestate_validator(const char* id, nes_mod_savestate_validate_fn validator);
int nes_mod_savestate_hook_count();
// By index in registration order; null outside 0..count-1.
const char* nes_mod_savestate_hook_id_at(int index);
nes_mod_savestate_save_fn nes_mod_savestate_hook_get_at(int index);
nes_mod_savestate_validate_fn nes_mod_savestate_hook_validate_at(int index);
// The load function of the first entry with this id, or null.
nes_mod_savestate_load_fn nes_mod_savestate_hook_find_set(const char* id);
