// The save-state hook table: a fixed table of string ids in registration order.
#include "extensions/state_hooks.h"

#include <cstring>

namespace {

// Hooks fill the array from index 0 and s_count marks the used part, so registration, lookup by id
// and access by index work on the same prefix. An entry never moves, so its index holds for the
// process. A validator can be attached only after its hook is registered.
nes_mod_savestate_hook s_hooks[NES_MOD_SAVESTATE_HOOKS_MAX];
int32_t s_count = 0;

nes_mod_savestate_hook* find(const char* id) {
    if (!id) return nullptr;
    for (int32_t i = 0; i < s_count; ++i)
        if (strcmp(s_hooks[i].id, id) == 0) return &s_hooks[i];
    return nullptr;
}

bool in_range(int index) { return index >= 0 && index < s_count; }

}  // namespace

int nes_mod_register_savestate_hook(const char* id, nes_mod_savestate_save_fn save,
                                    nes_mod_savestate_load_fn load) {
    if (!id || !save || !load) return 0;
    // strnlen stops at the field size, so an id with no terminator in its first 64 bytes is
    // refused; 63 characters still leave room for the zero.
    size_t length = strnlen(id, sizeof s_hooks[0].id);
    if (length == 0 || length >= sizeof s_hooks[0].id) return 0;
    // A known id is updated in place: it keeps its index and validator, and this works even when
    // the table is full.
    if (nes_mod_savestate_hook* hook = find(id)) {
        hook->save = save;
        hook->load = load;
        return 1;
    }
    if (s_count >= NES_MOD_SAVESTATE_HOOKS_MAX) return 0;
    nes_mod_savestate_hook& hook = s_hooks[s_count++];
    memcpy(hook.id, id, length);
    hook.id[length] = 0;
    hook.save = save;
    hook.load = load;
    hook.validate = nullptr;
    return 1;
}

int nes_mod_register_savestate_validator(const char* id, nes_mod_savestate_validate_fn validator) {
    nes_mod_savestate_hook* hook = validator ? find(id) : nullptr;
    if (!hook) return 0;
    hook->validate = validator;
    return 1;
}

int nes_mod_savestate_hook_count() { return s_count; }

const char* nes_mod_savestate_hook_id_at(int index) { return in_range(index) ? s_hooks[index].id : nullptr; }

nes_mod_savestate_save_fn nes_mod_savestate_hook_get_at(int index) {
    return in_range(index) ? s_hooks[index].save : nullptr;
}

nes_mod_savestate_validate_fn nes_mod_savestate_hook_validate_at(int index) {
    return in_range(index) ? s_hooks[index].validate : nullptr;
}

nes_mod_savestate_load_fn nes_mod_savestate_hook_find_set(const char* id) {
    nes_mod_savestate_hook* hook = find(id);
    return hook ? hook->load : nullptr;
}
