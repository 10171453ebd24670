/*
 * Checks which cartridge images the loader takes or refuses, and what state a load leaves behind.
 * Table rows become header descriptions, which ines_image turns into bytes for cyc_load_ines; a
 * second table skips the image and gives board descriptions straight to cyc_ines_acceptable. The
 * remaining iNES tests load one image and then look at the global hw_cart and at reads through the
 * bus. That state outlives a test, so each test that inspects it first makes a load of its own
 * succeed. The disk loader gets a single refusal check.
 */
#include <gtest/gtest.h>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/loader.h"
#include "tests/unit/ines_images.h"

namespace loader_test {

namespace {

constexpr uint32_t K = 1024;

struct load_case {
    const char* name;
    // Fields a row leaves out keep the defaults of ines_hdr, so a row names only what sets its
    // case apart.
    ines_hdr h;
    // A row that leaves this out expects a refusal.
    bool ok = false;
};

// Many rows come in pairs that differ in one field, to pin both sides of a limit. In NES 2.0 rows
// each nibble of b10 and b11 is a shift count giving 64 << n bytes: b10 = 0x0B is 64 << 11 = 128
// KB of volatile PRG RAM, and 0xBB adds another 128 KB of non-volatile RAM, which passes the
// limit. Likewise b11 = 7 is 8 KB of CHR RAM and 0x0F is 2 MB. Designators must follow the
// declaration order of ines_hdr.
const load_case LOADS[] = {
    {"nrom", {}, true},
    {"nrom nes2 submapper 0", {.nes2 = true}, true},
    {"nrom nes2 submapper 1", {.nes2 = true, .sub = 1}, false},
    {"ines chr ram by default", {.chr_kb = 0}, true},
    {"nes2 without chr rom or chr ram", {.chr_kb = 0, .nes2 = true}, false},
    {"nes2 with chr rom and chr ram", {.nes2 = true, .b11 = 7}, false},
    {"vs system", {.console = 1}, false},
    {"playchoice", {.console = 2}, false},
    {"nes2 dendy timing", {.nes2 = true, .b12 = 3}, false},
    {"nes2 128k prg ram", {.nes2 = true, .b10 = 0x0B}, true},
    {"nes2 over 128k prg ram", {.nes2 = true, .b10 = 0xBB}, false},
    {"nes2 over 1m chr ram", {.chr_kb = 0, .nes2 = true, .b11 = 0x0F}, false},
    {"unsupported board", {.mapper = 6}, false},
    {"disk system board", {.mapper = 20}, false},
    {"fme-7", {.mapper = 69}, true},
    {"mmc1", {.chr_kb = 0, .mapper = 1}, true},
    {"mmc1a", {.chr_kb = 0, .mapper = 155}, true},
    {"mmc1 four-screen", {.chr_kb = 0, .mapper = 1, .flags = 8}, false},
    {"mmc1 512k with 8k chr ram", {.prg_kb = 512, .chr_kb = 0, .mapper = 1}, true},
    {"mmc1 512k with 16k chr", {.prg_kb = 512, .chr_kb = 16, .mapper = 1}, false},
    {"mmc1 1m prg", {.prg_kb = 1024, .chr_kb = 0, .mapper = 1}, false},
    {"mmc1 256k chr", {.chr_kb = 256, .mapper = 1}, false},
    {"mmc1 nes2 16k ram 64k chr", {.chr_kb = 64, .mapper = 1, .nes2 = true, .b10 = 0x08}, true},
    {"mmc1 nes2 32k ram 16k chr", {.chr_kb = 16, .mapper = 1, .nes2 = true, .b10 = 0x09}, false},
    {"mmc1 nes2 16k ram 128k chr", {.chr_kb = 128, .mapper = 1, .nes2 = true, .b10 = 0x08}, false},
    {"mmc1 sub 1 surom", {.prg_kb = 512, .chr_kb = 0, .mapper = 1, .nes2 = true, .sub = 1, .b10 = 0x07, .b11 = 0x07}, true},
    {"mmc1 sub 1 256k", {.prg_kb = 256, .chr_kb = 0, .mapper = 1, .nes2 = true, .sub = 1, .b10 = 0x07, .b11 = 0x07}, false},
    {"mmc1 sub 2 sorom", {.prg_kb = 256, .chr_kb = 0, .mapper = 1, .nes2 = true, .sub = 2, .b10 = 0x08, .b11 = 0x07}, true},
    {"mmc1 sub 2 8k ram", {.prg_kb = 256, .chr_kb = 0, .mapper = 1, .nes2 = true, .sub = 2, .b10 = 0x07, .b11 = 0x07}, false},
    {"mmc1 sub 4 sxrom", {.prg_kb = 256, .chr_kb = 0, .mapper = 1, .nes2 = true, .sub = 4, .b10 = 0x09, .b11 = 0x07}, true},
    {"mmc1 sub 5 serom", {.prg_kb = 32, .mapper = 1, .nes2 = true, .sub = 5}, true},
    {"mmc1 sub 5 64k", {.prg_kb = 64, .mapper = 1, .nes2 = true, .sub = 5}, false},
    {"mmc1 sub 6", {.mapper = 1, .nes2 = true, .sub = 6}, false},
    {"mmc1 sub 7", {.mapper = 1, .nes2 = true, .sub = 7}, true},
    {"mmc1 sub 8", {.mapper = 1, .nes2 = true, .sub = 8}, false},
};

// Board constraints of boards this build refuses anyway, checked on the rule itself.
struct rule_case {
    const char* name;
    cart_info c;
    bool ok = false;
};

// Sizes are in bytes, unlike the KB fields of the image headers. The arguments are positional, so
// a row with only CHR RAM must still pass zeros for ram and nvram.
cart_info info(uint16_t mapper, uint8_t sub, uint32_t prg, uint32_t chr, uint32_t ram = 0,
               uint32_t nvram = 0, uint32_t chr_ram = 0, uint8_t fs = 0) {
    // Zeroed first, so a field not set below never holds a stray value.
    cart_info c{};
    c.mapper = mapper;
    c.submapper = sub;
    c.prg_rom = prg;
    c.chr_rom = chr;
    c.prg_ram = ram;
    c.prg_nvram = nvram;
    c.chr_ram = chr_ram;
    c.four_screen = fs;
    // Rows count as NES 2.0, the format that can state a submapper and separate volatile and
    // non-volatile RAM sizes.
    c.nes2 = 1;
    return c;
}

// The RAM rows show that the split matters as well as the total: 8 KB + 32 KB passes for mapper 5,
// while 16 KB + 8 KB does not, and a single 48 KB fails where 64 KB passes.
const rule_case RULES[] = {
    {"uxrom sub 2", info(2, 2, 128 * K, 0, 0, 0, 8 * K), true},
    {"uxrom sub 3", info(2, 3, 128 * K, 0, 0, 0, 8 * K), false},
    {"camerica sub 2", info(71, 2, 128 * K, 0, 0, 0, 8 * K), false},
    {"vrc2/4 sub 3", info(23, 3, 128 * K, 128 * K), true},
    {"vrc2/4 sub 4", info(23, 4, 128 * K, 128 * K), false},
    {"ss88006 16k ram", info(18, 0, 128 * K, 128 * K, 16 * K), false},
    {"mmc5 two chips 8k+32k", info(5, 0, 256 * K, 256 * K, 8 * K, 32 * K), true},
    {"mmc5 two chips 16k+8k", info(5, 0, 256 * K, 256 * K, 16 * K, 8 * K), false},
    {"mmc5 48k", info(5, 0, 256 * K, 256 * K, 48 * K), false},
    {"mmc5 64k", info(5, 0, 256 * K, 256 * K, 64 * K), true},
    {"fcg sub 4 eeprom", info(16, 4, 256 * K, 256 * K, 0, 256), false},
    {"fcg sub 5 eeprom", info(16, 5, 256 * K, 256 * K, 0, 256), true},
    {"namco 163 sub 1 with ram", info(19, 1, 128 * K, 128 * K, 8 * K), false},
    {"namco 163 without chr rom", info(19, 0, 128 * K, 0, 0, 0, 8 * K), false},
    {"ntdec 64k", info(40, 0, 64 * K, 8 * K), true},
    {"ntdec 32k", info(40, 0, 32 * K, 8 * K), false},
    {"irem 78 sub 2", info(78, 2, 128 * K, 64 * K), false},
    {"oeka kids", info(96, 0, 128 * K, 0, 0, 0, 32 * K), true},
    {"oeka kids 8k chr ram", info(96, 0, 128 * K, 0, 0, 0, 8 * K), false},
    {"cnrom protection sub 5", info(185, 5, 32 * K, 8 * K), true},
    {"cnrom protection sub 3", info(185, 3, 32 * K, 8 * K), false},
    {"namco 175 sub 0", info(210, 0, 128 * K, 128 * K), false},
    {"namco 340 ram", info(210, 2, 128 * K, 128 * K, 8 * K), false},
    {"lrog017", info(77, 0, 128 * K, 32 * K, 0, 0, 8 * K, 1), true},
    {"lrog017 without chr rom", info(77, 0, 128 * K, 0, 0, 0, 8 * K, 1), false},
    {"tqrom", info(119, 0, 128 * K, 64 * K, 0, 0, 8 * K), true},
    {"tqrom 16k chr ram", info(119, 0, 128 * K, 64 * K, 0, 0, 16 * K), false},
    {"gxrom sub 1", info(66, 1, 128 * K, 32 * K), false},
};

}  // namespace

TEST(LoadInes, AcceptsAndRefuses) {
    for (const load_case& t : LOADS) {
        // Names the row in a failure message; the EXPECT below lets the remaining rows run.
        SCOPED_TRACE(t.name);
        std::vector<uint8_t> img = ines_image(t.h);
        EXPECT_EQ(cyc_load_ines(img.data(), img.size()), t.ok);
    }
    for (const rule_case& t : RULES) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(cyc_ines_acceptable(t.c), t.ok);
    }
    EXPECT_FALSE(cyc_load_ines(nullptr, 0));
}

