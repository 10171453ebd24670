// CRC-32 (reflected polynomial $EDB88320), computed bitwise: it runs once per
// image or disk side, never on a hot path.
#include "machine/ines.h"

uint32_t nes_crc32(uint32_t crc, const uint8_t* data, size_t length) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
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
