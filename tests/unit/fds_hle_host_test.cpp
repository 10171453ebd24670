// The disk-loading assist settings: word lists, layer resolution with its
// refusals, the status text and report line, and the BIOS anchor.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/fds_hle.h"
#include "cart/fds_media.h"
#include "host/disk_action.h"
#include "host/fds_hle_host.h"
#include "machine/loader.h"
#include "tests/unit/fds_images.h"

namespace fds_hle_host_test {

namespace {

using bytes = std::vector<uint8_t>;

// Follows the assist settings from typed words to the configured assist. Words become two values,
// auto-swap at index 0 and fast-load at index 1, where -1 means not said, 0 off and 1 on. A
// request stacks such pairs as layers beside facts about the disk; applying it resolves the axes
// separately, prints a report line, sets the status text and configures the assist. The request
// and the assist are global, so the plan tests share a fixture that clears both. The anchor tests
// load a BIOS first, because the lookup checks the loaded bytes.
TEST(FdsHleSettings, WordLists) {
    struct row {
        const char* text;
        bool ok;
        int swap, fast;
        const char* bad;
    };
    // Words are split at spaces, tabs, commas and plus signs; case is ignored and "-" equals "_".
    // Later words win: "all+no_auto_swap" first gives 1 1, then 0 1. At an unknown word parsing
    // stops, earlier words stay applied and bad points at the rest of the text.
    const row rows[] = {
        {nullptr, true, -1, -1, nullptr},
        {"", true, -1, -1, nullptr},
        {"auto-swap", true, 1, -1, nullptr},
        {"auto_swap FAST-LOAD", true, 1, 1, nullptr},
        {"fast-load,no-fast-load", true, -1, 0, nullptr},
        {"all+no_auto_swap", true, 0, 1, nullptr},
        {" \tON ", true, 1, 1, nullptr},
        {"off", true, 0, 0, nullptr},
        {"all,None", true, 0, 0, nullptr},
        {"no-Auto-Swap\tfast_load", true, 0, 1, nullptr},
        {"auto-swap,turbo fast-load", false, 1, -1, "turbo fast-load"},
        {"autoswap", false, -1, -1, "autoswap"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(null)");
        // Starting from 5 shows that the parser writes both values itself, even for null text.
        fds_hle_words w{{5, 5}};
        const char* bad = nullptr;
        EXPECT_EQ(nes_fds_hle_parse(r.text, &w, &bad), r.ok);
        EXPECT_EQ(w.v[0], r.swap);
        EXPECT_EQ(w.v[1], r.fast);
        if (r.bad)
            EXPECT_STREQ(bad, r.bad);
        else
            EXPECT_EQ(bad, nullptr);
    }
}

// The casts are needed: braces reject narrowing an int variable to int8_t.
fds_hle_words words(int a, int b) { return fds_hle_words{{int8_t(a), int8_t(b)}}; }

// Returns just the report line of this request. The capture ends before returning, since gtest
// allows one stdout capture at a time and a caller may start its own.
std::string apply(const hle_req& req, uint16_t anchor = 0xE445) {
    fds_hle_host_set_request(req, anchor, 0);
    testing::internal::CaptureStdout();
    hle_apply();
    return testing::internal::GetCapturedStdout();
}

// The layers must be set to -1 by hand, because a zeroed layer says "off" rather than nothing. The
// anchor flag here is separate from the address given to apply.
hle_req disk(uint32_t sides = 2, uint32_t headers = 2, uint8_t anchor = 1) {
    hle_req r{};
    r.game_toml = r.settings = r.env = r.cli = r.toggle = words(-1, -1);
    r.disk_program = 1;
    r.anchor_known = anchor;
    r.side_count = sides;
    r.sides_with_header = headers;
    return r;
}

class FdsHleSettingsPlan : public testing::Test {
protected:
    void TearDown() override {
        fds_hle_host_set_request(hle_req{}, 0, 0);
        const cyc_fds_hle_config off{};
        cyc_fds_hle_configure(&off);
    }
};

TEST_F(FdsHleSettingsPlan, LayersFactsAndRefusals) {
    struct row {
        const char* name;
        hle_req req;
        const char* line;
        const char* text;
    };
    hle_req cli_all_no_anchor = disk(2, 2, 0);
    cli_all_no_anchor.cli = words(1, 1);
    hle_req one_side = disk(1, 1);
    one_side.cli = words(1, -1);
    hle_req cli_off_env_all = disk();
    cli_off_env_all.env = words(1, 1);
    cli_off_env_all.cli = words(0, 0);
    hle_req headless_side = disk(3, 2);
    headless_side.settings = words(1, 0);
    hle_req game_and_toggle = disk();
    game_and_toggle.game_toml = words(1, 1);
    // The toggle is silent on auto-swap, so game.toml still decides that axis.
    game_and_toggle.toggle = words(-1, 0);
    hle_req nothing = disk();
    hle_req cartridge{};  // zero layers: the toggle (0) decides
    hle_req cartridge_asks = hle_req{};
    cartridge_asks.settings = words(1, 1);
    cartridge_asks.toggle = words(-1, -1);
    cartridge_asks.game_toml = cartridge_asks.env = cartridge_asks.cli = words(-1, -1);
    // Only a wish for "on" can be refused: the plain cartridge asks for off and gets no refusal. A
    // refused axis counts as off in the status text, and only auto-swap adds "(NO SWAP)". The
    // report line is empty when no layer speaks; if one does, a silent axis shows as "default".
    const row rows[] = {
        {"no anchor", cli_all_no_anchor,
         "fds hle: auto-swap REFUSED (cli): no disk-ID check anchor is known for this BIOS, fast-load on (cli)\n",
         "HLE FAST (NO SWAP)"},
        {"one side", one_side,
         "fds hle: auto-swap REFUSED (cli): the image has one side, fast-load off (default)\n", "HLE OFF (NO SWAP)"},
        {"cli beats env", cli_off_env_all, "fds hle: auto-swap off (cli), fast-load off (cli)\n", "HLE OFF"},
        {"a side without header", headless_side,
         "fds hle: auto-swap REFUSED (settings): a side has no readable disk header, fast-load off (settings)\n",
         "HLE OFF (NO SWAP)"},
        {"toggle over game.toml", game_and_toggle, "fds hle: auto-swap on (game.toml), fast-load off (toggle)\n",
         "HLE SWAP"},
        {"nothing given", nothing, "", "HLE OFF"},
        {"cartridge", cartridge, "fds hle: auto-swap off (toggle), fast-load off (toggle)\n", "HLE OFF"},
        {"cartridge asking", cartridge_asks,
         "fds hle: auto-swap REFUSED (settings): not a Famicom Disk System program, fast-load REFUSED (settings): "
         "not a Famicom Disk System program\n",
         "HLE OFF (NO SWAP)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(apply(r.req), r.line);
        EXPECT_STREQ(cyc_host_hle_text(), r.text);
    }
    // Both on: the assist is configured with both axes.
    hle_req both = disk();
    both.cli = words(1, 1);
    EXPECT_EQ(apply(both), "fds hle: auto-swap on (cli), fast-load on (cli)\n");
    EXPECT_STREQ(cyc_host_hle_text(), "HLE SWAP FAST");
    // Read back from the assist itself, to show that the plan reached it.
    cyc_fds_hle_report rep;
    cyc_fds_hle_status(&rep);
    EXPECT_EQ(rep.auto_swap, 1);
    EXPECT_EQ(rep.fast_load, 1);
    EXPECT_EQ(cyc_host_hle_plan().anchor_known, 1);
}

TEST_F(FdsHleSettingsPlan, SettersReResolve) {
    hle_req r = disk(2, 2, 0);
    apply(r, 0);
    // The setters print report lines too; they are collected here and searched at the end.
    testing::internal::CaptureStdout();
    // Toggling a refused axis sets the toggle layer to 1; it stays refused.
    EXPECT_STREQ(cyc_host_hle_toggle(0), "HLE OFF (NO SWAP)");
    EXPECT_EQ(cyc_host_hle_request().toggle.v[0], 1);
    EXPECT_EQ(cyc_host_hle_plan().refused[0], 1);
    // There is no axis 7: the call changes nothing and returns the current text.
    EXPECT_STREQ(cyc_host_hle_toggle(7), "HLE OFF (NO SWAP)");
    // Writes the settings layer. The toggle layer is still -1 for fast-load, so the source is
    // "settings"; -1 below withdraws the wish.
    cyc_host_hle_user_set(1, 1);
    EXPECT_STREQ(cyc_host_hle_text(), "HLE FAST (NO SWAP)");
    EXPECT_STREQ(cyc_host_hle_plan().source[1], "settings");
    cyc_host_hle_user_set(1, -1);
    EXPECT_EQ(cyc_host_hle_request().settings.v[1], -1);
    cyc_host_hle_user_set(5, 1);  // ignored
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("fds hle: auto-swap REFUSED (toggle)"), std::string::npos);
}

// The window runs a frame unpaced exactly when fast-load is on and the
// assist's last frame was a loading one.
TEST_F(FdsHleSettingsPlan, UnpacedFramesAreLoadingFramesUnderFastLoad) {
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast);
        hle_req r = disk();
        r.cli = words(-1, fast);
        apply(r);
        // One data access makes the frame a loading one, with fast-load off as well; only the
        // pacing depends on the setting.
        fds_hle_data();
        fds_hle_frame_end();
        EXPECT_TRUE(cyc_fds_hle_loading());
        EXPECT_EQ(cyc_host_frame_unpaced(), fast == 1);
        // The bound of 40 keeps a loading state that never ends from hanging the test.
        for (int i = 0; i < 40 && cyc_fds_hle_loading(); ++i) fds_hle_frame_end();
        EXPECT_FALSE(cyc_fds_hle_loading());
        EXPECT_FALSE(cyc_host_frame_unpaced());
    }
}

// A BIOS with the given bytes at the given offsets, loaded with one side.
void load_bios(const std::vector<std::pair<uint16_t, bytes>>& patches) {
    bytes bios(8192, 0xEA);
    // Patches use CPU addresses and must lie within $E000-$FFFF. The $EA fill keeps unpatched
    // places from looking like a $20 call.
    for (const auto& [address, b] : patches) std::memcpy(&bios[address - 0xE000], b.data(), b.size());
    bytes img = fdsimg::image({fdsimg::side({}, 0, fdsimg::RAW)}, fdsimg::RAW);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
}

TEST(FdsHleSettings, AnchorBuiltInAndFromTheBiosText) {
    // The built-in anchor needs both the known CRC and the bytes $20 $E3 $E6 at $E445; the next
    // load changes just the last byte.
    load_bios({{0xE445, {0x20, 0xE3, 0xE6}}, {0xF000, {0x20}}, {0xF100, {0x4C}}});
    EXPECT_EQ(hle_anchor(nullptr, 0x5E607DCF), 0xE445u);
    load_bios({{0xE445, {0x20, 0xE3, 0xE7}}});
    EXPECT_EQ(hle_anchor(nullptr, 0x5E607DCF), 0u);  // a wrong check byte

    load_bios({{0xF000, {0x20}}, {0xF100, {0x4C}}, {0xE800, {0x20}}});
    char dir[] = "/tmp/ferl_hle_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // This file is never created: the path only leads to the text, by replacing the last extension
    // (my.bios.toml), while the opcode is checked in the loaded BIOS.
    const std::string bios = std::string(dir) + "/my.bios.rom";
    struct row {
        std::string toml;
        uint32_t anchor;
    };
    // The result holds the check address in the low 16 bits and the pointer's low byte above it:
    // $F000 with $1F2 gives $00F2F000. A pointer without a check address gives 0. "#" plus 254
    // dashes makes 255 characters, so the text joined to it is dropped.
    const row rows[] = {
        {"hle_id_check = 0xF000\nhle_id_pointer = 0x1F2\n", 0xF000u | 0xF2u << 16},
        {"  hle_id_check = \"0xF000\"\n hle_id_pointer = \"0x0E\"\n", 0xF000u | 0x0Eu << 16},
        {"hle_id_check = 0xF000\nhle_id_check = 0xE800\n", 0xE800u},  // the last match wins
        {"hle_id_check = 0xF100\n", 0u},                                // $4C is no subroutine call
        {"hle_id_check = 0xD000\n", 0u},                                // below $E000
        {"hle_id_pointer = 0x10\n", 0u},
        {"crc32 = 0x12345678\n", 0u},
        // The tail of a line over 255 characters is dropped, not read as a
        // line of its own.
        {"hle_id_check = 0xF000\n#" + std::string(254, '-') + "hle_id_check = 0xE800\n", 0xF000u},
        {"hle_id_check = 0xF000\n#" + std::string(254, '-') + "hle_id_pointer = 0x22\n", 0xF000u},
        {"#" + std::string(254, '-') + "\nhle_id_check = 0xE800\n", 0xE800u},  // a line of 255
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.toml);
        FILE* f = std::fopen((std::string(dir) + "/my.bios.toml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(r.toml.c_str(), f);
        std::fclose(f);
        // This CRC has no built-in anchor, so only the text can supply one.
        EXPECT_EQ(hle_anchor(bios.c_str(), 0x11111111), r.anchor);
    }
    std::remove((std::string(dir) + "/my.bios.toml").c_str());
    EXPECT_EQ(hle_anchor(bios.c_str(), 0x11111111), 0u);  // no text file
    rmdir(dir);
}

TEST(FdsHleSettings, DiskInfoBlock) {
    // Three zero bytes, the $80 mark at 3, block code 1 at 4, then 55 bytes counting from 1. The
    // copy starts at the code, so block[55] is s[59] = 55 and the stream needs 4 + 56 = 60 bytes.
    bytes s(100, 0);
    s[3] = 0x80;
    s[4] = 1;
    for (int i = 0; i < 55; ++i) s[5 + i] = uint8_t(i + 1);
    uint8_t block[56];
    ASSERT_TRUE(nes_fds_hle_block1(s.data(), 60, block));
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[55], 55);
    EXPECT_FALSE(nes_fds_hle_block1(s.data(), 59, block));  // 56 bytes from the mark
    s[4] = 2;
    EXPECT_FALSE(nes_fds_hle_block1(s.data(), s.size(), block));
    // The code is restored so that the mark alone is wrong in the last check.
    s[4] = 1;
    s[3] = 0x81;
    EXPECT_FALSE(nes_fds_hle_block1(s.data(), s.size(), block));
}

}  // namespace

}  // namespace fds_hle_host_test
