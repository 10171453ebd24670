// Save-state files and the host's section inside them. This build has no
// save-state files: every save and load is refused with a reason, and an
// installed host section is never asked for its bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// The host's own section of a save state: save (buffer, capacity) returns the
// section's byte count; load (data, length, apply) checks, and applies when
// apply is set.
struct cyc_state_host {
    size_t (*save)(uint8_t* buffer, size_t capacity);
    bool (*load)(const uint8_t* data, size_t length, bool apply);
};

// Installs the host's section (copied by value), or removes it with null.
void cyc_state_set_host(const cyc_state_host* host);
// Write or read a save-state file; false with the reason in the error buffer.
bool cyc_state_save_file(const char* path, char* error, size_t error_size);
bool cyc_state_load_file(const char* path, char* error, size_t error_size);
