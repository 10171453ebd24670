// Names the host uses that belong to parts of the machine and host still to
// land. Each group is defined in a stand-in file (named beside it) that the
// owning code replaces; the owning headers then take over these declarations.
#pragma once
#include <cstddef>
#include <cstdint>

// Console API: RAM fill and save slots.
#include "machine/console.h"

// Run loop (host/pending_standins.cpp).
// Native execution allowed (1) or everything on the interpreter (0).
extern uint8_t cyc_run_native;

// Input scripts (host/script_standin.cpp).
// A disk side name to its index, -1 when invalid.
int parse_side(const char* text);
// One --fds-event value FRAME:ACTION[=SIDE] added to the disk schedule.
bool parse_disk_event_arg(const char* text);
