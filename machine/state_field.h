// One named field of a device record: the rows of the field tables that drive
// the device state hashes and the hardware text dumps.
#pragma once
#include <cstdint>

struct state_field {
    const char* name;  // zero-terminated
    uint64_t offset;   // byte offset in the record
    uint64_t size;     // bytes (0 counts as 1)
};
