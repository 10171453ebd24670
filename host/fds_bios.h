// Where a disk program's BIOS is looked for, and whether a file is a disk
// image at all.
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
