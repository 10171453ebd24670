/*
 * Pictures written by cyc_write_png are read back and compared with their source pixels, once by a
 * strict decoder in C++ and once by a generated Python script. The decoder accepts just the layout
 * expected of the writer, so a valid PNG with compressed blocks or extra chunks fails here. It
 * also records the block lengths and raw bytes, which lets the tests pin the exact split into
 * stored blocks. Files live in a folder that the fixture makes and removes around each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/png.h"

namespace png_test {

namespace {

namespace fs = std::filesystem;

// A deliberately plain decoder for what the writer produces: it walks the chunk
// list, checks every CRC with a bitwise CRC-32, checks the zlib header, inflates
// stored deflate blocks only (anything else is an error) and checks the Adler-32.
struct decoded_png {
    uint32_t width = 0, height = 0;
    std::vector<std::string> chunk_types;
    std::vector<size_t> block_lengths;
    std::vector<uint8_t> raw;       // filter bytes included
    std::vector<uint32_t> pixels;   // 0x00RRGGBB
};

// Reflected CRC-32, one bit at a time. The term 0u - (crc & 1) is all ones when the low bit is set
// and zero otherwise, so the polynomial is applied without a branch.
uint32_t crc32_bitwise(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns "" when the file is a valid PNG of the writer's form, else what is wrong.
std::string decode_png(const std::vector<uint8_t>& file, decoded_png& out) {
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size() < 8 || std::memcmp(file.data(), SIGNATURE, 8) != 0) return "signature";
    std::vector<uint8_t> idat;
    size_t at = 8;
    while (at < file.size()) {
        // A chunk has 12 bytes besides its data: length, type and CRC, four each. The loop
        // condition keeps at below the size, so the subtraction cannot wrap.
        if (file.size() - at < 12) return "truncated chunk";
        const uint32_t length = be32(&file[at]);
        // Comparing against what is left, instead of adding length to at, keeps a huge length from
        // overflowing the test. Past this line the data and CRC can be read without further
        // checks.
        if (file.size() - at - 12 < length) return "chunk runs past the end";
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        // The CRC covers the type and the data but not the length field, hence the start at offset
        // 4 and the 4 extra bytes.
        if (crc32_bitwise(&file[at + 4], 4 + size_t(length)) != be32(data + length))
            return "bad CRC in " + type;
        out.chunk_types.push_back(type);
        if (type == "IHDR") {
            if (length != 13) return "IHDR length";
            out.width = be32(data);
            out.height = be32(data + 4);
            // Accepts 8 bits per channel, colour type 2 (RGB without alpha), the standard
            // compression and filter methods, and no interlacing.
            if (data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return "IHDR format";
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + length);
        } else if (type == "IEND") {
            if (length != 0) return "IEND length";
        }
        at += 12 + size_t(length);
    }
    // Comparing the whole list demands exactly one chunk of each type, so picture data split over
    // two IDAT chunks is refused.
    if (out.chunk_types != std::vector<std::string>{"IHDR", "IDAT", "IEND"}) return "chunk order";

    if (idat.size() < 6) return "zlib stream too short";
    // The two header bytes read as a big-endian number must divide by 31: 0x7801 is 30721, or 31 *
    // 991.
    if (idat[0] != 0x78 || idat[1] != 0x01 || (idat[0] * 256 + idat[1]) % 31 != 0)
        return "zlib header";
    size_t p = 2;
    bool final_seen = false;
    while (!final_seen) {
        // Five bytes of block header and the four of the Adler-32 must remain. The size check
        // before the loop and the one before each copy keep p within idat, so the subtraction does
        // not wrap.
        if (idat.size() - p < 5 + 4) return "stored block header truncated";
        const uint8_t head = idat[p];
        // Bit 0 marks the last block and bits 1-2 give the type, 0 for stored. A stored block ends
        // on a byte boundary, so each header starts in a fresh byte and its upper five bits are
        // padding.
        if ((head & 0x06) != 0) return "not a stored block";
        if ((head & 0xF8) != 0) return "stray bits in block header";
        final_seen = (head & 1) != 0;
        const unsigned len = idat[p + 1] | idat[p + 2] << 8;
        const unsigned nlen = idat[p + 3] | idat[p + 4] << 8;
        // NLEN is the one's complement of LEN: a length of 4 is stored as 0x0004 and 0xFFFB.
        if ((len ^ 0xFFFF) != nlen) return "NLEN mismatch";
        p += 5;
        if (idat.size() - p < len + 4) return "stored block data truncated";
        out.raw.insert(out.raw.end(), idat.begin() + long(p), idat.begin() + long(p + len));
        out.block_lengths.push_back(len);
        p += len;
    }
    // The final block must be followed by the checksum and nothing else.
    if (idat.size() - p != 4) return "bytes after the Adler-32";
    uint32_t a = 1, b = 0;
    for (uint8_t v : out.raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    if (be32(&idat[p]) != (b << 16 | a)) return "Adler-32";

    // Each row is one filter byte followed by three bytes per pixel.
    const size_t row = 3 * size_t(out.width) + 1;
    if (out.raw.size() != row * out.height) return "raw size";
    for (size_t y = 0; y < out.height; ++y) {
        const uint8_t* r = &out.raw[y * row];
        if (r[0] != 0) return "filter byte";
        for (size_t x = 0; x < out.width; ++x)
            out.pixels.push_back(uint32_t(r[1 + 3 * x]) << 16 | uint32_t(r[2 + 3 * x]) << 8 |
                                 r[3 + 3 * x]);
    }
    return "";
}

// Pixels with a busy pattern and a non-zero top byte, which the writer must ignore.
std::vector<uint32_t> test_picture(int width, int height) {
    std::vector<uint32_t> px(size_t(width) * size_t(height));
    // A linear congruential sequence with a fixed start, relying on unsigned wraparound, so every
    // run gets the same pixels.
    uint32_t s = 0x12345678u;
    for (auto& v : px) {
        s = s * 1664525u + 1013904223u;
        v = s;
    }
    return px;
}

class Png : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep tests that run at the same time out of each other's
        // folders.
        dir = fs::temp_directory_path() /
              ("ferl_png_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

struct size_case {
    int width, height;
    std::vector<size_t> blocks;  // expected stored-block lengths
};

TEST_F(Png, WrittenPicturesDecodeToTheSamePixels) {
    // Raw size is (3 * width + 1) * height, cut into blocks of at most 65535 bytes. For 256x240
    // that is 769 * 240 = 184560, or two full blocks and 53490.
    const size_case cases[] = {
        {1, 1, {4}},
        {3, 2, {20}},
        {256, 240, {65535, 65535, 53490}},
        // One row of 65539 bytes: a single row already spans two blocks.
        {21846, 2, {65535, 65535, 8}},
        // Raw data of exactly one full block: no empty block may follow it.
        {28, 771, {65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto px = test_picture(c.width, c.height);
        const fs::path path = dir / "pic.png";
        ASSERT_TRUE(cyc_write_png(path.c_str(), px.data(), c.width, c.height));
        const auto file = read_file(path);
        decoded_png d;
        ASSERT_EQ(decode_png(file, d), "");
        EXPECT_EQ(d.width, uint32_t(c.width));
        EXPECT_EQ(d.height, uint32_t(c.height));
        EXPECT_EQ(d.block_lengths, c.blocks);
        ASSERT_EQ(d.pixels.size(), px.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < px.size(); ++i) mismatches += d.pixels[i] != (px[i] & 0xFFFFFFu);
        EXPECT_EQ(mismatches, 0u);
        const size_t raw = (3 * size_t(c.width) + 1) * size_t(c.height);
        // Signature 8, IHDR 25, IDAT with its 12 bytes of framing, 2 of zlib header, 5 per block
        // and 4 of Adler-32, then IEND 12. A 1x1 picture makes 72 bytes.
        EXPECT_EQ(file.size(), 8 + 25 + (12 + 2 + raw + 5 * c.blocks.size() + 4) + 12);
    }
}

TEST_F(Png, OnePixelRawBytes) {
    const uint32_t px = 0x00FF8000u;
    const fs::path path = dir / "one.png";
    ASSERT_TRUE(cyc_write_png(path.c_str(), &px, 1, 1));
    decoded_png d;
    ASSERT_EQ(decode_png(read_file(path), d), "");
    EXPECT_EQ(d.raw, (std::vector<uint8_t>{0x00, 0xFF, 0x80, 0x00}));
    EXPECT_EQ(d.block_lengths, std::vector<size_t>{4});
}

TEST_F(Png, RefusesPicturesItCannotEncode) {
    // Only four pixels exist, so the large sizes must be refused before any pixel is read. A chunk
    // length may not exceed 2^31 - 1, and 30000x30000 needs 90001 * 30000 = 2700030000 bytes.
    const uint32_t px[4] = {};
    const int sizes[][2] = {
        {0, 1}, {1, 0}, {0, 0}, {-1, 4}, {4, -1},
        // Image data past what one chunk's length can hold.
        {30000, 30000}, {0x7FFFFFFF, 1},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        const fs::path path = dir / "refused.png";
        EXPECT_FALSE(cyc_write_png(path.c_str(), px, s[0], s[1]));
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(Png, UnwritablePathFailsAndLeavesNoFile) {
    const uint32_t px = 0x123456u;
    const fs::path missing = dir / "no_such_folder" / "shot.png";
    EXPECT_FALSE(cyc_write_png(missing.c_str(), &px, 1, 1));
    EXPECT_FALSE(fs::exists(missing));
    // A folder in place of the file.
    EXPECT_FALSE(cyc_write_png(dir.c_str(), &px, 1, 1));
}

// Cross-check with an independent inflater and CRC: Python's zlib.
TEST_F(Png, PythonZlibReadsTheFile) {
    if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with zlib not available";
    const fs::path script = dir / "check.py";
    {
        // The enclosing block closes the stream, so the script is fully on disk before Python
        // opens it.
        std::ofstream s(script);
        s << "import struct, sys, zlib\n"
             "png = open(sys.argv[1], 'rb').read()\n"
             "w, h = int(sys.argv[3]), int(sys.argv[4])\n"
             "assert png[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
             "at, idat = 8, b''\n"
             "while at < len(png):\n"
             "    n, = struct.unpack('>I', png[at:at+4])\n"
             "    body = png[at+4:at+8+n]\n"
             "    crc, = struct.unpack('>I', png[at+8+n:at+12+n])\n"
             "    assert zlib.crc32(body) == crc, body[:4]\n"
             "    if body[:4] == b'IHDR': assert struct.unpack('>II', body[4:12]) == (w, h)\n"
             "    if body[:4] == b'IDAT': idat += body[4:]\n"
             "    at += 12 + n\n"
             "raw = zlib.decompress(idat)\n"
             "rgb = open(sys.argv[2], 'rb').read()\n"
             "row = 3 * w\n"
             "assert len(raw) == (row + 1) * h\n"
             "for y in range(h):\n"
             "    assert raw[y*(row+1)] == 0\n"
             "    assert raw[y*(row+1)+1:(y+1)*(row+1)] == rgb[y*row:(y+1)*row], y\n";
    }
    const int sizes[][2] = {{256, 240}, {21846, 2}};
    for (const auto& sz : sizes) {
        SCOPED_TRACE(std::to_string(sz[0]) + "x" + std::to_string(sz[1]));
        const auto px = test_picture(sz[0], sz[1]);
        std::vector<uint8_t> rgb;
        for (uint32_t v : px) rgb.insert(rgb.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        const fs::path png = dir / "pic.png", expect = dir / "pic.rgb";
        // The temporary stream is destroyed at the end of this statement, which flushes the file
        // before the command below reads it.
        std::ofstream(expect, std::ios::binary)
            .write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
        ASSERT_TRUE(cyc_write_png(png.c_str(), px.data(), sz[0], sz[1]));
        const std::string cmd = "python3 '" + script.string() + "' '" + png.string() + "' '" +
                                expect.string() + "' " + std::to_string(sz[0]) + " " +
                                std::to_string(sz[1]);
        // A failed assert in the script makes Python exit with a non-zero status, which arrives
        // here.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
}

}  // namespace

}  // namespace png_test