// Loads a good image, marks its RAM, then tries three bad ones. The pointer, the header record and
// the RAM byte must all survive, so a refusal may not touch the cartridge in place.
TEST(LoadInes, FailedLoadKeepsThePreviousCartridge) {
    std::vector<uint8_t> img = ines_image(ines_hdr{.prg_kb = 128, .chr_kb = 0, .mapper = 1});
    // ASSERT, because everything after it reads the cartridge this load sets up.
    ASSERT_TRUE(cyc_load_ines(img.data(), img.size()));
    hw_cart_cpu_write(0x6123, 0x5A);
    const uint8_t* prg = hw_cart.prg_data;

    std::vector<uint8_t> bad = ines_image(ines_hdr{.mapper = 1, .flags = 8});
    EXPECT_FALSE(cyc_load_ines(bad.data(), bad.size()));
    std::vector<uint8_t> refused = ines_image(ines_hdr{.mapper = 5, .nes2 = true, .sub = 1});
    EXPECT_FALSE(cyc_load_ines(refused.data(), refused.size()));
    // Cut to 100 bytes, a 16-byte header leaves only 84 bytes of data.
    bad.resize(100);
    EXPECT_FALSE(cyc_load_ines(bad.data(), bad.size()));

    EXPECT_EQ(hw_cart.prg_data, prg);
    EXPECT_EQ(hw_cart.board, 1);
    EXPECT_EQ(hw_cart.header.prg_rom, 128 * K);
    // 128 KB is 32 pages of 4 KB, and $F000 lies in the last of them, so the expected byte is that
    // page's index, 31.
    EXPECT_EQ(hw_bus_read(0xF000), 31);  // last 16 KB fixed at $C000
    uint8_t v = 0;
    EXPECT_TRUE(hw_cart_cpu_read(0x6123, &v));
    EXPECT_EQ(v, 0x5A);
}

