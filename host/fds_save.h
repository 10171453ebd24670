// The host's disk saves: the "CXFDSAV" file holding the sides whose streams
// differ from the ones built from the image, and IPS patches against the
// image file (import at open, export at every save).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cart/fds_options.h"
#include "platform/file_io.h"

struct fds_image_identity {
    uint32_t crc32;
    uint32_t total;
    uint64_t fnv64;
    uint16_t side_count;
    uint16_t side_size;  // low 16 bits: 65536-byte sides give 0
};

// Identity of an image file (QD layout forced with qd).
bool nes_fds_identity(const uint8_t* image, size_t size, bool qd, fds_image_identity* out);
bool nes_fds_identity_equal(const fds_image_identity& a, const fds_image_identity& b);

// One side stored in a disk-save file.
struct fds_saved_side {
    uint32_t side;
    const uint8_t* bytes;  // points into the file
    uint32_t size;
};

// Reads a disk-save file against the loaded image's identity; on failure the
// reason ("corrupt or truncated", "written by a newer version", "made for a
// different disk image") is named.
bool fds_save_parse(const uint8_t* data, size_t size, const fds_image_identity& identity,
                    std::vector<fds_saved_side>* sides, const char** reason);
// Builds the disk-save file of the media's changed sides; false (with a
// reason) when a side cannot be stored.
bool fds_save_build(const fds_image_identity& identity, const cyc_fds_options& options,
                    std::vector<uint8_t>* out, uint32_t* stored, const char** reason);

// Applies an IPS patch; without an output only the result size is given.
bool nes_fds_ips_apply(const uint8_t* patch, size_t patch_size, const uint8_t* source, size_t source_size,
                       uint8_t* output, size_t output_capacity, size_t* output_size);
// The current sides turned back into an image of 65500-byte sides (with the
// 16-byte header when header is set); cut is set when a side's blocks did not
// fit.
bool fds_export_image(bool header, std::vector<uint8_t>* out, bool* cut);
// The IPS patch turning old into new (same size); the size, writing only
// when out is not null.
size_t fds_ips_build(const uint8_t* old_bytes, const uint8_t* new_bytes, size_t size, uint8_t* out);

bool fds_save_open(const char* save_path, const char* import_path, const char* export_path, const uint8_t* image,
                   uint64_t image_size, const cyc_fds_options* options);
void fds_save_frame(long frame);
// Reasons: 1 idle, 2 eject, 3 exit, 4 timeout.
bool fds_save_flush(int reason);
// The flush at exit (reason 3), made once: every exit path may ask, and a
// failure is reported once.
bool fds_save_flush_at_exit();
void fds_save_powered_on();
uint32_t fds_saves_written();
const char* fds_save_path();
const char* cyc_host_disk_save_status();
// Reads a whole regular file of at most max_bytes (at least one byte
// allocated); null on failure, with the reason in why.
uint8_t* fds_read_whole(const char* path, uint64_t max_bytes, size_t* size, file_why* why, const char* as,
                        file_role role);
// The largest disk save a disk of that many sides can have: the header, every
// side stored with its longest stream, and the trailing CRC.
uint64_t fds_save_max_bytes(uint32_t side_count);
