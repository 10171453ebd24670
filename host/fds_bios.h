// Where a disk program's BIOS is looked for, how a candidate is checked,
// and whether a file is a disk image at all.
#pragma once
#include <cstddef>
#include <cstdint>

// Where a disk program's BIOS may have been named.
struct fds_bios_sources {
    const char* command_line;  // --fds-bios
    const char* settings;      // config.ini [FDS] Bios
    const char* project;       // the generated module's BIOS path
    uint32_t expected_crc32;   // 0: from the BIOS's text file or the default
};

// A BIOS candidate's verdict.
struct fds_bios_result {
    int32_t status;  // 0 OK, 1 nothing readable, 2 not the BIOS
    char path[1024];
    const char* source;  // where the file was named; null when none
    uint64_t size;
    uint32_t crc32;
    uint32_t expected_crc32;
    uint32_t expected_size;
    uint8_t* data;  // the 8192 bytes when OK and kept; the caller frees them
    char message[160];
    char reason[160];  // why the file could not be read (status 1), the system's text or its kind; with
                       // status 2, set only for a file too large to be read ("is larger than N bytes ...")
};

// The expected CRC-32 (and size through expected_size): a nonzero given CRC,
// else the BIOS's ".toml" text file beside it, else the common BIOS's.
// The text file beside a BIOS: its path with the extension replaced by ".toml".
void cyc_fds_bios_toml_path(const char* path, char* out, size_t size);
uint32_t cyc_fds_bios_expected(const char* path, uint32_t expected_crc32, uint32_t* expected_size);
// Checks one file; the result is overwritten whole (any kept data must have
// been taken by the caller).
int cyc_fds_bios_check(const char* path, uint32_t expected_crc32, bool keep, fds_bios_result* result);
// Tries the places the BIOS may have been named, in order.
int cyc_fds_bios_locate(const fds_bios_sources* sources, bool keep, fds_bios_result* result);

// The largest ".toml" text file beside a BIOS that is read (a few lines).
constexpr uint64_t FDS_BIOS_TOML_MAX_BYTES = 65536;

// The file is a disk image and not a cartridge.
bool cyc_fds_image_file(const char* path);
