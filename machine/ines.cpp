// iNES / NES 2.0 header decode and disk-image recognition.
#include "machine/ines.h"

#include <cstring>
#include <initializer_list>

namespace {

// A NES 2.0 ROM size from its low byte and high nibble: either a unit count,
// or, with the nibble $F, an exponent-multiplier form EEEEEEMM giving
// (2 * MM + 1) << E bytes.
bool nes2_rom_size(uint8_t low, uint8_t nibble, uint32_t unit, uint32_t* out) {
    if (nibble == 0x0F) {
        // An exponent of 27 or more (low >= 108) is over the 64 MB cap for any multiplier, and
        // refusing it here keeps the 64-bit shift from overflowing. Worked case: low $35 has E =
        // 13 and MM = 1, so the size is 3 << 13 = 24576 bytes; `unit` plays no part in this form.
        if (low >= 108) return false;
        uint64_t bytes = uint64_t(2 * (low & 3) + 1) << (low >> 2);
        if (bytes > 0x4000000) return false;
        *out = uint32_t(bytes);
        return true;
    }
    *out = (uint32_t(low) | uint32_t(nibble) << 8) * unit;
    // The largest plain count, $EFF units of 16 KB, stays below 64 MB, so the 32-bit product
    // cannot wrap.
    return true;
}

// A shift of 0 means no RAM, not 64 bytes; 7 gives 64 << 7 = 8192.
uint32_t nes2_ram_size(uint8_t shift) { return shift ? 64u << shift : 0; }

bool mapper_in(uint16_t m, std::initializer_list<uint16_t> set) {
    for (uint16_t v : set)
        if (v == m) return true;
    return false;
}

// The PRG RAM an iNES 1.0 header leaves to the board: byte 8 in 8 KB units,
// or the board's usual amount when it is 0; then the boards whose RAM is fixed.
void ines1_ram(cart_info& c, uint8_t units) {
    const bool bat = c.battery;
    uint32_t amount = units * 8192u;
    if (!units) {
        switch (c.mapper) {
        case 1: case 155: amount = 32768; break;
        case 5: amount = 65536; break;
        case 4: case 68: case 69: case 118: case 10: case 21: case 23: case 24: case 25:
        case 26: case 73: case 85:
            amount = 8192;
            break;
        case 18: case 19: case 210: case 206: amount = bat ? 8192 : 0; break;
        // Reads c.chr_rom, so the caller must have set the CHR size, mapper and battery flag
        // before calling.
        case 34: amount = c.chr_rom >= 16384 ? 8192 : 0; break;
        default: amount = 0; break;
        }
    }
    // The whole amount is either volatile or battery-backed, never split between the two.
    c.prg_ram = bat ? 0 : amount;
    c.prg_nvram = bat ? amount : 0;
    auto fixed = [&](uint32_t bytes) {
        c.prg_ram = bat ? 0 : bytes;
        c.prg_nvram = bat ? bytes : 0;
    };
    // These boards override the amount worked out above, even one the header stated in byte 8.
    // Mappers 153 and 159 get non-volatile memory whether or not the battery bit is set.
    switch (c.mapper) {
    case 16: c.prg_ram = 0; c.prg_nvram = bat ? 256 : 0; break;
    case 80: case 207: fixed(128); break;
    case 82: fixed(5120); break;
    case 153: c.prg_ram = 0; c.prg_nvram = 8192; break;
    case 157: c.prg_ram = 0; c.prg_nvram = bat ? 128 : 0; break;
    case 159: c.prg_ram = 0; c.prg_nvram = 128; break;
    case 210:
        if (!bat) c.prg_ram = c.prg_nvram = 0;
        break;
    default: break;
    }
}

}  // namespace

