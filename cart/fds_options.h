// The disk options chosen by the host before a disk image is loaded. The
// record is copied byte for byte into the disk media and into save states, so
// its layout is a file format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct cyc_fds_options {
    int32_t profile;        // 0 "mesen", 1 "mesen2", 2 "hardware"
    int32_t crc_mode;       // 0 "computed" (real CRC-16), 1 "mesen" (bytes 'M' 'b')
    int32_t write_at;       // 0 "head", 1 "mesen" (two bytes behind the head)
    uint8_t crc_check;      // report bad block CRCs under every profile
    uint8_t write_protect;  // the drive never changes a stream
    uint8_t qd;             // QD layout: 65536-byte sides with stored CRCs
    uint8_t spare;          // zero
    int32_t boot_side;      // side in the drive at load; -1 leaves it empty
};
static_assert(sizeof(cyc_fds_options) == 20);
static_assert(offsetof(cyc_fds_options, profile) == 0);
static_assert(offsetof(cyc_fds_options, crc_mode) == 4);
static_assert(offsetof(cyc_fds_options, write_at) == 8);
static_assert(offsetof(cyc_fds_options, crc_check) == 12);
static_assert(offsetof(cyc_fds_options, write_protect) == 13);
static_assert(offsetof(cyc_fds_options, qd) == 14);
static_assert(offsetof(cyc_fds_options, spare) == 15);
static_assert(offsetof(cyc_fds_options, boot_side) == 16);

// Every field zero: profile "mesen", computed CRC, write at the head, no CRC
// check, writable, not QD, boot side 0.
inline void cyc_fds_default_options(cyc_fds_options* options) { memset(options, 0, sizeof *options); }
