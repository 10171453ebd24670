// The in-game menu's picture, painted into a test buffer at a fixed time and
// compared with golden pictures (a hash of the ARGB buffer; on a mismatch the
// picture and its alpha are written out as PNG files to look at), with probes
// at the layout's coordinates.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/overlay_font.h"
#include "host/png.h"
#include "window/menu.h"
#include "window/menu_internal.h"

namespace menu_draw_test {

namespace {

constexpr int W = 640, H = 480;
constexpr uint32_t BACKDROP = 0x70000000u, PAPER = 0xFFF4D6D3u, INK = 0xFF34151Du, LIGHT = 0xFFF4D6D3u,
                   PANEL = 0xFF310B16u, LINES = 0xFF350D18u, DOTS = 0xFF703646u;

uint64_t s_now = 10000;
uint64_t fake_ticks() { return s_now; }
void long_name(int32_t scancode, char* out, size_t size) {
    if (scancode == SDL_SCANCODE_Z) std::snprintf(out, size, "%s", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    else cyc_key_text(scancode, out, size);
}

uint64_t fnv64(const std::vector<uint32_t>& px) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t p : px)
        for (int b = 0; b < 4; b++) {
            h ^= (p >> (8 * b)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    return h;
}

class MenuDraw : public ::testing::Test {
protected:
    void SetUp() override {
        cyc_settings_default(&set);
        host = cyc_ui_host{};
        host.settings = &set;
        cyc_menu::ticks = fake_ticks;
        s_now = 10000;
        cyc_ui_init(nullptr, nullptr, &host);
        cyc_ui_set_toast(nullptr, nullptr);
        px.assign((size_t)W * H, 0xDEADBEEFu);
    }
    void TearDown() override {
        cyc_menu::ticks = SDL_GetTicks64;
        cyc_menu::key_name = cyc_key_text;
        cyc_ui_init(nullptr, nullptr, nullptr);  // the menu closed, no capture, for the tests after
    }
    // Paints and checks the picture against its golden hash.
    void golden(const char* name, uint64_t want) {
        ASSERT_TRUE(cyc_menu::paint(px.data(), s_now));
        uint64_t got = fnv64(px);
        if (got != want) {
            std::string base = ::testing::TempDir() + "menu_" + name;
            std::vector<uint32_t> alpha(px.size());
            for (size_t i = 0; i < px.size(); i++) alpha[i] = (px[i] >> 24) * 0x010101u;
            cyc_write_png((base + ".png").c_str(), px.data(), W, H);
            cyc_write_png((base + "_alpha.png").c_str(), alpha.data(), W, H);
            ADD_FAILURE() << name << ": hash 0x" << std::hex << got << ", picture in " << base << ".png";
        }
    }
    uint32_t at(int x, int y) const { return px[(size_t)y * W + x]; }
    void open_at(uint32_t page, int32_t row) {
        cyc_ui_toggle_menu();
        cyc_menu::page = page;
        cyc_menu::row = row;
    }

    cyc_settings set;
    cyc_ui_host host;
    std::vector<uint32_t> px;
};

TEST_F(MenuDraw, SystemPageWithTheHeaderSelected) {
    open_at(4, -1);
    golden("system_header", 0x44eb2bb75605f461ull);
    EXPECT_EQ(BACKDROP, at(0, 0));
    EXPECT_EQ(BACKDROP, at(639, 479));
    EXPECT_EQ(PAPER, at(32, 24));   // top bar
    EXPECT_EQ(PAPER, at(607, 55));
    EXPECT_EQ(BACKDROP, at(31, 24));
    EXPECT_EQ(PAPER, at(64, 88));   // header in paper
    EXPECT_EQ(PAPER, at(607, 115));
    EXPECT_EQ(PANEL, at(64, 117));
    EXPECT_EQ(LINES, at(64, 116));
    EXPECT_EQ(LINES, at(607, 428));
    EXPECT_EQ(PANEL, at(607, 431));
    EXPECT_EQ(BACKDROP, at(607, 432));
    EXPECT_EQ(PAPER, at(32, 431));  // side tab
    // Arrows in ink: tips at (82, 101) and (586, 101), rows 96..107.
    EXPECT_EQ(INK, at(82, 101));
    EXPECT_EQ(INK, at(83, 102));
    EXPECT_EQ(PAPER, at(82, 100));
    EXPECT_EQ(INK, at(87, 96));
    EXPECT_EQ(INK, at(88, 107));
    EXPECT_EQ(INK, at(587, 101));
    EXPECT_EQ(INK, at(581, 96));
    // "SISTEMA" from x 308: the S's top row is its middle and right columns.
    EXPECT_EQ(PAPER, at(308, 97));
    EXPECT_EQ(INK, at(310, 97));
    EXPECT_EQ(INK, at(313, 98));
    // The side title ends at y 301 and starts at 248: the S's top row turned
    // is column 44..45; the A's (last) glyph rises to 248.
    EXPECT_EQ(INK, at(44, 299));   // S row 0, column 1
    EXPECT_EQ(PAPER, at(44, 301)); // S row 0, column 0 is empty
    EXPECT_EQ(INK, at(46, 301));   // S row 1, column 0
    EXPECT_EQ(INK, at(46, 248));   // A row 1 (101), column 2: the top of the text
    for (int y = 240; y < 248; y++)
        for (int x = 32; x < 64; x++) ASSERT_EQ(PAPER, at(x, y)) << x << "," << y;
    for (int x = 32; x < 64; x++) ASSERT_EQ(PAPER, at(x, 302)) << x;
    // Dots: the fifth in paper.
    EXPECT_EQ(DOTS, at(308, 406));
    EXPECT_EQ(DOTS, at(349, 409));
    EXPECT_EQ(PAPER, at(356, 406));
    EXPECT_EQ(PAPER, at(361, 409));
    EXPECT_EQ(PANEL, at(362, 406));
    // Item texts light; the hint in light at (46, 450).
    EXPECT_EQ(LIGHT, at(82 + 2, 132));  // R's top row 110
    EXPECT_EQ(LIGHT, at(46, 450));      // E
}

TEST_F(MenuDraw, VideoWithAnItemSelectedAndAnOutOfRangeViewMode) {
    set.view_mode = 5;  // shown as the name of 0
    open_at(2, 2);
    golden("video_item", 0xd2a1d64d36411369ull);  // the hint: Escape, the menu key, closes
    EXPECT_EQ(PANEL, at(64, 88));    // header in the panel colour
    EXPECT_EQ(LIGHT, at(82, 101));   // light arrows
    EXPECT_EQ(PAPER, at(72, 173));   // highlight of row 2: (72, 173, 528, 21)
    EXPECT_EQ(PAPER, at(599, 193));
    EXPECT_EQ(PANEL, at(600, 173));
    EXPECT_EQ(INK, at(82, 178));     // "ESCALA ..." in ink: E's top row
    // "3X" right-aligned to 588: from 572.
    EXPECT_EQ(INK, at(572, 178));
    EXPECT_EQ(PAPER, at(570, 178));
    // Row 0 "ORIGINAL 4:3" from 588 - 96 = 492.
    EXPECT_EQ(LIGHT, at(494, 132));  // O's top row 010
    EXPECT_EQ(PANEL, at(492, 133));
    EXPECT_EQ(PAPER, at(332, 406));  // third dot
}

TEST_F(MenuDraw, ControlsCapturingTheUpKeyWithAClearedKey) {
    set.bindings.button[0][1].key = 0;  // TECLA B cleared with Delete: "None"
    open_at(3, 5);
    cyc_menu::capture = 4;
    golden("controls_capture", 0x3a68393c02fade51ull);
    char v[48];
    cyc_menu::value(18, v, sizeof v);
    EXPECT_STREQ("PRESSIONE...", v);
    cyc_menu::value(15, v, sizeof v);
    EXPECT_STREQ("None", v);
    // "NONE" drawn from 588 - 32 = 556 on row 2 (y 178): N's top row 110.
    EXPECT_EQ(LIGHT, at(558, 178));
    EXPECT_EQ(PANEL, at(560, 178));
    // "PRESSIONE..." from 588 - 96 = 492 on row 5 (y 247), in ink.
    EXPECT_EQ(INK, at(492, 247));
}

TEST_F(MenuDraw, ValuesAreCutToTwentyCharactersBeforeAlignment) {
    cyc_menu::key_name = long_name;
    open_at(3, -1);
    golden("long_key", 0xd4bb0874e9e23e45ull);
    // TECLA A (row 1, y 155): "ABCDEFGHIJKLMNOPQRST" from 588 - 160 = 428;
    // the A's top row is 010, the T is the last glyph (top row 111).
    EXPECT_EQ(PANEL, at(428, 155));
    EXPECT_EQ(LIGHT, at(430, 155));
    EXPECT_EQ(LIGHT, at(580, 155));
    EXPECT_EQ(LIGHT, at(584, 155));
    EXPECT_NE(LIGHT, at(420, 155));
}

TEST_F(MenuDraw, ClosedWithAToastOnlyTheBoxIsOpaque) {
    cyc_ui_set_toast("SALVAR", "OK");
    golden("closed_toast", 0xee0b53f7a519aaddull);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            bool box = x >= 32 && x < 608 && y >= 4 && y < 20;
            uint32_t p = at(x, y);
            if (!box) ASSERT_EQ(0u, p) << x << "," << y;
            else ASSERT_TRUE(p == PAPER || p == INK) << x << "," << y;
        }
    EXPECT_EQ(INK, at(40 + 2, 6));  // S's top row 011
}

TEST_F(MenuDraw, NothingIsPaintedClosedWithoutAToastOrAfterItExpired) {
    EXPECT_FALSE(cyc_menu::paint(px.data(), s_now));
    cyc_ui_set_toast("A", "B");
    s_now += 3000;
    EXPECT_FALSE(cyc_menu::paint(px.data(), s_now));
    for (uint32_t p : px) ASSERT_EQ(0xDEADBEEFu, p);
    // The open menu draws the toast above the top bar.
    cyc_ui_toggle_menu();
    cyc_ui_set_toast("A", "B");
    ASSERT_TRUE(cyc_menu::paint(px.data(), s_now));
    EXPECT_EQ(PAPER, at(32, 4));
    EXPECT_EQ(BACKDROP, at(32, 20));
}

TEST_F(MenuDraw, EveryCharacterOfTheTextsHasAGlyphOrIsASpace) {
    std::vector<std::string> texts = {"FERL RECOMPILED", "V0.2", "PRESSIONE...", "LIGADO", "DESLIGADO", "SIM",
                                      "NAO", "0 / 100", "8X", "SALVAR: OK", "CARREGAR: FALHOU",
                                      "TECLA RESERVADA: ESCOLHA OUTRA", "TECLA EM USO: ESCOLHA OUTRA",
                                      cyc_menu::HINT_HEADER, cyc_menu::HINT_ITEM, cyc_menu::HINT_CAPTURE};
    for (const char* n : cyc_menu::names) texts.push_back(n);
    for (const cyc_ui_page& p : cyc_menu::pages) {
        texts.push_back(p.title);
        for (uint32_t i = 0; i < p.count; i++) texts.push_back(p.items[i].label);
    }
    for (const std::string& t : texts)
        for (char c : t) EXPECT_TRUE(c == ' ' || cyc_overlay_glyph(c)) << "'" << c << "' in " << t;
}

// Every key a binding can name draws: each character of its name has a
// glyph (or is a space), and the name fits the value column uncut.
TEST_F(MenuDraw, EveryNameableKeyDraws) {
    int named = 0;
    for (int32_t sc = 1; sc < CYC_KEY_COUNT; sc++) {
        char name[64];
        cyc_key_text(sc, name, sizeof name);
        if (std::strcmp(name, "None") == 0) continue;
        named++;
        EXPECT_LE(std::strlen(name), 20u) << name;
        for (const char* c = name; *c; c++)
            EXPECT_TRUE(*c == ' ' || cyc_overlay_glyph(*c)) << "'" << *c << "' of key " << sc << " " << name;
    }
    EXPECT_GT(named, 200);
    // The default SELECT key, a backslash, on TECLA SELECT (row 3, y 201),
    // right-aligned to 588: its glyph's top row is the left column only.
    ASSERT_EQ(SDL_SCANCODE_BACKSLASH, set.bindings.button[0][2].key);
    open_at(3, -1);
    ASSERT_TRUE(cyc_menu::paint(px.data(), s_now));
    EXPECT_EQ(LIGHT, at(580, 201));
    EXPECT_EQ(PANEL, at(582, 201));
    EXPECT_EQ(LIGHT, at(582, 205));  // the middle row: the middle column
    EXPECT_EQ(PANEL, at(584, 205));
    EXPECT_EQ(LIGHT, at(584, 207));  // the fourth row: the right column
}

}  // namespace

}  // namespace menu_draw_test
