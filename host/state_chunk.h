// The host's section of a save state (frame, last selected disk side,
// disk-button state), installed right after power-on: a 40-byte chunk,
// little-endian. Byte 33 (the toast was shown) and bytes 34-37 (ms left of
// its window) came later: a chunk written before holds zeros there, which
// read as a toast never shown, and an older reader does not look at them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extensions/state_file.h"

inline constexpr size_t HOST_STATE_CHUNK_SIZE = 40;

extern const cyc_state_host HOST_STATE;
// The frame restored by the last applied section; the headless run continues
// counting from it.
extern int32_t s_loaded_frame;

// Writes the chunk when the buffer holds 40 bytes; returns 40 in every case.
size_t host_state_save(uint8_t* buffer, size_t capacity);
// Checks the chunk; with apply set, a valid one is taken over.
bool host_state_load(const uint8_t* buffer, size_t size, bool apply);

// The disk action's saved fields, and the one place they are read from and
// given back to the host's disk action.
struct host_disk_action_fields {
    int32_t insert_frame;  // frame of a pending delayed insert
    int32_t target;        // swap target side, -1 none
    int32_t last;          // last side, -1 none
    uint8_t waiting;       // waiting for a disk write
    uint8_t shown;         // the toast was shown: a press inside its window swaps
    uint32_t window_left;  // ms left of the toast window
};
void host_disk_action_get(host_disk_action_fields* out);
void host_disk_action_set(const host_disk_action_fields& fields);
