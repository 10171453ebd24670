#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/overlay_font.h"

namespace overlay_font_test {

namespace {

constexpr uint32_t BACK = 0xFF102030u;

struct canvas {
    int width, height;
    std::vector<uint32_t> px;
    canvas(int w, int h, uint32_t fill = BACK) : width(w), height(h), px(size_t(w) * h, fill) {}
    uint32_t at(int x, int y) const { return px[size_t(y) * width + x]; }
    int text(int x, int y, int scale, uint32_t colour, const char* s) {
        return cyc_overlay_text(px.data(), width, height, x, y, scale, colour, s);
    }
    // '#' where the pixel is not the background, '.' elsewhere.
    std::vector<std::string> art() const {
        std::vector<std::string> rows;
        for (int y = 0; y < height; ++y) {
            std::string r;
            for (int x = 0; x < width; ++x) r += at(x, y) == BACK ? '.' : '#';
            rows.push_back(r);
        }
        return rows;
    }
};

TEST(OverlayFont, GlyphLookup) {
    ASSERT_EQ(std::strlen(GLYPH_CHARS), size_t(GLYPH_COUNT));
    for (int i = 0; i < GLYPH_COUNT; ++i) EXPECT_EQ(cyc_overlay_glyph(GLYPH_CHARS[i]), GLYPHS[i]);
    for (char c = 'a'; c <= 'z'; ++c) EXPECT_EQ(cyc_overlay_glyph(c), cyc_overlay_glyph(char(c - 32)));
    for (char c : {' ', '\0', '$', '~', '\n', '_', '"', char(0xC3)}) EXPECT_EQ(cyc_overlay_glyph(c), nullptr) << int(c);
}

// Every glyph draws its rows in its own 3x5 cell, left column from bit 2, and no
// two glyphs look alike.
TEST(OverlayFont, EveryGlyphRendersItsRows) {
    std::set<std::vector<std::string>> seen;
    for (int i = 0; i < GLYPH_COUNT; ++i) {
        canvas c(4, 5);
        const char s[2] = {GLYPH_CHARS[i], 0};
        EXPECT_EQ(c.text(0, 0, 1, 0xFFFFFF, s), 4);
        const auto art = c.art();
        int lit = 0;
        for (int r = 0; r < 5; ++r) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(art[r][k] == '#', (GLYPHS[i][r] >> (2 - k) & 1) != 0) << s << " r" << r << " k" << k;
                lit += art[r][k] == '#';
            }
            EXPECT_EQ(art[r][3], '.') << s;  // the spacing column stays empty
        }
        EXPECT_GT(lit, 0) << s;
        EXPECT_TRUE(seen.insert(art).second) << s << " looks like another glyph";
    }
}

TEST(OverlayFont, KnownStringPattern) {
    canvas c(20, 5);
    // Lower case draws upper case; the space leaves an empty cell.
    EXPECT_EQ(c.text(0, 0, 1, 0xFFFFFF, "Ok 7?"), 20);
    const std::vector<std::string> want = {
        ".#..#.#.....###.###.",
        "#.#.#.#.......#...#.",
        "#.#.##........#..##.",
        "#.#.#.#.......#.....",
        ".#..#.#.......#..#..",
    };
    EXPECT_EQ(c.art(), want);
}

TEST(OverlayFont, ScaleAndColour) {
    canvas c(8, 10);
    // The colour's top byte is ignored; drawn pixels are always opaque.
    EXPECT_EQ(c.text(0, 0, 2, 0x00ABCDEFu, "L"), 8);
    const std::vector<std::string> want = {
        "##......", "##......", "##......", "##......", "##......",
        "##......", "##......", "##......", "######..", "######..",
    };
    EXPECT_EQ(c.art(), want);
    EXPECT_EQ(c.at(0, 0), 0xFFABCDEFu);
    canvas d(4, 5);
    d.text(0, 0, 1, 0x12345678u, "1");
    EXPECT_EQ(d.at(1, 0), 0xFF345678u);
    EXPECT_EQ(canvas(4, 4).text(3, 0, 3, 0xFFFFFF, "a b"), 3 + 3 * 12);
}