TEST(LoadInes, BuffersAndRecord) {
    // Set beforehand so that the zero checked below can only come from the load.
    hw_prg_modified = 1;
    // 24 KB of PRG in the exponent form: a 32 KB buffer whose last 8 KB are zero.
    ines_hdr h{.prg_kb = 24, .chr_kb = 0, .flags = 1, .nes2 = true, .b9 = 0x0F,
               .b11 = 0x05, .prg_lo = (13 << 2) | 1};
    // A low nibble of 0xF in b9 selects the exponent form, where prg_lo holds the exponent above a
    // two-bit multiplier: 2^13 * (1 * 2 + 1) = 24576 bytes.
    std::vector<uint8_t> img = ines_image(h);
    ASSERT_TRUE(cyc_load_ines(img.data(), img.size()));
    EXPECT_EQ(hw_cart.prg_size, 24 * K);
    // Counts 4 KB pages of the padded 32 KB buffer, while prg_size keeps the 24 KB of the header.
    EXPECT_EQ(hw_cart.prg_pages, 8u);
    // $A000 is 8 KB into the PRG, page 2; $E000 is 24 KB in, the first padded byte.
    EXPECT_EQ(hw_bus_read(0xA000), 2);
    EXPECT_EQ(hw_bus_read(0xE000), 0);
    EXPECT_EQ(hw_bus_read(0xFFFF), 0);
    EXPECT_EQ(hw_prg_modified, 0);
    EXPECT_EQ(hw_cart.mirroring, 1);
    // 2 KB of CHR RAM in a 4 KB buffer; pattern pages past 2 KB wrap onto it.
    EXPECT_EQ(hw_cart.chr_is_ram, 1);
    EXPECT_EQ(hw_cart.chr_size, 2 * K);
    EXPECT_EQ(hw_cart.chr_pages, 4u);
    EXPECT_EQ(hw_cart.chr_ram_size, 2 * K);
    for (uint8_t w : hw_cart.chr_writable) EXPECT_EQ(w, 1);
    hw_cart.chr_data[0x10] = 0xAB;
    // 0x0810 is 0x10 past the 2 KB mark, so it must show the byte just stored at 0x10.
    EXPECT_EQ(hw_cart_chr_read(0x0810), 0xAB);
}

TEST(LoadFds, RefusesAWrongBios) {
    // The BIOS is one byte short of 8 KB; the disk has the length of one full side.
    std::vector<uint8_t> bios(8191, 0), disk(65500, 0);
    EXPECT_FALSE(cyc_load_fds(bios.data(), bios.size(), disk.data(), disk.size(), nullptr));
}

}  // namespace loader_test
