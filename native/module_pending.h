// PENDING: generated-module constant the window reads (stand-in in
// window/standins_pending.cpp until the module contract lands).
#pragma once
#include <cstdint>

// Expected disk-system BIOS CRC-32 of a disk program; 0 for a cartridge program.
extern const uint32_t cyc_native_fds_bios_crc32;
