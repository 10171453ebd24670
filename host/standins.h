// Names the host uses that belong to parts of the machine and host still to
// land. Each group is defined in a stand-in file (named beside it) that the
// owning code replaces; the owning headers then take over these declarations.
#pragma once
#include <cstddef>
#include <cstdint>

// Console API (host/nvram_standin.cpp).
// CPU RAM fill at power-on: 0 pattern, 1 zeros, 2 $FF.
extern uint32_t cyc_ram_init;
// Save slots: 0 the cartridge's non-volatile memory, 1 the Datach EEPROM.
// Size in bytes (0: none); export and import need exactly that size.
size_t cyc_nvram_size(unsigned slot);
bool cyc_nvram_export(unsigned slot, uint8_t* data, size_t size);
bool cyc_nvram_import(unsigned slot, const uint8_t* data, size_t size);

// Run loop (host/run_native_standin.cpp).
// Native execution allowed (1) or everything on the interpreter (0).
extern uint8_t cyc_run_native;

// Input scripts (host/script_standin.cpp).
// A disk side name to its index, -1 when invalid.
int parse_side(const char* text);
// One --fds-event value FRAME:ACTION[=SIDE] added to the disk schedule.
bool parse_disk_event_arg(const char* text);
