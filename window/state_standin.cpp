// STAND-IN for the save-state files until they land: every save and load is
// refused with a reason.
#include <cstdio>

#include "extensions/state_pending.h"

bool cyc_state_save_file(const char*, char* error, size_t error_size) {
    if (error && error_size) std::snprintf(error, error_size, "save states are not available");
    return false;
}

bool cyc_state_load_file(const char*, char* error, size_t error_size) {
    if (error && error_size) std::snprintf(error, error_size, "save states are not available");
    return false;
}