// Decodes into a local record and copies it to *out only on success, so a refused image leaves
// *out zeroed. Header fields come first, then corrections from `rows`, then defaults for images no
// row matched. The first matching row wins, so the order of the table matters.
bool nes_cart_decode(const uint8_t* data, size_t size, cart_info* out, const known_dump* rows,
                     size_t row_count) {
    *out = cart_info{};
    if (!data || size < 16 || std::memcmp(data, "NES\x1A", 4) != 0) return false;
    cart_info c{};
    const uint8_t* h = data;
    c.nes2 = (h[7] & 0x0C) == 0x08;
    // Byte 6 holds the low nibble and byte 7 the high one: $21 and $D0 give mapper $D2 = 210, with
    // mirroring bit 1.
    c.mapper = uint16_t((h[7] & 0xF0) | (h[6] >> 4));
    c.mirroring = h[6] & 1;
    c.battery = (h[6] >> 1) & 1;
    c.trainer = (h[6] >> 2) & 1;
    c.four_screen = (h[6] >> 3) & 1;
    c.console_type = h[7] & 3;
    c.prg_offset = 16 + 512u * c.trainer;

    uint32_t ines1_prg_ram = 0, ines1_prg_nvram = 0;
    if (c.nes2) {
        c.mapper = uint16_t(c.mapper | (h[8] & 0x0F) << 8);
        c.submapper = h[8] >> 4;
        if (!nes2_rom_size(h[4], h[9] & 0x0F, 16384, &c.prg_rom)) return false;
        if (!nes2_rom_size(h[5], h[9] >> 4, 8192, &c.chr_rom)) return false;
        c.prg_ram = nes2_ram_size(h[10] & 0x0F);
        c.prg_nvram = nes2_ram_size(h[10] >> 4);
        c.chr_ram = nes2_ram_size(h[11] & 0x0F);
        c.chr_nvram = nes2_ram_size(h[11] >> 4);
        c.timing = h[12] & 3;
    } else {
        c.prg_rom = h[4] * 16384u;
        c.chr_rom = h[5] * 8192u;
        ines1_ram(c, h[8]);
        if (h[5] == 0) c.chr_ram = c.mapper == 13 ? 16384 : c.mapper == 96 ? 32768 : 8192;
        // Mapper 77 gets CHR RAM even when the header also lists CHR ROM, which the test on h[5]
        // above would leave without.
        if (c.mapper == 77) {
            c.chr_ram = 8192;
            c.four_screen = 1;
        } else if (c.mapper == 119) {
            c.chr_ram = 8192;
        }
        // Saved because a table row may overwrite both amounts; keep_ram puts them back at the
        // end.
        ines1_prg_ram = c.prg_ram;
        ines1_prg_nvram = c.prg_nvram;
    }

    // The size test also keeps size - c.prg_offset below from wrapping.
    if (c.prg_rom < 4096 || size < c.prg_offset) return false;

    // A common dump mistake: the header's CHR size does not match the file.
    // A known dump of this PRG size and file length gives the real one.
    const uint64_t after_header = size - 16;
    // The CRC covers everything after the header, since the split between PRG and CHR is what is
    // in doubt. With 32 KB of PRG, a stated 8 KB of CHR and 64 KB after the header, only a row
    // with 32 KB of CHR fits.
    if (!c.nes2 && !c.trainer && after_header != uint64_t(c.prg_rom) + c.chr_rom && c.chr_rom) {
        uint32_t crc = nes_crc32(0, data + 16, after_header);
        for (size_t i = 0; i < row_count; ++i) {
            const known_dump& r = rows[i];
            if (r.crc32 == crc && r.prg_size == c.prg_rom && r.chr_size &&
                (r.mapper == c.mapper || r.alias == c.mapper) &&
                uint64_t(c.prg_rom) + r.chr_size == after_header) {
                c.chr_rom = r.chr_size;
                break;
            }
        }
    }
    const uint64_t rom_bytes = uint64_t(c.prg_rom) + c.chr_rom;
    // Runs after the CHR correction, so a corrected size is checked too. Extra bytes at the end
    // are accepted.
    if (size - c.prg_offset < rom_bytes) return false;

    bool matched = false;
    bool keep_ram = false;
    if (!c.nes2 || ((c.mapper == 210 || c.mapper == 185) && c.submapper == 0)) {
        // Decided before a row can replace c.mapper, so it tests the mapper number the header
        // gave.
        keep_ram = !c.nes2 && h[8] != 0 && mapper_in(c.mapper, {1, 2, 4, 155});
        uint32_t crc = nes_crc32(0, data + c.prg_offset, rom_bytes);
        for (size_t i = 0; i < row_count; ++i) {
            const known_dump& r = rows[i];
            // A row also matches a header that carries its alias number; the mapper is then
            // changed to the row's own.
            if (r.crc32 != crc || (r.mapper != c.mapper && r.alias != c.mapper)) continue;
            c.mapper = r.mapper;
            c.submapper = r.submapper;
            // A row value of 0 keeps the header's mirroring, 2 sets it to 1 and any other value to
            // 0.
            if (r.mirroring) c.mirroring = r.mirroring == 2 ? 1 : 0;
            c.four_screen = r.four_screen;
            if (r.ram_valid) {
                c.prg_ram = r.prg_ram;
                c.prg_nvram = r.prg_nvram;
                c.battery = r.prg_nvram != 0;
            }
            matched = true;
            break;
        }
    }
    if (!matched) {
        if (c.mapper == 78 && !c.nes2 && c.submapper == 0 && c.four_screen) {
            c.submapper = 3;
            c.four_screen = 0;
        }
        // An iNES 1.0 header already got its fixed amount in ines1_ram, so this serves NES 2.0
        // headers that state no PRG RAM.
        if (mapper_in(c.mapper, {80, 82, 207, 552}) && !c.prg_ram && !c.prg_nvram)
            c.prg_ram = (c.mapper == 82 || c.mapper == 552) ? 5120 : 128;
        if (c.mapper == 210 && c.submapper == 0) c.submapper = c.battery ? 1 : 2;
    }
    // A header that states its RAM for these common boards is trusted over
    // the table.
    if (keep_ram) {
        c.prg_ram = ines1_prg_ram;
        c.prg_nvram = ines1_prg_nvram;
        c.battery = c.prg_nvram != 0;
    }
    *out = c;
    return true;
}

