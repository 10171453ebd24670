// The BIOS check: candidates, the ".toml" text beside a BIOS, the places a
// BIOS may be named, and telling disk images from cartridges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/fds_bios.h"
#include "machine/ines.h"
#include "tests/unit/fds_images.h"

namespace fds_bios_test {

namespace {

// Tests BIOS recognition on real files in a temporary directory that is made before a test and
// removed after it. SetUp builds an 8192-byte image of $5A bytes and its CRC; the tests write it,
// or variants of it, with a ".toml" text of the same base name beside some of them. Status 0 means
// accepted, 1 that no file could be read, 2 that the contents are not the expected BIOS. One
// result object is reused within a test, so assertions read the latest call's outcome.
class FdsBios : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_biosXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        bios = std::string(8192, '\x5A');
        // Seed 0 starts a new CRC; the twice.rom case continues from this value to cover the
        // second copy.
        crc = nes_crc32(0, reinterpret_cast<const uint8_t*>(bios.data()), bios.size());
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
    // The temporary stream closes at the end of its statement, so the data is written out before
    // the path is returned. An existing name is overwritten.
    std::string write(const std::string& name, const std::string& data) const {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    std::string hex(uint32_t v) const {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", v);
        return b;
    }
    std::string dir, bios;
    uint32_t crc = 0;
};

}  // namespace

TEST_F(FdsBios, CheckByTomlText) {
    const std::string path = write("bios.rom", bios);
    fds_bios_result r{};
    // Without a text file: the common BIOS's CRC is expected.
    EXPECT_EQ(cyc_fds_bios_check(path.c_str(), 0, false, &r), 2);
    EXPECT_EQ(std::string(r.message),
              "Not the FDS BIOS: 8192 bytes, CRC " + hex(crc) + " (expected 8192 bytes, CRC 5E607DCF)");
    struct toml_case {
        std::string text;
        int status;
    };
    // Size and CRC must both match; a text without crc32 falls back to 5E607DCF. In the long-line
    // rows the prefix is exactly 255 characters (2 + 253, or 8 + 247), so what follows starts at
    // character 256 and must not count as a setting.
    const toml_case cases[] = {
        {"crc32 = 0x" + hex(crc) + "\n", 0},
        {"  crc32 = \"0x" + hex(crc) + "\"\n", 0},
        {"crc32 = 0x12345678\ncrc32 = 0x" + hex(crc) + "\n", 0},  // the last wins
        {"crc32 = 0x" + hex(crc) + "\nsize = 16384\n", 2},
        {"name = \"x\"\n", 2},
        // The tail of a line over 255 characters is dropped, not read as a
        // line of its own.
        {"crc32 = 0x" + hex(crc) + "\n# " + std::string(253, '-') + "crc32 = 0x12345678\n", 0},
        {"crc32 = 0x" + hex(crc) + "\nname = \"" + std::string(247, 'x') + "size = 16384\"\n", 0},
        {"# " + std::string(253, '-') + "\ncrc32 = 0x" + hex(crc) + "\n", 0},  // a line of 255
    };
    for (const toml_case& c : cases) {
        write("bios.toml", c.text);
        EXPECT_EQ(cyc_fds_bios_check(path.c_str(), 0, true, &r), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(std::string(r.message), "FDS BIOS OK (CRC " + hex(crc) + ")");
            ASSERT_NE(r.data, nullptr);
            EXPECT_EQ(r.data[100], 0x5A);
            // With true as the fourth argument a match hands over a buffer that the caller frees.
            // The pointer is cleared because r is used again.
            std::free(r.data);
            r.data = nullptr;
        }
    }
    // A given CRC overrides the text file; a short file fails.
    EXPECT_EQ(cyc_fds_bios_check(path.c_str(), crc, false, &r), 0);
    const std::string shorter = write("short.rom", bios.substr(0, 8191));
    EXPECT_EQ(cyc_fds_bios_check(shorter.c_str(), crc, false, &r), 2);
    // A file larger than a BIOS can be is not read through: not the BIOS,
    // with the reason; the size a text file gives widens the bound.
    const std::string larger = write("larger.rom", bios + "x");
    EXPECT_EQ(cyc_fds_bios_check(larger.c_str(), crc, true, &r), 2);
    EXPECT_EQ(r.size, 8193u);
    EXPECT_STREQ(r.reason, "is larger than 8192 bytes (8193 bytes)");
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(std::string(r.message),
              "Not the FDS BIOS: 8193 bytes, not read (expected 8192 bytes, CRC " + hex(crc) + ")");
    // The text gives only a size: the 16384 bytes are now read and no reason is set, but the
    // expected CRC is still 5E607DCF, so the check fails.
    const std::string twice = write("twice.rom", bios + bios);
    write("twice.toml", "size = 16384\n");
    EXPECT_EQ(cyc_fds_bios_check(twice.c_str(), 0, false, &r), 2);
    EXPECT_STREQ(r.reason, "");
    const uint32_t twice_crc = nes_crc32(crc, reinterpret_cast<const uint8_t*>(bios.data()), bios.size());
    EXPECT_EQ(std::string(r.message),
              "Not the FDS BIOS: 16384 bytes, CRC " + hex(twice_crc) + " (expected 16384 bytes, CRC 5E607DCF)");
    EXPECT_EQ(cyc_fds_bios_check(nullptr, 0, false, &r), 1);
    EXPECT_STREQ(r.message, "Cannot read (no file)");
    EXPECT_EQ(cyc_fds_bios_check((dir + "/none.rom").c_str(), 0, false, &r), 1);
    EXPECT_EQ(std::string(r.message), "Cannot read " + dir + "/none.rom");
}

// A command-line path is binding: if it is missing, the search ends with 1 although the settings
// name a good file. A missing settings file falls through to the project's, but one that exists
// with wrong contents ends the search with 2.
TEST_F(FdsBios, LocateBySource) {
    const std::string good = write("bios.rom", bios);
    write("bios.toml", "crc32 = 0x" + hex(crc) + "\n");
    const std::string missing = dir + "/gone.rom";
    fds_bios_result r{};
    auto locate = [&](const char* cl, const char* settings, const char* project) {
        fds_bios_sources s{cl, settings, project, 0};
        int status = cyc_fds_bios_locate(&s, false, &r);
        return status;
    };
    EXPECT_EQ(locate(missing.c_str(), good.c_str(), nullptr), 1);
    EXPECT_EQ(std::string(r.message), "Cannot read --fds-bios " + missing);
    EXPECT_STREQ(r.source, "--fds-bios");
    EXPECT_EQ(locate(good.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(std::string(r.message), "FDS BIOS OK (CRC " + hex(crc) + "), from --fds-bios");
    EXPECT_EQ(locate(nullptr, good.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(r.message), "FDS BIOS OK (CRC " + hex(crc) + ")");
    EXPECT_EQ(locate(nullptr, missing.c_str(), good.c_str()), 0);
    EXPECT_EQ(std::string(r.message),
              "The selected file is gone; FDS BIOS OK (CRC " + hex(crc) + "), from game.toml [fds] bios");
    EXPECT_EQ(locate(nullptr, missing.c_str(), nullptr), 1);
    EXPECT_STREQ(r.message, "The selected file is gone. No FDS BIOS selected");
    EXPECT_EQ(locate(nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(r.message, "No FDS BIOS selected");
    const std::string wrong = write("wrong.rom", std::string(100, 'x'));
    EXPECT_EQ(locate(nullptr, wrong.c_str(), good.c_str()), 2);
    EXPECT_STREQ(r.source, "config.ini [FDS] Bios");
}

TEST_F(FdsBios, DiskImageOrCartridge) {
    const std::vector<uint8_t> side = fdsimg::side({}, 0, fdsimg::RAW);
    EXPECT_TRUE(cyc_fds_image_file(write("a.fds", std::string(side.begin(), side.end())).c_str()));
    // The explicit length 5 keeps the NUL in the literal. The result is a bare 16-byte header with
    // a side count of 0.
    EXPECT_FALSE(cyc_fds_image_file(write("empty.fds", std::string(16, '\0').replace(0, 5, "FDS\x1A\0", 5)).c_str()));
    // The same bytes under two names: here the .qd extension decides.
    EXPECT_TRUE(cyc_fds_image_file(write("b.qd", std::string(65536, '\x33')).c_str()));
    EXPECT_FALSE(cyc_fds_image_file(write("b.bin", std::string(65536, '\x33')).c_str()));
    EXPECT_FALSE(cyc_fds_image_file((dir + "/none.fds").c_str()));
    // Without the length 16 the string would end at the literal's first NUL. The sizes fit the
    // header: 2 x 16384 bytes of PRG and 1 x 8192 of CHR.
    std::string cart = std::string("NES\x1A\x02\x01\0\0\0\0\0\0\0\0\0\0", 16) + std::string(32768 + 8192, '\0');
    EXPECT_FALSE(cyc_fds_image_file(write("c.nes", cart).c_str()));
}

}  // namespace fds_bios_test
