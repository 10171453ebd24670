/*
 * The global table hw_palette_argb, filled by hw_palette_init before each test, is checked three
 * ways: a hash pins its whole contents, fixed entries and grey columns pin known colours, and
 * inequalities compare emphasised entries with plain ones. An index holds the colour in bits 0-5
 * and the emphasis in bits 6-8, so 0x1D6 is colour 0x16 with emphasis 7.
 */
#include <gtest/gtest.h>

#include "machine/palette.h"

namespace palette_test {

namespace {

uint32_t channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }
// The weights add up to 256 and the sum stays unshifted, so white gives 65280.
uint32_t luma(uint32_t c) { return 77 * channel(c, 16) + 150 * channel(c, 8) + 29 * channel(c, 0); }

class Palette : public ::testing::Test {
protected:
    void SetUp() override { hw_palette_init(); }
};

}  // namespace

TEST_F(Palette, MatchesTheIndependentGenerator) {
    // FNV-1a 32 over the little-endian ARGB words, from
    // tests/fixtures/palette_reference.py.
    uint32_t h = 0x811C9DC5;
    for (uint32_t word : hw_palette_argb)
        for (int b = 0; b < 4; ++b) h = (h ^ ((word >> (8 * b)) & 0xFF)) * 0x01000193;
    EXPECT_EQ(h, 0xA62DE39Fu);
    EXPECT_EQ(hw_palette_argb[0x00], 0xFF666666u);
    EXPECT_EQ(hw_palette_argb[0x16], 0xFFC63500u);
    EXPECT_EQ(hw_palette_argb[0x21], 0xFF66A1FFu);
    EXPECT_EQ(hw_palette_argb[0x1D6], 0xFF7D1000u);
}

TEST_F(Palette, WhiteBlackAndGreys) {
    EXPECT_EQ(hw_palette_argb[0x30], 0xFFFFFFFFu);
    EXPECT_EQ(hw_palette_argb[0x0D], 0xFF000000u);
    for (int level = 0; level < 4; ++level) {
        EXPECT_EQ(hw_palette_argb[level << 4 | 0xE], 0xFF000000u);
        EXPECT_EQ(hw_palette_argb[level << 4 | 0xF], 0xFF000000u);
        for (int hue : {0x0, 0xD}) {
            uint32_t c = hw_palette_argb[level << 4 | hue];
            EXPECT_EQ(channel(c, 16), channel(c, 8)) << level << " " << hue;
            EXPECT_EQ(channel(c, 8), channel(c, 0)) << level << " " << hue;
        }
    }
    for (uint32_t c : hw_palette_argb) EXPECT_EQ(c >> 24, 0xFFu);
}

TEST_F(Palette, EmphasisOnlyDarkens) {
    for (int c = 0; c < 64; ++c) {
        uint32_t base = hw_palette_argb[c];
        uint32_t all = hw_palette_argb[7 << 6 | c];
        for (int s : {16, 8, 0}) EXPECT_LE(channel(all, s), channel(base, s)) << c;
        if (luma(base) == 0) continue;  // below black: clamping hides the change
        // Partial emphasis is held only to the weighted sum, so one channel may rise if the sum
        // does not.
        for (int e = 1; e < 7; ++e) EXPECT_LE(luma(hw_palette_argb[e << 6 | c]), luma(base)) << c << " " << e;
    }
}

}  // namespace palette_test
