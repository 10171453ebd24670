// Builds iNES / NES 2.0 images for the cartridge tests. PRG bytes hold their
// 4 KB page number and CHR bytes their 1 KB page number, so a read shows
// which page a window maps.
#pragma once
#include <cstdint>
#include <vector>

struct ines_hdr {
    uint32_t prg_kb = 32;  // PRG ROM in KB (16 KB units in the header unless prg_lo is set)
    uint32_t chr_kb = 8;   // CHR ROM in KB (8 KB units)
    uint16_t mapper = 0;
    uint8_t flags = 0;     // byte 6 bits 0-3: vertical, battery, trainer, four-screen
    bool nes2 = false;
    uint8_t sub = 0;
    uint8_t console = 0;
    uint8_t b8 = 0;        // iNES 1.0: PRG RAM in 8 KB units
    uint8_t b9 = 0, b10 = 0, b11 = 0, b12 = 0;
    int prg_lo = -1;       // raw byte 4 (NES 2.0 exponent form); -1: from prg_kb
};

inline std::vector<uint8_t> ines_header(const ines_hdr& h) {
    std::vector<uint8_t> v(16, 0);
    v[0] = 'N'; v[1] = 'E'; v[2] = 'S'; v[3] = 0x1A;
    v[4] = h.prg_lo >= 0 ? uint8_t(h.prg_lo) : uint8_t(h.prg_kb / 16);
    v[5] = uint8_t(h.chr_kb / 8);
    v[6] = uint8_t((h.flags & 0x0F) | (h.mapper & 0x0F) << 4);
    v[7] = uint8_t((h.mapper & 0xF0) | (h.console & 3) | (h.nes2 ? 0x08 : 0));
    v[8] = h.nes2 ? uint8_t(((h.mapper >> 8) & 0x0F) | h.sub << 4) : h.b8;
    v[9] = h.b9; v[10] = h.b10; v[11] = h.b11; v[12] = h.b12;
    return v;
}

// Header, trainer when flagged, PRG (prg_bytes) and CHR (chr_bytes), then
// `tail` extra bytes.
inline std::vector<uint8_t> ines_image(const ines_hdr& h, size_t prg_bytes, size_t chr_bytes,
                                       size_t tail = 0) {
    const std::vector<uint8_t> head = ines_header(h);
    const size_t trainer = (h.flags & 4) ? 512 : 0;
    std::vector<uint8_t> v(16 + trainer + prg_bytes + chr_bytes + tail, 0x77);
    for (size_t i = 0; i < 16; ++i) v[i] = head[i];
    size_t at = 16;
    for (size_t i = 0; i < trainer; ++i) v[at++] = 0xEE;
    for (size_t i = 0; i < prg_bytes; ++i) v[at++] = uint8_t(i >> 12);
    for (size_t i = 0; i < chr_bytes; ++i) v[at++] = uint8_t(i >> 10);
    return v;
}

inline std::vector<uint8_t> ines_image(const ines_hdr& h) {
    return ines_image(h, h.prg_kb * 1024, h.chr_kb * 1024);
}
