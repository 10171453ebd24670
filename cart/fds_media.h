// The disk in the drive: one byte stream per disk side, built from the disk
// image at load time (the bytes exactly as the head meets them: leading gap,
// a gap-end mark before every block, the block, its CRC, the gap after it),
// plus the drive's side and the bookkeeping of the writes made to it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cart/fds_options.h"
#include "machine/ines.h"

struct fds_side {
    uint8_t* stream;          // current stream; the drive reads and writes here
    uint32_t size;
    uint8_t* pristine;        // the stream as built at load; never written
    uint32_t pristine_size;
};

// One continuous stretch of drive writes; all zero when none is open.
struct fds_write_run {
    uint8_t active;
    uint32_t side, start, written, changed;
    uint32_t block_state;  // 0 looking for a mark, 1 mark written, 2 block code written
    uint32_t block_start, block_count;
    uint8_t block_code;
};

struct fds_media {
    cyc_fds_options options;
    fds_side* sides;
    uint32_t side_count;
    int32_t drive_side;  // -1: the drive is empty
    uint8_t has_crc;     // the image had the QD layout
    uint64_t stream_hash;
    uint32_t disk_writes;
    uint64_t generation;
    fds_write_run run;
};

// Size of the save-state media block's fixed header.
constexpr size_t FDS_MEDIA_BLOCK_HEADER = 96;

// The stream builder: writes the bytes below the capacity (none for a null
// buffer) and returns the full length; 0 for a side beyond the count.
uint32_t nes_fds_side_stream(const fds_image_info* layout, uint32_t side, bool bounded, bool mesen_crc,
                             uint8_t* buffer, size_t capacity);

// Builds every side's stream; false (the media left as it was) for an image
// that is not a disk, a side whose stream would exceed FDS_SIDE_STREAM_MAX, or
// a failed allocation.
bool cyc_fds_load_media(const uint8_t* data, size_t size, const cyc_fds_options* options);
// The first side of the image whose stream would exceed FDS_SIDE_STREAM_MAX
// (its length in *length when given), or -1 when every side fits or the image
// is not a disk.
int32_t nes_fds_oversized_side(const uint8_t* data, size_t size, const cyc_fds_options* options, uint32_t* length);

uint32_t cyc_fds_side_count();
int cyc_fds_side();
const uint8_t* cyc_fds_side_stream(uint32_t side, uint32_t* size);
const uint8_t* cyc_fds_side_base(uint32_t side, uint32_t* size);
uint32_t cyc_fds_disk_writes();
uint64_t cyc_fds_disk_generation();
bool cyc_fds_motor_on();
bool cyc_fds_writing();
const cyc_fds_options* cyc_fds_media_options();

bool cyc_fds_set_side_stream(uint32_t side, const uint8_t* bytes, uint32_t size);
bool cyc_fds_eject();
bool cyc_fds_insert(uint32_t side);
bool fds_drive_eject(unsigned source);
bool fds_drive_insert(uint32_t side, unsigned source);

size_t fds_media_snapshot_size();
void fds_media_snapshot(void* buffer);
void fds_media_restore(const void* buffer);
size_t fds_media_serialize(uint8_t* buffer, size_t capacity);
// Checks the block; with apply also takes it. Every allocation is made before
// the first change, so a false result leaves the media as it was.
bool fds_media_deserialize(const uint8_t* block, size_t size, bool apply);
// The same in two steps: prepare checks the block and allocates everything
// (null when refused or out of memory; nothing changed); commit takes it over
// and cannot fail; discard drops it. The block must stay alive until then.
void* fds_media_prepare(const uint8_t* block, size_t size);
void fds_media_commit(void* prepared);
void fds_media_discard(void* prepared);
// The longest a side's stream can be (a disk save's stream limit), and the
// largest media block the loaded disk could serialize. The densest layout a
// real side holds (disk info, file amount, then 3,849 empty files of a header
// and a one-byte data block in 65,500 bytes) builds at most 1,031,538 bytes; an image
// with a longer side is refused at load, so every side can be saved.
inline constexpr size_t FDS_SIDE_STREAM_MAX = 1u << 20;
size_t fds_media_max_block_size();
uint64_t fds_media_hash(uint64_t h);

// For the drive (the adapter): the live record, closing the write run, and a
// changed byte's effect on the counters.
fds_media& fds_media_live();
void fds_media_close_run();
void fds_media_byte_changed(uint32_t side, uint32_t position, uint8_t byte);

// Test support: the nth stream allocation from now fails (0: none fails).
void fds_media_fail_allocation(unsigned nth);
