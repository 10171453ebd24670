// PENDING: save-state file entry points (stand-ins in window/state_standin.cpp
// until save states land).
#pragma once
#include <cstddef>

bool cyc_state_save_file(const char* path, char* error, size_t error_size);
bool cyc_state_load_file(const char* path, char* error, size_t error_size);
