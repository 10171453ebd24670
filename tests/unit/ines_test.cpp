/*
 * Decodes cartridge and disk images that are built in memory, and compares the decoded sizes, ids
 * and status codes with expected values. Header bytes alone are covered by a table of generated
 * images passed to nes_cart_image. The correction tests call nes_cart_decode with a known_dump row
 * of their own, whose CRC they first take from the image body with nes_crc32. That CRC is in turn
 * checked against a known value and a bit-at-a-time calculation. Disk images go through
 * nes_fds_image as a second table. The tests share only constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/ines.h"
#include "tests/unit/ines_images.h"

namespace ines_test {

namespace {

constexpr uint32_t K = 1024;

// One header and the decode expected from it. Rows are filled by position after the header, so a
// new field belongs at the end; inserting one earlier would shift the numbers of existing rows.
// Trailing fields left out expect 0, and a row with ok false needs none of them.
struct decode_case {
    const char* name;
    ines_hdr h;
    bool ok = false;
    uint32_t prg_rom = 0, chr_rom = 0, prg_ram = 0, prg_nvram = 0, chr_ram = 0;
    uint16_t mapper = 0;
    uint8_t sub = 0, four_screen = 0;
};

// Battery, trainer and four-screen bits of byte 6.
constexpr uint8_t VERT = 1, BAT = 2, TRAINER = 4, FOUR = 8;

// RAM sizes here often come from the mapper rather than the header: mapper 1 with the battery bit
// and byte 8 zero expects 32 KB of NVRAM, while byte 8 set to 1 gives 8 KB. In NES 2.0 rows a
// nibble n of bytes 10 and 11 means 64 << n bytes, so 7 is 8 KB. The exponent form is chosen by
// the low nibble 0xF of byte 9: byte 4 of (12 << 2) | 1 is 2^12 * (1 * 2 + 1) = 12288 bytes, and
// 0x08 is 2^2 * 1 = 4 bytes, which is refused.
const decode_case DECODE[] = {
    {"nrom", {.prg_kb = 32, .chr_kb = 8}, true, 32 * K, 8 * K, 0, 0, 0},
    {"mmc1 default ram", {.chr_kb = 0, .mapper = 1}, true, 32 * K, 0, 32 * K, 0, 8 * K, 1},
    {"mmc1 battery default", {.chr_kb = 0, .mapper = 1, .flags = BAT}, true, 32 * K, 0, 0, 32 * K, 8 * K, 1},
    {"mmc1 byte 8", {.chr_kb = 0, .mapper = 1, .flags = BAT, .b8 = 1}, true, 32 * K, 0, 0, 8 * K, 8 * K, 1},
    {"mmc5 64k", {.mapper = 5}, true, 32 * K, 8 * K, 64 * K, 0, 0, 5},
    {"mmc3 8k", {.mapper = 4}, true, 32 * K, 8 * K, 8 * K, 0, 0, 4},
    {"namco no battery", {.mapper = 19}, true, 32 * K, 8 * K, 0, 0, 0, 19},
    {"namco battery", {.mapper = 19, .flags = BAT}, true, 32 * K, 8 * K, 0, 8 * K, 0, 19},
    {"bnrom small chr", {.mapper = 34}, true, 32 * K, 8 * K, 0, 0, 0, 34},
    {"nina 16k chr", {.chr_kb = 16, .mapper = 34}, true, 32 * K, 16 * K, 8 * K, 0, 0, 34},
    {"dxrom battery", {.mapper = 206, .flags = BAT}, true, 32 * K, 8 * K, 0, 8 * K, 0, 206},
    {"bandai battery", {.mapper = 16, .flags = BAT, .b8 = 4}, true, 32 * K, 8 * K, 0, 256, 0, 16},
    {"bandai plain", {.mapper = 16, .b8 = 4}, true, 32 * K, 8 * K, 0, 0, 0, 16},
    {"x1-005", {.mapper = 80}, true, 32 * K, 8 * K, 128, 0, 0, 80},
    {"x1-017 battery", {.mapper = 82, .flags = BAT}, true, 32 * K, 8 * K, 0, 5120, 0, 82},
    {"ba-jump2", {.chr_kb = 0, .mapper = 153}, true, 32 * K, 0, 0, 8 * K, 8 * K, 153},
    {"datach", {.chr_kb = 0, .mapper = 157, .flags = BAT}, true, 32 * K, 0, 0, 128, 8 * K, 157},
    {"x24c01", {.mapper = 159}, true, 32 * K, 8 * K, 0, 128, 0, 159},
    {"cprom chr ram", {.chr_kb = 0, .mapper = 13}, true, 32 * K, 0, 0, 0, 16 * K, 13},
    {"oeka kids chr ram", {.chr_kb = 0, .mapper = 96}, true, 32 * K, 0, 0, 0, 32 * K, 96},
    {"lrog017", {.mapper = 77}, true, 32 * K, 8 * K, 0, 0, 8 * K, 77, 0, 1},
    {"tqrom", {.chr_kb = 16, .mapper = 119}, true, 32 * K, 16 * K, 0, 0, 8 * K, 119},
    {"namco 175 no battery", {.mapper = 210, .b8 = 1}, true, 32 * K, 8 * K, 0, 0, 0, 210, 2},
    {"namco 175 battery", {.mapper = 210, .flags = BAT}, true, 32 * K, 8 * K, 0, 8 * K, 0, 210, 1},
    {"irem 78 four-screen", {.mapper = 78, .flags = FOUR}, true, 32 * K, 8 * K, 0, 0, 0, 78, 3, 0},
    {"nes2 fields", {.mapper = 0x101, .nes2 = true, .sub = 5, .b10 = 0x77, .b11 = 0x70}, true,
     32 * K, 8 * K, 8 * K, 8 * K, 0, 0x101, 5},
    {"nes2 no ram defaults", {.chr_kb = 0, .mapper = 1, .nes2 = true, .b11 = 0x07}, true, 32 * K, 0, 0,
     0, 8 * K, 1},
    {"nes2 x1 ram", {.mapper = 552, .nes2 = true}, true, 32 * K, 8 * K, 5120, 0, 0, 552},
    {"nes2 exponent 12k", {.prg_kb = 12, .nes2 = true, .b9 = 0x0F, .prg_lo = (12 << 2) | 1}, true,
     12 * K, 8 * K, 0, 0, 0},
    {"nes2 exponent too large", {.prg_kb = 32, .nes2 = true, .b9 = 0x0F, .prg_lo = 0x6C}, false},
    {"nes2 exponent 4 bytes", {.prg_kb = 32, .nes2 = true, .b9 = 0x0F, .prg_lo = 0x08}, false},
    {"no prg", {.prg_kb = 0}, false},
};

}  // namespace

TEST(InesDecode, HeaderTable) {
    for (const decode_case& t : DECODE) {
        SCOPED_TRACE(t.name);
        std::vector<uint8_t> img = ines_image(t.h);
        cart_info c;
        // ASSERT leaves the whole test, so a wrong result here also stops the rows after it; the
        // EXPECT lines below let the loop go on.
        ASSERT_EQ(nes_cart_image(img.data(), img.size(), &c), t.ok);
        if (!t.ok) continue;
        EXPECT_EQ(c.prg_rom, t.prg_rom);
        EXPECT_EQ(c.chr_rom, t.chr_rom);
        EXPECT_EQ(c.prg_ram, t.prg_ram);
        EXPECT_EQ(c.prg_nvram, t.prg_nvram);
        EXPECT_EQ(c.chr_ram, t.chr_ram);
        EXPECT_EQ(c.mapper, t.mapper);
        EXPECT_EQ(c.submapper, t.sub);
        EXPECT_EQ(c.four_screen, t.four_screen);
        EXPECT_EQ(c.nes2, t.h.nes2 ? 1 : 0);
    }
}

TEST(InesDecode, FlagsTimingAndSizes) {
    ines_hdr h{.flags = VERT | TRAINER, .nes2 = true, .console = 1, .b12 = 2};
    std::vector<uint8_t> img = ines_image(h);
    cart_info c;
    ASSERT_TRUE(nes_cart_image(img.data(), img.size(), &c));
    // 16 header bytes plus the 512-byte trainer.
    EXPECT_EQ(c.prg_offset, 528u);
    EXPECT_EQ(c.mirroring, 1);
    EXPECT_EQ(c.trainer, 1);
    EXPECT_EQ(c.console_type, 1);
    EXPECT_EQ(c.timing, 2);

    // Trailing bytes are ignored; one byte short of PRG + CHR is refused.
    img = ines_image(ines_hdr{}, 32 * K, 8 * K, 100);
    EXPECT_TRUE(nes_cart_image(img.data(), img.size(), &c));
    img = ines_image(ines_hdr{}, 32 * K, 8 * K - 1);
    EXPECT_FALSE(nes_cart_image(img.data(), img.size(), &c));
    EXPECT_FALSE(nes_cart_image(img.data(), 15, &c));
    img[0] = 'M';
    EXPECT_FALSE(nes_cart_image(img.data(), img.size(), &c));
}

TEST(InesDecode, KnownDumpCorrections) {
    // A mapper-1 dump with a row that says: 8 KB PRG NVRAM, submapper 5, vertical.
    ines_hdr h{.chr_kb = 0, .mapper = 1, .flags = BAT};
    std::vector<uint8_t> img = ines_image(h);
    // The CRC starts after the 16 header bytes, so header bytes can be changed later without
    // losing the match with the row.
    uint32_t crc = nes_crc32(0, img.data() + 16, 32 * K);
    known_dump row{};
    row.crc32 = crc;
    row.mapper = row.alias = 1;
    row.submapper = 5;
    // The row numbers mirroring differently from cart_info: 2 here is decoded as 1. The header
    // leaves its vertical bit clear, so the 1 can only come from the row.
    row.mirroring = 2;
    row.ram_valid = 1;
    row.prg_nvram = 8192;
    row.prg_size = 32 * K;
    cart_info c;
    ASSERT_TRUE(nes_cart_decode(img.data(), img.size(), &c, &row, 1));
    EXPECT_EQ(c.submapper, 5);
    EXPECT_EQ(c.mirroring, 1);
    // Without the row this header would get the 32 KB battery default of mapper 1.
    EXPECT_EQ(c.prg_nvram, 8192u);
    EXPECT_EQ(c.battery, 1);

    // Byte 8 given: the header's RAM wins over the row, the rest still applies.
    img[8] = 2;
    ASSERT_TRUE(nes_cart_decode(img.data(), img.size(), &c, &row, 1));
    // Byte 8 counts 8 KB units, so 2 gives 16 KB in place of the row's 8192 bytes.
    EXPECT_EQ(c.prg_nvram, 16 * K);
    EXPECT_EQ(c.submapper, 5);

    // A NES 2.0 mapper-1 header is never looked up.
    std::vector<uint8_t> n2 = ines_image(ines_hdr{.chr_kb = 0, .mapper = 1, .nes2 = true, .b11 = 7});
    ASSERT_TRUE(nes_cart_decode(n2.data(), n2.size(), &c, &row, 1));
    // The PRG bytes equal those the row's CRC was taken from, so a lookup would have set submapper
    // 5.
    EXPECT_EQ(c.submapper, 0);

    // The alias finds dumps filed under another number; a foreign mapper does not match.
    std::vector<uint8_t> t = ines_image(ines_hdr{.mapper = 33});
    known_dump alias{};
    // 32 KB PRG and 8 KB CHR, hashed as one run.
    alias.crc32 = nes_crc32(0, t.data() + 16, 40 * K);
    alias.mapper = 48;
    alias.alias = 33;
    ASSERT_TRUE(nes_cart_decode(t.data(), t.size(), &c, &alias, 1));
    // The header's 33 matches the row's alias, and the decoded number is then the row's mapper,
    // 48.
    EXPECT_EQ(c.mapper, 48);
    alias.alias = 34;
    ASSERT_TRUE(nes_cart_decode(t.data(), t.size(), &c, &alias, 1));
    // The CRC still matches, but 33 is neither 48 nor 34, so the header's number stands.
    EXPECT_EQ(c.mapper, 33);

    // NES 2.0 mapper 185 with submapper 0 is looked up.
    std::vector<uint8_t> p = ines_image(ines_hdr{.mapper = 185, .nes2 = true});
    known_dump prot{};
    prot.crc32 = nes_crc32(0, p.data() + 16, 40 * K);
    prot.mapper = prot.alias = 185;
    prot.submapper = 4;
    ASSERT_TRUE(nes_cart_decode(p.data(), p.size(), &c, &prot, 1));
    EXPECT_EQ(c.submapper, 4);
}

TEST(InesDecode, ChrSizeRepair) {
    // The header says 8 KB CHR but the file holds 16 KB.
    std::vector<uint8_t> img = ines_image(ines_hdr{.chr_kb = 8}, 32 * K, 16 * K);
    known_dump row{};
    // Hashes all 48 KB after the header, not the 40 KB the header declares; the row can only be
    // found by looking at the file's real length.
    row.crc32 = nes_crc32(0, img.data() + 16, img.size() - 16);
    row.mapper = row.alias = 0;
    row.prg_size = 32 * K;
    row.chr_size = 16 * K;
    cart_info c;
    ASSERT_TRUE(nes_cart_decode(img.data(), img.size(), &c, &row, 1));
    EXPECT_EQ(c.chr_rom, 16 * K);
    ASSERT_TRUE(nes_cart_decode(img.data(), img.size(), &c, nullptr, 0));
    // With no rows to consult, the header's 8 KB stands and the other 8 KB count as trailing
    // bytes.
    EXPECT_EQ(c.chr_rom, 8 * K);

    // With a trainer the repair is not tried.
    std::vector<uint8_t> tr = ines_image(ines_hdr{.chr_kb = 8, .flags = TRAINER}, 32 * K, 16 * K);
    // This CRC covers the trainer as well, so hashing everything after the header would match the
    // row; the unchanged 8 KB shows that it has no effect.
    row.crc32 = nes_crc32(0, tr.data() + 16, tr.size() - 16);
    ASSERT_TRUE(nes_cart_decode(tr.data(), tr.size(), &c, &row, 1));
    EXPECT_EQ(c.chr_rom, 8 * K);
}

TEST(Crc32, CheckValueAndContinuation) {
    const uint8_t* digits = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(nes_crc32(0, digits, 9), 0xCBF43926u);
    // A finished CRC can be passed back in as the start value: 4 bytes and then 5 give the same
    // result as 9 at once.
    EXPECT_EQ(nes_crc32(nes_crc32(0, digits, 4), digits + 4, 5), 0xCBF43926u);
}

// Eight bytes a step, from any start and for any length, against the CRC
// taken one bit at a time, continued from any CRC.
TEST(Crc32, EveryStartAndLengthMatchesTheBitwiseCrc) {
    std::vector<uint8_t> data(80);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 151 + 7 + (i >> 3) * 29);
    for (uint32_t from : {0u, 0xCBF43926u, 0xFFFFFFFFu})
        for (size_t start = 0; start < 8; ++start)
            for (size_t length = 0; start + length <= data.size(); ++length) {
                // A finished CRC is stored inverted, so inverting it restores the running
                // register.
                uint32_t c = ~from;
                for (size_t i = start; i < start + length; ++i) {
                    c ^= data[i];
                    // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the
                    // polynomial is applied without a branch.
                    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
                }
                // At length 0 the two inversions cancel and the result must be the start value
                // itself.
                ASSERT_EQ(nes_crc32(from, data.data() + start, length), ~c)
                    << "from " << from << " start " << start << " length " << length;
            }
}

namespace {

// A zeroed image that starts with the 15-byte disk signature, without its terminating NUL. Sizes
// below 15 get only as much of it as fits.
std::vector<uint8_t> raw_disk(size_t size) {
    static const char SIG[] = "\x01*NINTENDO-HVC*";
    std::vector<uint8_t> v(size, 0);
    std::memcpy(v.data(), SIG, size < 15 ? size : 15);
    return v;
}

}  // namespace

// Layout 1 is an image with a 16-byte header, 2 is raw sides of 65500 bytes and 3 is QD sides of
// 65536 bytes; hint 3 forces the last.
TEST(FdsImage, Layouts) {
    struct disk_case {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t hint;
        bool ok = false;
        uint32_t layout, sides, mismatch, status;
    };
    std::vector<uint8_t> header(16 + 65500, 0);
    std::memcpy(header.data(), "FDS\x1A", 4);
    // Declares two sides while the data holds one. The decoder is expected to accept it, report 2
    // sides and set mismatch 1.
    header[4] = 2;
    std::vector<uint8_t> qd = raw_disk(65536);
    qd[58] = 2;
    // The CRC of the first 56 bytes is stored right after them, low byte first. With hint 0 this
    // is what tells a QD side from a raw one.
    uint16_t crc = nes_fds_crc16(qd.data(), 56);
    qd[56] = uint8_t(crc);
    qd[57] = uint8_t(crc >> 8);
    std::vector<uint8_t> bad_crc = qd;
    // One flipped bit makes the stored CRC wrong, so the same 65536 bytes are read as one raw side
    // with 36 bytes left over, hence mismatch 2.
    bad_crc[57] ^= 1;
    const disk_case cases[] = {
        {"raw two sides", raw_disk(2 * 65500), 0, true, 2, 2, 0, 0},
        {"raw extra byte", raw_disk(2 * 65500 + 1), 0, true, 2, 2, 2, 0},
        {"header short", header, 0, true, 1, 2, 1, 0},
        {"qd by hint", raw_disk(65536), 3, true, 3, 1, 0, 0},
        {"qd by stored crc", qd, 0, true, 3, 1, 0, 0},
        {"raw with wrong crc", bad_crc, 0, true, 2, 1, 2, 0},
        {"raw partial side", raw_disk(1000), 0, false, 2, 0, 2, 2},
        {"not a disk", std::vector<uint8_t>(70000, 0), 0, false, 0, 0, 0, 1},
        {"anything with qd hint", std::vector<uint8_t>(65536, 0), 3, true, 3, 1, 0, 0},
        {"header ignored under qd hint", header, 3, false, 3, 0, 2, 2},
        // A header counts at most 255 sides; a raw or QD image with more is
        // refused, its count given for the message.
        {"raw 255 sides", raw_disk(255 * 65500), 0, true, 2, 255, 0, 0},
        {"raw 256 sides", raw_disk(256 * 65500), 0, false, 2, 256, 0, 3},
        {"qd 255 sides", raw_disk(255 * 65536), 3, true, 3, 255, 0, 0},
        {"qd 256 sides", raw_disk(256 * 65536), 3, false, 3, 256, 0, 3},
    };
    for (const disk_case& t : cases) {
        SCOPED_TRACE(t.name);
        fds_image_info info;
        EXPECT_EQ(nes_fds_image(t.data.data(), t.data.size(), t.hint, &info), t.ok);
        // These fields are compared for refused images too, since the caller needs them for its
        // message.
        EXPECT_EQ(info.layout, t.layout);
        EXPECT_EQ(info.side_count, t.sides);
        EXPECT_EQ(info.mismatch, t.mismatch);
        EXPECT_EQ(info.status, t.status);
        EXPECT_EQ(info.offset, t.layout == 1 ? 16u : 0u);
    }
    fds_image_info info;
    EXPECT_FALSE(nes_fds_image(nullptr, 0, 3, &info));
    // Empty input reports status 1, unlike a too-short image under the same hint, which reports 2.
    EXPECT_EQ(info.status, 1u);
}

}  // namespace ines_test
