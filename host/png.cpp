#include "host/png.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/ines.h"
#include "platform/file_out.h"

namespace {

void put_be32(uint8_t* out, uint32_t v) {
    out[0] = uint8_t(v >> 24);
    out[1] = uint8_t(v >> 16);
    out[2] = uint8_t(v >> 8);
    out[3] = uint8_t(v);
}

// One chunk: big-endian data length, 4-byte type, data, then the CRC-32 over
// type and data (started with all ones, inverted at the end).
bool chunk(FILE* file, const char* type, const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    uint32_t crc = nes_crc32(nes_crc32(0, head + 4, 4), data, length);
    uint8_t tail[4];
    put_be32(tail, crc);
    bool ok = std::fwrite(head, 1, 8, file) == 8;
    if (length != 0) ok = std::fwrite(data, 1, length, file) == length && ok;
    return std::fwrite(tail, 1, 4, file) == 4 && ok;
}

constexpr size_t STORED_MAX = 65535;     // longest stored deflate block
constexpr uint64_t CHUNK_MAX = 0x7FFFFFFF;  // longest chunk data PNG allows

}  // namespace

bool cyc_write_png(const char* path, const uint32_t* pixels, int width, int height, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    *error = EINVAL;  // a picture refused before any file is opened
    // An empty picture has no raw data, so the zlib stream would hold no final
    // block at all: refuse it rather than write a file no reader accepts.
    if (width <= 0 || height <= 0) return false;

    const uint64_t row = 3 * uint64_t(width) + 1;
    const uint64_t raw_size = row * uint64_t(height);
    const uint64_t blocks = (raw_size + STORED_MAX - 1) / STORED_MAX;
    const uint64_t zlib_size = 2 + raw_size + 5 * blocks + 4;
    // The whole zlib stream goes in one IDAT chunk; its length field must hold it.
    if (zlib_size > CHUNK_MAX) return false;

    uint8_t* raw = static_cast<uint8_t*>(std::malloc(size_t(raw_size)));
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(raw_size + 5 * blocks + 6)));
    if (raw == nullptr || out == nullptr) {
        std::free(raw);
        std::free(out);
        *error = ENOMEM;
        return false;
    }

    // Raw rows: filter type 0, then R, G, B per pixel.
    uint8_t* r = raw;
    for (int y = 0; y < height; ++y) {
        const uint32_t* src = pixels + size_t(y) * size_t(width);
        *r++ = 0;
        for (int x = 0; x < width; ++x) {
            uint32_t p = src[x];
            *r++ = uint8_t(p >> 16);
            *r++ = uint8_t(p >> 8);
            *r++ = uint8_t(p);
        }
    }

    // zlib stream: header (deflate, 32K window, no dictionary, fastest level),
    // stored blocks, Adler-32 of the raw data.
    uint8_t* o = out;
    *o++ = 0x78;
    *o++ = 0x01;
    size_t left = size_t(raw_size);
    const uint8_t* src = raw;
    while (left > 0) {
        size_t len = left < STORED_MAX ? left : STORED_MAX;
        *o++ = len == left ? 1 : 0;  // BFINAL on the last block, BTYPE 00
        *o++ = uint8_t(len);
        *o++ = uint8_t(len >> 8);
        *o++ = uint8_t(~len);
        *o++ = uint8_t(~len >> 8);
        std::memcpy(o, src, len);
        o += len;
        src += len;
        left -= len;
    }
    uint32_t s1 = 1, s2 = 0;
    for (size_t i = 0; i < size_t(raw_size); ++i) {
        s1 = (s1 + raw[i]) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    put_be32(o, (s2 << 16) | s1);
    o += 4;
    std::free(raw);

    FILE* file = plat_out_open(path, false, error);
    if (file == nullptr) {
        std::free(out);
        return false;
    }
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t ihdr[13];
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // colour type: RGB
    ihdr[10] = 0;  // compression: deflate
    ihdr[11] = 0;  // filter method
    ihdr[12] = 0;  // no interlace
    bool ok = std::fwrite(SIGNATURE, 1, 8, file) == 8;
    ok = chunk(file, "IHDR", ihdr, 13) && ok;
    ok = chunk(file, "IDAT", out, uint32_t(o - out)) && ok;
    ok = chunk(file, "IEND", nullptr, 0) && ok;
    std::free(out);
    // A short write (disk full) is a failure too, not only a failed close.
    *error = plat_out_close(file);
    if (*error == 0 && !ok) *error = EIO;
    return *error == 0;
}
