// This build has no save-state files: saving and loading are refused with
// "save states are not supported in this build", and the host's section is
// accepted but never used.
#include "extensions/state_file.h"

#include <cstdio>

namespace {

bool refuse(char* error, size_t error_size) {
    if (error && error_size) std::snprintf(error, error_size, "save states are not supported in this build");
    return false;
}

}  // namespace

void cyc_state_set_host(const cyc_state_host*) {}
bool cyc_state_save_file(const char*, char* error, size_t error_size) { return refuse(error, error_size); }
bool cyc_state_load_file(const char*, char* error, size_t error_size) { return refuse(error, error_size); }