// Text off any edge draws exactly the part of it that a larger picture would show
// there, and the returned x still counts every character.
TEST(OverlayFont, ClipsAtEveryEdge) {
    const int W = 13, H = 9, PAD = 20;
    const int spots[][2] = {{-5, 2}, {9, 2}, {2, -4}, {2, 6}, {-7, -3}, {11, 7}, {-100, 0}, {40, 40}};
    for (int scale : {1, 2}) {
        for (const auto& s : spots) {
            SCOPED_TRACE("scale " + std::to_string(scale) + " at " + std::to_string(s[0]) + "," +
                         std::to_string(s[1]));
            canvas big(W + 2 * PAD, H + 2 * PAD);
            big.text(s[0] + PAD, s[1] + PAD, scale, 0xFFFFFF, "W8M");
            // Guard words after the small picture catch writes past its end.
            std::vector<uint32_t> small(size_t(W) * H + 64, BACK);
            EXPECT_EQ(cyc_overlay_text(small.data(), W, H, s[0], s[1], scale, 0xFFFFFF, "W8M"),
                      s[0] + 3 * 4 * scale);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    ASSERT_EQ(small[size_t(y) * W + x], big.at(x + PAD, y + PAD)) << x << "," << y;
            for (size_t i = size_t(W) * H; i < small.size(); ++i) ASSERT_EQ(small[i], BACK);
        }
    }
}

// Expected darkened value of BACK inside the toast box: each channel
// (v * 27 + k * 228) / 255 with k = 24, 24, 32.
constexpr uint32_t BACK_TINTED = 0xFF000000u | ((0x10 * 27 + 24 * 228) / 255) << 16 |
                                 ((0x20 * 27 + 24 * 228) / 255) << 8 | ((0x30 * 27 + 32 * 228) / 255);
static_assert(BACK_TINTED == 0xFF171821u);  // 5904/255, 6336/255, 8592/255
constexpr uint32_t BORDER = 0xFFFFD25Au, TITLE = 0xFFFFD25Au, TEXT = 0xFFE6E6E6u;

// Classifies each pixel of a row: '.' untouched, 't' tinted, 'B' border, 'T' title
// colour text, 'x' body text; anything else '?'.
char kind(uint32_t p, bool border_row) {
    if (p == BACK) return '.';
    if (p == BACK_TINTED) return 't';
    if (p == BORDER) return border_row ? 'B' : 'T';
    if (p == TEXT) return 'x';
    return '?';
}

struct box {
    int x0 = -1, x1 = -1, y0 = -1, y1 = -1;  // inclusive bounds of changed pixels
};

box changed(const canvas& c) {
    box b;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            if (c.at(x, y) != BACK) {
                if (b.y0 < 0) b.y0 = y;
                b.y1 = y;
                if (b.x0 < 0 || x < b.x0) b.x0 = x;
                if (x > b.x1) b.x1 = x;
            }
    return b;
}

TEST(OverlayToast, TitleOnlyBox) {
    canvas c(256, 240);
    cyc_overlay_toast(c.px.data(), 256, 240, "Disk", "");
    // 4 characters: width 4 * 4 + 7 = 23, centred at (256 - 23) / 2 = 116.
    const box b = changed(c);
    EXPECT_EQ(b.x0, 116);
    EXPECT_EQ(b.x1, 138);
    EXPECT_EQ(b.y0, 6);
    EXPECT_EQ(b.y1, 18);
    for (int x = 116; x <= 138; ++x) {
        EXPECT_EQ(c.at(x, 6), BORDER);
        EXPECT_EQ(c.at(x, 18), BORDER);
        EXPECT_EQ(c.at(x, 7), BACK_TINTED);
        EXPECT_EQ(c.at(x, 17), BACK_TINTED);
    }
    // Title in yellow at (120, 10): "D" then "I".
    EXPECT_EQ(c.at(120, 10), TITLE);
    EXPECT_EQ(c.at(122, 10), BACK_TINTED);
    EXPECT_EQ(c.at(121, 11), BACK_TINTED);
    EXPECT_EQ(c.at(124, 10), TITLE);
    EXPECT_EQ(c.at(125, 11), TITLE);
    EXPECT_EQ(c.at(124, 11), BACK_TINTED);
    for (int y = 7; y < 18; ++y)
        for (int x = 116; x <= 138; ++x) EXPECT_NE(kind(c.at(x, y), false), '?') << x << "," << y;
}

