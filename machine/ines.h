// Game image formats: iNES / NES 2.0 cartridge headers with their per-board
// defaults and known-dump corrections, and the three disk-image layouts.
// Pure functions over a byte buffer.
#pragma once
#include <cstddef>
#include <cstdint>

// Decoded cartridge metadata.
struct cart_info {
    uint32_t prg_rom, chr_rom, prg_ram, prg_nvram, chr_ram, chr_nvram;
    uint16_t mapper;
    uint8_t submapper, nes2, four_screen;
    uint8_t mirroring;  // 1 vertical
    uint8_t battery, trainer, timing, console_type;
    uint64_t prg_offset;  // 16, or 528 with a trainer
};

// One row of the known-dumps table: 28 bytes, little-endian.
struct known_dump {
    uint32_t crc32;      // CRC-32 of PRG ROM followed by CHR ROM
    uint16_t mapper;     // mapper number to use
    uint16_t alias;      // mapper number this dump is also found under (= mapper if none)
    uint8_t submapper;
    uint8_t mirroring;   // 0 keep the header's, 1 horizontal, 2 vertical
    uint8_t ram_valid;   // prg_ram and prg_nvram apply
    uint8_t zero0;
    uint16_t prg_ram;
    uint16_t prg_nvram;
    uint8_t four_screen;
    uint8_t zero1[3];
    uint32_t prg_size;
    uint32_t chr_size;   // 0 for CHR RAM boards
};
static_assert(sizeof(known_dump) == 28, "known_dump rows are 28 bytes");
static_assert(offsetof(known_dump, mapper) == 4 && offsetof(known_dump, alias) == 6);
static_assert(offsetof(known_dump, submapper) == 8 && offsetof(known_dump, mirroring) == 9);
static_assert(offsetof(known_dump, ram_valid) == 10 && offsetof(known_dump, prg_ram) == 12);
static_assert(offsetof(known_dump, prg_nvram) == 14 && offsetof(known_dump, four_screen) == 16);
static_assert(offsetof(known_dump, prg_size) == 20 && offsetof(known_dump, chr_size) == 24);

extern const known_dump* const nes_known_dumps;
extern const size_t nes_known_dump_count;

// Result of recognising a disk image.
struct fds_image_info {
    const uint8_t* data;
    uint64_t size;
    uint64_t offset;      // first side: 16 for layout 1, else 0
    uint32_t side_size;   // 65500 or 65536
    uint32_t side_count;
    uint32_t mismatch;    // 0 exact, 1 shorter than announced, 2 bytes beyond the last side
    uint32_t layout;      // 1 header, 2 raw, 3 QD
    uint32_t status;      // 0 recognised, 1 not a disk image, 2 no whole side, 3 too many sides
};

enum : uint32_t { FDS_LAYOUT_HEADER = 1, FDS_LAYOUT_RAW = 2, FDS_LAYOUT_QD = 3 };
enum : uint32_t { FDS_STATUS_NO_SIDE = 2, FDS_STATUS_TOO_MANY_SIDES = 3 };

// The most sides a disk image may have: the header layout counts them in a
// byte, and the drive's events and the disk save name a side in a byte (255
// standing for an empty drive). A raw or QD image with more is refused.
constexpr uint32_t FDS_SIDE_COUNT_MAX = 255;

// Standard CRC-32, continuing from a previous result (0 starts a new one).
uint32_t nes_crc32(uint32_t crc, const uint8_t* data, size_t length);
// The disk system's CRC-16: reflected $8408, register starting at $8408.
uint16_t nes_fds_crc16(const uint8_t* data, size_t length);

// Decodes a cartridge image with the built-in known-dumps table.
bool nes_cart_image(const uint8_t* data, size_t size, cart_info* out);
// The same decode against a given table.
bool nes_cart_decode(const uint8_t* data, size_t size, cart_info* out, const known_dump* rows,
                     size_t row_count);
// Recognises a disk image; hint 0 sniffs, 3 forces the QD layout. An image
// of more than FDS_SIDE_COUNT_MAX sides is refused with status
// FDS_STATUS_TOO_MANY_SIDES, and one of a disk layout that holds no whole
// side with FDS_STATUS_NO_SIDE, their layout and side count filled in.
bool nes_fds_image(const uint8_t* data, size_t size, uint32_t hint, fds_image_info* out);
