// CRC-32 (reflected polynomial $EDB88320) over tables built at compile time:
// files, disk sides, PNG chunks and save states all use it. A save state is
// checked on every load and written on every save, so the CRC takes eight
// bytes a step (eight tables, one per byte's distance from the end of the
// step) instead of one. It stays in our own code so that the sanitizers see
// its reads.
#include <array>
#include <bit>
#include <cstring>

#include "machine/ines.h"

namespace {

using crc_tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr crc_tables CRC_TABLES = [] {
    crc_tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        t[0][n] = c;
    }
    // t[k][n]: the CRC of byte n followed by k zero bytes.
    for (int k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}();

}  // namespace

uint32_t nes_crc32(uint32_t crc, const uint8_t* data, size_t length) {
    crc = ~crc;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, data + i, 4);
        std::memcpy(&hi, data + i + 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        lo ^= crc;
        crc = CRC_TABLES[7][lo & 0xFF] ^ CRC_TABLES[6][(lo >> 8) & 0xFF] ^ CRC_TABLES[5][(lo >> 16) & 0xFF] ^
              CRC_TABLES[4][lo >> 24] ^ CRC_TABLES[3][hi & 0xFF] ^ CRC_TABLES[2][(hi >> 8) & 0xFF] ^
              CRC_TABLES[1][(hi >> 16) & 0xFF] ^ CRC_TABLES[0][hi >> 24];
    }
    for (; i < length; ++i) crc = CRC_TABLES[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint16_t nes_fds_crc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0x8408;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = uint16_t((crc >> 1) ^ ((crc & 1) ? 0x8408 : 0));
    }
    return crc;
}
