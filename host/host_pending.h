// PENDING: host calls the window makes that are not in the tree yet (input
// scripts, BIOS location, diagnostics). Stand-ins in window/standins_pending.cpp.
#pragma once
#include <cstdint>

// Where a disk program's BIOS may have been named.
struct fds_bios_sources {
    const char* command_line;  // --fds-bios
    const char* settings;      // config.ini [FDS] Bios
    const char* project;       // the generated module's BIOS path
    uint32_t expected_crc32;   // 0: from the BIOS's text file or the default
};

// The file is a disk image and not a cartridge.
bool cyc_fds_image_file(const char* path);
// Replaces the live controller bytes with the pad script's while one is
// replaying (returns 1); 0 leaves the destination untouched.
uint8_t cyc_host_window_replay(uint32_t frame, uint8_t* destination, int length);
// An error line on standard error (and in an open diagnostics log).
void cyc_diagnostics_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