bool nes_cart_image(const uint8_t* data, size_t size, cart_info* out) {
    return nes_cart_decode(data, size, out, nes_known_dumps, nes_known_dump_count);
}

// Fills *out even when it returns false, so the caller can read the status. The image bytes are
// not copied: out->data is the caller's pointer.
bool nes_fds_image(const uint8_t* data, size_t size, uint32_t hint, fds_image_info* out) {
    *out = fds_image_info{};
    out->data = data;
    out->size = size;
    out->status = 1;
    if (!data) return false;
    const bool qd_hint = hint == FDS_LAYOUT_QD;
    uint64_t expected;
    if (size >= 16 && !qd_hint && std::memcmp(data, "FDS\x1A", 4) == 0) {
        out->layout = FDS_LAYOUT_HEADER;
        out->offset = 16;
        out->side_size = 65500;
        // The count is the header's claim, not derived from the file length: two sides expect 16 +
        // 131000 bytes, and a shorter file is reported through `mismatch`.
        out->side_count = data[4];
        expected = 16 + uint64_t(65500) * out->side_count;
    } else {
        static const uint8_t SIGNATURE[15] = {0x01, '*', 'N', 'I', 'N', 'T', 'E', 'N',
                                              'D',  'O', '-', 'H', 'V', 'C', '*'};
        if (size >= 15 && std::memcmp(data, SIGNATURE, 15) == 0) {
            // A raw side of the QD form carries the stored CRC of its first
            // block right after the block.
            bool stored_crc = size >= 59 && data[58] == 2 &&
                              nes_fds_crc16(data, 56) == uint16_t(data[56] | data[57] << 8);
            out->layout = (qd_hint || stored_crc) ? FDS_LAYOUT_QD : FDS_LAYOUT_RAW;
        } else if (qd_hint && size != 0) {
            out->layout = FDS_LAYOUT_QD;
        } else {
            out->layout = 0;
            return false;
        }
        out->side_size = out->layout == FDS_LAYOUT_QD ? 65536 : 65500;
        // Rounds down, so a partial side is not counted: 131100 raw bytes make two sides with 100
        // left over.
        const uint64_t count = uint64_t(size) / out->side_size;
        out->side_count = count < UINT32_MAX ? uint32_t(count) : UINT32_MAX;
        expected = uint64_t(out->side_count) * out->side_size;
    }
    // 1 is too short, 2 too long. A mismatch alone does not fail the call; only the side count
    // decides the status. Without a header the expected size is rounded down, so only 0 or 2 can
    // occur.
    out->mismatch = size < expected ? 1 : size > expected ? 2 : 0;
    out->status = out->side_count == 0                    ? uint32_t(FDS_STATUS_NO_SIDE)
                  : out->side_count > FDS_SIDE_COUNT_MAX ? uint32_t(FDS_STATUS_TOO_MANY_SIDES)
                                                         : 0u;
    return out->status == 0;
}
