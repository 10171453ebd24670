// Save-state files: the whole machine frozen between two frames, with the
// host's own section and one section per registered save-state hook. A load
// checks every part against the running machine before it changes anything;
// each refusal names its reason and pushes ring event 31.
#pragma once
#include <cstddef>
#include <cstdint>

// The host's own section of a save state: save (buffer, capacity) returns the
// section's byte count (with a null buffer and capacity 0, the size it
// needs); load (data, length, apply) checks, and applies when apply is set.
struct cyc_state_host {
    size_t (*save)(uint8_t* buffer, size_t capacity);
    bool (*load)(const uint8_t* data, size_t length, bool apply);
};

// Installs the host's section (copied by value), or removes it with null.
void cyc_state_set_host(const cyc_state_host* host);

// Builds a save state in memory; on success the caller frees *out with free().
bool cyc_state_save(uint8_t** out, size_t* out_size, char* error, size_t error_size);
// Restores a save state; on any refusal the machine is left as it was.
bool cyc_state_load(const uint8_t* data, size_t size, char* error, size_t error_size);
// Write or read a save-state file; false with the reason in the error buffer.
// A file read is an input of the run (one only the state writer replaces)
// once it has loaded, and not after a failed load.
bool cyc_state_save_file(const char* path, char* error, size_t error_size);
bool cyc_state_load_file(const char* path, char* error, size_t error_size);

// The layout signature of this build: FNV-1a 32 over the sizes of the records
// copied raw and the generated module's RAM-view count.
uint32_t cyc_state_layout_signature();
// The largest state the running machine can write; a file above it is
// refused before it is read.
size_t cyc_state_max_size();