TEST(OverlayToast, LinesColoursAndLimits) {
    struct line_case {
        const char* title;
        const char* body;
        int lines;   // lines in the box
        int longest;
        bool title_line;
    };
    const line_case cases[] = {
        {"DISK", "SIDE A\nOK", 3, 6, true},
        {"", "SIDE A\nOK", 2, 6, false},
        {nullptr, "A\n", 1, 1, false},        // a final line break adds no line
        {"T", "A\n\nB", 4, 1, true},          // an empty line in the middle counts
        {"", "1\n2\n3\n4\n5\n6\n7\n8\n9", 8, 1, false},  // at most eight lines
        {"TITLE", "1\n2\n3\n4\n5\n6\n7\n8\n9", 8, 5, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.title ? t.title : "(null)") + " / " + t.body);
        canvas c(256, 240);
        cyc_overlay_toast(c.px.data(), 256, 240, t.title, t.body);
        const int w = 4 * t.longest + 7, x0 = (256 - w) / 2, bottom = 8 * t.lines + 10;
        const box b = changed(c);
        EXPECT_EQ(b.x0, x0);
        EXPECT_EQ(b.x1, x0 + w - 1);
        EXPECT_EQ(b.y0, 6);
        EXPECT_EQ(b.y1, bottom);
        EXPECT_EQ(c.at(x0, bottom), BORDER);
        // Each line's colour: the title yellow, everything else light grey.
        for (int i = 0; i < t.lines; ++i) {
            std::set<char> kinds;
            for (int y = 10 + 8 * i; y < 15 + 8 * i; ++y)
                for (int x = x0 + 4; x < x0 + w; ++x) kinds.insert(kind(c.at(x, y), false));
            kinds.erase('t');
            if (kinds.empty()) continue;  // an empty line
            EXPECT_EQ(kinds, std::set<char>{i == 0 && t.title_line ? 'T' : 'x'}) << "line " << i;
        }
    }
}

TEST(OverlayToast, NothingToShowDrawsNothing) {
    canvas c(64, 64);
    cyc_overlay_toast(c.px.data(), 64, 64, "", "");
    cyc_overlay_toast(c.px.data(), 64, 64, nullptr, nullptr);
    EXPECT_EQ(changed(c).y0, -1);
}

TEST(OverlayToast, LongLineIsCutButWidensTheBox) {
    const std::string line(100, '8');
    {
        // Wide picture: the box follows all 100 characters (407 pixels), the text
        // stops after 95 of them.
        canvas c(600, 40);
        cyc_overlay_toast(c.px.data(), 600, 40, "", line.c_str());
        const int x0 = (600 - 407) / 2;
        const box b = changed(c);
        EXPECT_EQ(b.x0, x0);
        EXPECT_EQ(b.x1, x0 + 406);
        const int last = x0 + 4 + 94 * 4;  // the 95th character
        EXPECT_EQ(c.at(last, 10), TEXT);
        EXPECT_EQ(c.at(last + 2, 14), TEXT);
        for (int x = last + 4; x < x0 + 407; ++x)
            for (int y = 10; y < 15; ++y) ASSERT_EQ(c.at(x, y), BACK_TINTED) << x << "," << y;
    }
    {
        // Narrow picture: the box is capped at the picture width minus 4 (the
        // text itself runs on to the picture's edge).
        canvas c(256, 40);
        cyc_overlay_toast(c.px.data(), 256, 40, "", line.c_str());
        EXPECT_EQ(changed(c).x0, 2);
        for (int y : {6, 7, 18}) {
            const uint32_t inside = y == 7 ? BACK_TINTED : BORDER;
            EXPECT_EQ(c.at(1, y), BACK);
            EXPECT_EQ(c.at(2, y), inside);
            EXPECT_EQ(c.at(253, y), inside);
            EXPECT_EQ(c.at(254, y), BACK);
        }
    }
}

TEST(OverlayToast, ClipsToSmallPictures) {
    // Heights around the box rows: border rows appear only when they fit; every
    // write stays in the buffer (guard words after it).
    for (int h : {0, 5, 6, 7, 12, 18, 19}) {
        SCOPED_TRACE("height " + std::to_string(h));
        const int W = 40;
        std::vector<uint32_t> px(size_t(W) * h + 64, BACK);
        cyc_overlay_toast(px.data(), W, h, "HELLO", "");
        for (size_t i = size_t(W) * h; i < px.size(); ++i) ASSERT_EQ(px[i], BACK);
        const int x0 = (W - 27) / 2;
        if (h >= 7) {
            EXPECT_EQ(px[size_t(6) * W + x0], BORDER);
        }
        if (h >= 19) {
            EXPECT_EQ(px[size_t(18) * W + x0], BORDER);
        }
        for (int y = 0; y < h && y < 6; ++y)
            for (int x = 0; x < W; ++x) ASSERT_EQ(px[size_t(y) * W + x], BACK);
    }
    // Pictures narrower than the margins draw no box and stay in bounds.
    for (int w : {1, 3, 4, 5}) {
        std::vector<uint32_t> px(size_t(w) * 30 + 64, BACK);
        cyc_overlay_toast(px.data(), w, 30, "DISK", "INSERT");
        for (size_t i = size_t(w) * 30; i < px.size(); ++i) ASSERT_EQ(px[i], BACK);
    }
}

}  // namespace

}  // namespace overlay_font_test
