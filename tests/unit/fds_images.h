// Builder of synthetic disk images: a disk-info block, a file-amount block,
// then a header and a data block per file, in the header, raw or QD layout.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/ines.h"

namespace fdsimg {

// The BIOS's side file for a stand-in BIOS: the line that names its CRC-32, so
// the runtime takes it as the BIOS.
inline std::string bios_toml(const std::string& bios) {
    char text[64];
    std::snprintf(text, sizeof text, "crc32 = 0x%08X\n",
                  nes_crc32(0, reinterpret_cast<const uint8_t*>(bios.data()), bios.size()));
    return text;
}

struct file {
    uint8_t id;
    uint16_t address;
    uint8_t kind;  // 0 CPU memory, 1 CHR, 2 nametable
    std::vector<uint8_t> data;
};

enum layout_kind { HEADER, RAW, QD };

// Files assembled with ca65 (tests/asm/fds_disk.s): records of name (8 bytes),
// ID, load address, kind and size, each followed by its bytes. Returns the
// file named `name`; a missing name or a cut record gives an empty file with
// `found` false.
inline file assembled(const std::vector<uint8_t>& records, const char* name, bool* found) {
    *found = false;
    size_t at = 0;
    while (records.size() - at >= 14) {
        const uint8_t* r = records.data() + at;
        const size_t size = size_t(r[12] | r[13] << 8);
        if (records.size() - at - 14 < size) break;
        if (std::string(reinterpret_cast<const char*>(r), 8) == std::string(name).append(8, ' ').substr(0, 8)) {
            *found = true;
            return {r[8], uint16_t(r[9] | r[10] << 8), r[11], std::vector<uint8_t>(r + 14, r + 14 + size)};
        }
        at += 14 + size;
    }
    return {0, 0, 0, {}};
}

inline void block(std::vector<uint8_t>& side, const std::vector<uint8_t>& bytes, bool qd) {
    side.insert(side.end(), bytes.begin(), bytes.end());
    if (qd) {
        uint16_t crc = nes_fds_crc16(bytes.data(), bytes.size());
        side.push_back(uint8_t(crc));
        side.push_back(uint8_t(crc >> 8));
    }
}

inline std::vector<uint8_t> disk_info(uint8_t boot_id, uint8_t side_number = 0) {
    std::vector<uint8_t> b(56, 0);
    b[0] = 1;
    std::memcpy(&b[1], "*NINTENDO-HVC*", 14);
    b[21] = side_number;
    b[25] = boot_id;
    return b;
}

// One side's bytes, padded with zeros to the side size of the layout.
inline std::vector<uint8_t> side(const std::vector<file>& files, uint8_t boot_id, layout_kind kind,
                                 uint8_t side_number = 0) {
    const bool qd = kind == QD;
    std::vector<uint8_t> s;
    block(s, disk_info(boot_id, side_number), qd);
    block(s, {2, uint8_t(files.size())}, qd);
    uint8_t n = 0;
    for (const file& f : files) {
        std::vector<uint8_t> h(16, 0);
        h[0] = 3;
        h[1] = n++;
        h[2] = f.id;
        std::memcpy(&h[3], "FILE    ", 8);
        h[11] = uint8_t(f.address);
        h[12] = uint8_t(f.address >> 8);
        h[13] = uint8_t(f.data.size());
        h[14] = uint8_t(f.data.size() >> 8);
        h[15] = f.kind;
        block(s, h, qd);
        std::vector<uint8_t> d{4};
        d.insert(d.end(), f.data.begin(), f.data.end());
        block(s, d, qd);
    }
    s.resize(qd ? 65536 : 65500, 0);
    return s;
}

inline std::vector<uint8_t> image(const std::vector<std::vector<uint8_t>>& sides, layout_kind kind) {
    std::vector<uint8_t> img;
    if (kind == HEADER) {
        img = {'F', 'D', 'S', 0x1A, uint8_t(sides.size()), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    }
    for (const auto& s : sides) img.insert(img.end(), s.begin(), s.end());
    return img;
}

}  // namespace fdsimg
