// The image file named on the command line: read whole, and the reason an
// image cannot be run when it cannot, for the line before the load error.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cart/fds_options.h"

// The largest image the loaders accept: a header and trainer with the largest
// PRG and CHR ROM a NES 2.0 header can state (64 MB each). Disk images are far
// smaller (at most FDS_SIDE_COUNT_MAX sides of 65,536 bytes).
constexpr uint64_t IMAGE_MAX_BYTES = 16 + 512 + 2 * uint64_t(0x4000000);

// Reads the regular file at path whole into a new buffer (one byte longer than
// the file, freed by the caller). False with the reason in why when it cannot
// be opened, is not a regular file, is larger than IMAGE_MAX_BYTES or cannot
// be read; *data and *size are then left untouched.
bool image_read_file(const char* path, uint8_t** data, size_t* size, char* why, size_t why_size);

// The reason a cartridge image in memory cannot be loaded: the first check of
// the header decode or of the board table it fails.
void image_cart_refusal(const uint8_t* data, size_t size, char* why, size_t why_size);

// The reason a disk image in memory cannot be loaded with these options: no
// whole side, more sides than FDS_SIDE_COUNT_MAX, a side that builds a longer
// stream than a disk side holds, or else a failed allocation.
void image_disk_refusal(const uint8_t* data, size_t size, const cyc_fds_options& options, char* why,
                        size_t why_size);
