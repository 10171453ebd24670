/*
 * Reads an image whole into memory and words the reason when one cannot be loaded. The two refusal
 * functions are for an image whose load has already failed: they run the load checks again in
 * order and describe the first one that fails. When no check fails they report a lack of memory,
 * so the answer means nothing for an image that does load.
 */
#include "host/image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/cart.h"
#include "cart/fds_media.h"
#include "machine/ines.h"
#include "machine/loader.h"
#include "platform/file_io.h"

bool image_read_file(const char* path, uint8_t** data, size_t* size, char* why, size_t why_size) {
    file_why reason;
    // On success the buffer passes to the caller and why is left unwritten; the fault is read from
    // reason only after a failure.
    if (file_read_all(path, IMAGE_MAX_BYTES, data, size, &reason, "the image")) return true;
    if (reason.fault == FILE_FAULT_OPEN)
        std::snprintf(why, why_size, "cannot open (%s)", reason.text);
    else if (reason.fault == FILE_FAULT_SIZE)
        std::snprintf(why, why_size, "too large for an image (%llu bytes, at most %llu)",
                      (unsigned long long)reason.size, (unsigned long long)IMAGE_MAX_BYTES);
    else
        std::snprintf(why, why_size, "%s", reason.text);
    return false;
}

namespace {

// A ROM size field of the header as the decoder reads it; false when a NES 2.0
// exponent form is out of range.
bool rom_size(const uint8_t* h, bool nes2, bool chr, uint64_t* out) {
    // PRG is counted in 16 KB units in byte 4 and CHR in 8 KB units in byte 5.
    uint8_t low = h[chr ? 5 : 4];
    uint32_t unit = chr ? 8192 : 16384;
    if (!nes2) {
        *out = uint64_t(low) * unit;
        return true;
    }
    // Byte 9 holds the high four bits of both unit counts, PRG in its low half and CHR in its high
    // half. A PRG low byte of 0 with nibble 1 is 256 units, or 4 MB.
    uint8_t nibble = chr ? h[9] >> 4 : h[9] & 0x0F;
    if (nibble != 0x0F) {
        *out = (uint64_t(low) | uint64_t(nibble) << 8) * unit;
        return true;
    }
    // The upper six bits are the shift and the lower two pick a multiplier of 1, 3, 5 or 7. From
    // 108 on the shift is at least 27, which is 128 MB or more whatever the multiplier.
    if (low >= 108) return false;
    *out = uint64_t(2 * (low & 3) + 1) << (low >> 2);
    // The limit is 64 MB: a byte of 104 gives 1 << 26 and just passes, while 105 gives 3 << 26 and
    // is refused.
    return *out <= 0x4000000;
}

}  // namespace

void image_cart_refusal(const uint8_t* data, size_t size, char* why, size_t why_size) {
    // This comes first because the tests below read header bytes up to index 9.
    if (size < 16) {
        std::snprintf(why, why_size, "too short for an iNES header (%zu bytes)", size);
        return;
    }
    if (std::memcmp(data, "NES\x1A", 4) != 0) {
        std::snprintf(why, why_size, "no iNES header magic (NES followed by $1A)");
        return;
    }
    cart_info info{};
    if (!nes_cart_image(data, size, &info)) {
        const bool nes2 = (data[7] & 0x0C) == 0x08;
        uint64_t prg = 0, chr = 0;
        if (!rom_size(data, nes2, false, &prg) || !rom_size(data, nes2, true, &chr)) {
            std::snprintf(why, why_size, "a ROM size in the header is out of range");
        } else if (prg == 0) {
            std::snprintf(why, why_size, "PRG size 0");
        } else if (prg < 4096) {
            std::snprintf(why, why_size, "PRG size %llu bytes (below 4 KB)", (unsigned long long)prg);
        } else {
            // Header, trainer if bit 2 of byte 6 is set, then both ROMs. Two PRG units and one CHR
            // unit without a trainer need 16 + 32768 + 8192 = 40976 bytes.
            uint64_t expected = 16 + ((data[6] & 4) ? 512 : 0) + prg + chr;
            std::snprintf(why, why_size, "file is %zu bytes, shorter than the %llu its header says", size,
                          (unsigned long long)expected);
        }
        return;
    }
    // The image decoded, so info is filled in and the board checks can use it.
    if (!hw_cart_supports(info.mapper)) {
        std::snprintf(why, why_size, "board %u not supported", unsigned(info.mapper));
    } else if (info.console_type != 0) {
        std::snprintf(why, why_size, "console type %u not supported (not a plain Famicom/NES cartridge)",
                      unsigned(info.console_type));
    } else if (info.nes2 && info.timing == 3) {
        std::snprintf(why, why_size, "Dendy timing not supported");
    } else if (!cyc_ines_acceptable(info)) {
        std::snprintf(why, why_size, "board %u (submapper %u) not supported with this ROM, RAM or mirroring layout",
                      unsigned(info.mapper), unsigned(info.submapper));
    } else {
        std::snprintf(why, why_size, "out of memory");
    }
}

void image_disk_refusal(const uint8_t* data, size_t size, const cyc_fds_options& options, char* why,
                        size_t why_size) {
    fds_image_info layout;
    // layout is read after a failure too: its status and side count choose the message.
    if (!nes_fds_image(data, size, options.qd ? uint32_t(FDS_LAYOUT_QD) : 0u, &layout)) {
        if (layout.status == FDS_STATUS_TOO_MANY_SIDES)
            std::snprintf(why, why_size, "it has %u sides; at most %u are supported", unsigned(layout.side_count),
                          unsigned(FDS_SIDE_COUNT_MAX));
        else
            std::snprintf(why, why_size, "%s",
                          layout.status == FDS_STATUS_NO_SIDE ? "it holds no disk side" : "not a disk image");
        return;
    }
    uint32_t length = 0;
    // A negative result means that no side is too long, and length is then not used.
    const int32_t side = nes_fds_oversized_side(data, size, &options, &length);
    if (side >= 0)
        std::snprintf(why, why_size, "side %d builds a %u-byte stream, more than the %zu bytes a disk side can hold",
                      int(side), unsigned(length), size_t(FDS_SIDE_STREAM_MAX));
    else
        std::snprintf(why, why_size, "out of memory");
}
