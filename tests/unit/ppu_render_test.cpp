// Rendered pictures from a small synthetic scene (CHR RAM tiles, nametables,
// attributes, palette, OAM), checked against a reference computed from the
// scene alone; sprite-0 hit, overflow and the idle/full path equivalence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/ppu_rig.h"

namespace ppu_render_test {

namespace {

// Pattern tiles: 1 all pixel 1; 2 all pixel 2; 3 columns 3 3 1 1 2 2 0 0;
// 4/5 an 8x16 pair (top: diagonal of 1s, bottom: anti-diagonal of 2s); 6 all 3.
uint8_t tile_lo(int tile, int row) {
    switch (tile) {
        case 1: return 0xFF;
        case 3: return 0xF0;
        case 4: return uint8_t(0x80 >> row);
        case 6: return 0xFF;
        default: return 0;
    }
}
uint8_t tile_hi(int tile, int row) {
    switch (tile) {
        case 2: return 0xFF;
        case 3: return 0xCC;
        case 5: return uint8_t(0x01 << row);
        case 6: return 0xFF;
        default: return 0;
    }
}
int tile_pixel(int tile, int row, int col) {
    return ((tile_lo(tile, row) >> (7 - col)) & 1) | ((tile_hi(tile, row) >> (7 - col)) & 1) << 1;
}

// Nametable $2000: rows 0-9 tile 3, 10-19 tile 1, 20-29 tile 0, except row 24
// which is tile 2. Nametable $2400: all tile 2. Attribute $2000: $E4 in every
// byte (quadrants palette 0, 1, 2, 3); $2400: 0.
int nt0_tile(int ty) { return ty == 24 ? 2 : ty < 10 ? 3 : ty < 20 ? 1 : 0; }
int nt0_palette(int tx, int ty) { return ((tx >> 1) & 1) | ((ty >> 1) & 1) << 1; }
uint8_t palette_value(int entry) {
    if ((entry & 3) == 0) return 0x0F;
    return uint8_t(entry < 16 ? 0x10 + entry : 0x20 + entry - 16);
}

// Colour index of the background at nametable pixel (X 0-511, Y 0-239).
uint16_t background_at(int X, int Y) {
    int tx = (X & 255) >> 3, ty = Y >> 3;
    bool right = X & 256;
    int tile = right ? 2 : nt0_tile(ty);
    int pal = right ? 0 : nt0_palette(tx, ty);
    int px = tile_pixel(tile, Y & 7, X & 7);
    return px ? palette_value(pal * 4 + px) : palette_value(0);
}

void build_scene() {
    std::vector<uint8_t> chr(0x2000, 0);
    for (int tile = 0; tile < 8; ++tile)
        for (int row = 0; row < 8; ++row) {
            chr[tile * 16 + row] = tile_lo(tile, row);
            chr[tile * 16 + 8 + row] = tile_hi(tile, row);
            chr[0x1000 + tile * 16 + row] = tile_lo(tile, row);
            chr[0x1000 + tile * 16 + 8 + row] = tile_hi(tile, row);
        }
    ppu_rig::vram_write(0x0000, chr.data(), 0x80);
    ppu_rig::vram_write(0x1000, chr.data() + 0x1000, 0x80);
    std::vector<uint8_t> nt(0x800);
    for (int ty = 0; ty < 30; ++ty)
        for (int tx = 0; tx < 32; ++tx) nt[ty * 32 + tx] = uint8_t(nt0_tile(ty));
    for (int i = 0; i < 64; ++i) nt[0x3C0 + i] = 0xE4;
    for (int i = 0; i < 0x3C0; ++i) nt[0x400 + i] = 2;
    ppu_rig::vram_write(0x2000, nt.data(), 0x800);
    uint8_t pal[32];
    for (int i = 0; i < 32; ++i) pal[i] = palette_value(i);
    ppu_rig::vram_write(0x3F00, pal, 32);
}

// Hides every sprite below the picture.
void clear_oam() {
    for (int i = 0; i < 256; ++i) ppu.oam[i] = (i & 3) == 2 ? 0xE3 : 0xF8;
}

class PpuRender : public ::testing::Test {
protected:
    void SetUp() override {
        ppu_rig::power_on();
        ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
        build_scene();
        clear_oam();
    }
    void TearDown() override { ppu_rig::release(); }

    // Sets the registers in vertical blank and renders one whole frame.
    void render(uint8_t ctrl, uint8_t mask, uint8_t scroll_x, uint8_t scroll_y) {
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        ppu_rig::lda(0x2002);
        ppu_rig::sta(0x2000, ctrl);
        ppu_rig::sta(0x2005, scroll_x);
        ppu_rig::sta(0x2005, scroll_y);
        ppu_rig::sta(0x2001, mask);
        ppu_rig::run_to_frame_end();
    }
    static uint16_t pixel(int x, int y) { return hw_frame_index[y * 256 + x]; }
};

}  // namespace

TEST_F(PpuRender, ScrolledBackgroundMatchesTheScene) {
    render(0x00, 0x0A, 11, 5);  // fine X 3, coarse X 1; fine Y 5
    int bad = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 256; ++x) {
            int Y = y + 5;
            if (Y >= 240) Y -= 240;  // $2800 mirrors $2000 (vertical mirroring)
            uint16_t want = background_at(x + 11, Y);
            if (pixel(x, y) != want && bad++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << pixel(x, y) << " want " << want;
        }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(hw_frame_bg[0 * 256 + 0], 1);        // tile 3 column 3: opaque
    EXPECT_EQ(hw_frame_bg[0 * 256 + 3], 0);        // column 6 of tile 3 is 0 after scroll 11
    EXPECT_EQ(hw_frame_lines[0].v, 0x5003);        // two tiles fetched ahead
    EXPECT_EQ(hw_frame_lines[0].fine_x, 3);
    EXPECT_EQ(hw_frame_lines[0].mask, 0x0A);
    EXPECT_EQ(hw_frame_lines[10].v, 0x7023);
}

TEST_F(PpuRender, LeftColumnMaskGreyscaleAndEmphasis) {
    render(0x00, 0x08 | 0x01 | 0x20, 0, 0);  // background, left 8 hidden, greyscale, red
    EXPECT_EQ(pixel(3, 4), (1 << 6) | (0x0F & 0x30));  // backdrop in the hidden column
    uint16_t want = background_at(8, 4);
    EXPECT_EQ(pixel(8, 4), (1 << 6) | (want & 0x30));
    EXPECT_EQ(hw_frame_bg[4 * 256 + 3], 0);
}

TEST(PpuRenderPal, EmphasisStoredInNtscBitOrder) {
    ppu_rig::power_on(0, 1);
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    ppu_rig::run_until([] { return ppu.vblank != 0; });
    ppu_rig::sta(0x2001, 0x20);  // PAL: bit 5 emphasises green
    ppu_rig::run_to_frame_end();
    EXPECT_EQ(hw_frame_index[100 * 256 + 100] >> 6, 2);
    ppu_rig::sta(0x2001, 0x40);  // and bit 6 red
    ppu_rig::run_to_frame_end();
    ppu_rig::run_to_frame_end();
    EXPECT_EQ(hw_frame_index[100 * 256 + 100] >> 6, 1);
    ppu_rig::release();
}

TEST_F(PpuRender, RenderingOffShowsThePaletteEntryVPointsAt) {
    ppu_rig::run_until([] { return ppu.vblank != 0; });
    ppu_rig::lda(0x2002);
    ppu_rig::sta(0x2006, 0x3F);
    ppu_rig::sta(0x2006, 0x05);
    ppu_rig::run_to_frame_end();
    for (int y : {0, 120, 239})
        for (int x : {0, 128, 255}) EXPECT_EQ(pixel(x, y), palette_value(5));
}

TEST_F(PpuRender, MidFrameAddressWriteMovesTheNextLines) {
    render(0x00, 0x0A, 0, 0);
    ppu_rig::run_until([] { return ppu_rig::at_or_after(100, 20) && ppu.scanline < 200; });
    ppu_rig::sta(0x2006, 0x23);
    ppu_rig::sta(0x2006, 0x00);  // coarse Y 24, fine Y 2
    ppu_rig::run_to_frame_end();
    EXPECT_EQ(hw_frame_lines[99].v & 0x7BE0, ((99 & 7) << 12) | ((99 >> 3) << 5));
    EXPECT_EQ(hw_frame_lines[101].v, 0x3302);
    for (int y = 0; y < 240; ++y) {
        if (y == 100) continue;  // the line the write lands in is mixed
        int Y = y < 100 ? y : 24 * 8 + 3 + (y - 101);
        if (Y >= 240) Y -= 240;
        for (int x = 0; x < 256; x += 5)
            ASSERT_EQ(pixel(x, y), background_at(x, Y)) << x << "," << y;
    }
}

TEST_F(PpuRender, FlippedTallSpritesAndPriority) {
    struct Sprite {
        uint8_t y, tile, attr, x;
    };
    const Sprite sprites[] = {
        {169, 4, 0x01, 40}, {169, 4, 0x42, 60}, {169, 4, 0x83, 80}, {169, 4, 0xC0, 100},
        {99, 6, 0x21, 120},  // behind the opaque background
        {99, 6, 0x01, 140},  // in front of it
    };
    for (size_t i = 0; i < std::size(sprites); ++i) {
        ppu.oam[i * 4 + 0] = sprites[i].y;
        ppu.oam[i * 4 + 1] = sprites[i].tile;
        ppu.oam[i * 4 + 2] = sprites[i].attr;
        ppu.oam[i * 4 + 3] = sprites[i].x;
    }
    render(0x20, 0x1E, 0, 0);  // 8x16 sprites
    for (int i = 0; i < 4; ++i) {
        const Sprite& s = sprites[i];
        bool h = s.attr & 0x40, v = s.attr & 0x80;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 8; ++c) {
                int sr = v ? 15 - r : r, sc = h ? 7 - c : c;
                int px = tile_pixel(sr < 8 ? 4 : 5, sr & 7, sc);
                int x = s.x + c, y = s.y + 1 + r;
                uint16_t want = px ? palette_value(16 + (s.attr & 3) * 4 + px) : background_at(x, y);
                ASSERT_EQ(pixel(x, y), want) << "sprite " << i << " row " << r << " col " << c;
            }
    }
    // 8x16 with tile 6: the top half is tile 6 (pixel 3), the bottom tile 7 (empty).
    EXPECT_EQ(pixel(123, 103), background_at(123, 103));
    EXPECT_EQ(pixel(143, 103), palette_value(16 + 4 + 3));
    EXPECT_EQ(pixel(143, 112), background_at(143, 112));
}

namespace {

void place_sprite(int i, uint8_t y, uint8_t tile, uint8_t attr, uint8_t x) {
    ppu.oam[i * 4] = y;
    ppu.oam[i * 4 + 1] = tile;
    ppu.oam[i * 4 + 2] = attr;
    ppu.oam[i * 4 + 3] = x;
}

// Enables rendering in vblank with the clock frozen, then steps dots until
// the frame's pre-render line begins.
void frozen_enable(uint8_t ctrl, uint8_t mask) {
    ppu_rig::run_until([] { return ppu.vblank != 0; });
    ppu_rig::freeze_clock();
    ppu_write(0x2000, ctrl);
    ppu_write(0x2001, mask);
    while (ppu.scanline != 261) ppu_rig::step_dot();
}

}  // namespace

TEST_F(PpuRender, SpriteZeroHitLandsOnTheExactDot) {
    place_sprite(0, 99, 6, 0x00, 100);  // line 100, x 100, over tile 1 (opaque)
    frozen_enable(0x08, 0x1E);          // 8x8 sprites from $1000
    int hit_line = -1, hit_dot = -1, seen_dot = -1;
    while (!(ppu.scanline == 102)) {
        ppu_rig::step_dot();
        if (ppu.s0hit && hit_line < 0) {
            hit_line = ppu.scanline;
            hit_dot = ppu.dot;
        }
        if (ppu.s0hit_late && seen_dot < 0) seen_dot = ppu.dot;
    }
    // Selected at dot x + 1 = 101, s0hit at the half of 102, $2002 from 103.
    EXPECT_EQ(hit_line, 100);
    EXPECT_EQ(hit_dot, 102);
    EXPECT_EQ(seen_dot, 103);
}

// A $2002 read whose run-ahead ends on the first half of a dot (alignments 2
// and 3) and one that ends on its half (alignments 0 and 1) see the same
// sprite-0 hit and overflow bits, so the two flags keep their relative timing
// at every alignment.
TEST_F(PpuRender, StatusFlagsReadTheSameAfterEitherHalfOfADot) {
    place_sprite(0, 99, 6, 0x00, 100);  // sprite-0 hit on line 100
    for (int i = 1; i < 9; ++i) place_sprite(i, 99, 6, 0x00, uint8_t(120 + i));  // nine on the line
    frozen_enable(0x08, 0x1E);
    int hit_seen = -1, overflow_seen = -1;
    while (ppu.scanline != 101) {
        ppu_dot();
        uint8_t first = ppu_read(0x2002);
        ppu_half_dot();
        uint8_t whole = ppu_read(0x2002);
        ASSERT_EQ(first & 0x60, whole & 0x60) << "line " << ppu.scanline << " dot " << ppu.dot;
        if (ppu.scanline == 99 && (whole & 0x20) && overflow_seen < 0) overflow_seen = ppu.dot;
        if ((whole & 0x40) && hit_seen < 0) hit_seen = ppu.scanline * 341 + ppu.dot;
    }
    EXPECT_GT(overflow_seen, 65);  // set during the evaluation for line 100
    EXPECT_EQ(hit_seen, 100 * 341 + 103);  // selected at dot 101, s0hit at the half of 102
}

TEST_F(PpuRender, SpriteZeroNeverHitsAtX255OrUnderTheHiddenLeftColumn) {
    struct Case {
        uint8_t x;
        uint8_t mask;
    };
    for (Case c : {Case{255, 0x1E}, Case{0, 0x1C}}) {
        ppu_rig::power_on();
        ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
        build_scene();
        clear_oam();
        place_sprite(0, 99, 6, 0x00, c.x);
        frozen_enable(0x08, c.mask);
        while (ppu.scanline != 240) ppu_rig::step_dot();
        EXPECT_EQ(ppu.s0hit, 0) << int(c.x);
        ppu_rig::release();
    }
}

TEST_F(PpuRender, OverflowFlagFollowsTheHardwareScan) {
    struct Case {
        const char* what;
        int sprites_on_line;     // sprites 0.. at Y 49
        int extra_index;         // an entry with a byte in range, or -1
        int extra_byte;          // which byte of it holds 49
        uint8_t expect;
    };
    const Case cases[] = {
        {"eight sprites", 8, -1, 0, 0},
        {"nine sprites", 9, -1, 0, 1},
        {"tile byte read as Y after eight", 8, 9, 1, 1},
        {"real ninth skipped by the diagonal scan", 8, 9, 0, 0},
    };
    for (const Case& c : cases) {
        ppu_rig::power_on();
        ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
        clear_oam();
        for (int i = 0; i < c.sprites_on_line; ++i) place_sprite(i, 49, 0, 0, uint8_t(i * 8));
        if (c.extra_index >= 0) ppu.oam[c.extra_index * 4 + c.extra_byte] = 49;
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        ppu_rig::sta(0x2001, 0x18);
        ppu_rig::run_until([] { return ppu_rig::at_or_after(0, 10) && ppu.scanline < 240; });
        ppu_rig::run_until([] { return ppu_rig::at_or_after(239, 300); });
        EXPECT_EQ(ppu.overflow, c.expect) << c.what;
        ppu_rig::release();
    }
}

TEST_F(PpuRender, EvaluationStartsAtTheOamAddress) {
    for (int i = 0; i < 4; ++i) place_sprite(i, 0, uint8_t(0x10 + i), 0, uint8_t(0x20 + i));
    frozen_enable(0x00, 0x18);
    while (ppu.dot != 330) ppu_rig::step_dot();
    ppu_write(0x2003, 8);  // entry 2
    while (!(ppu.scanline == 0 && ppu.dot == 257)) ppu_rig::step_dot();
    EXPECT_EQ(ppu.oam2[1], 0x12);
    EXPECT_EQ(ppu.oam2[5], 0x13);
    EXPECT_EQ(ppu.oam2[8], 0xF8);  // Y bytes of the entries out of range pass through
    EXPECT_EQ(ppu.oam2[9], 0xFF);  // entries 0 and 1 are not reached again
    EXPECT_EQ(ppu.next_has_s0, 1);  // the first entry evaluated counts as sprite 0
    while (!(ppu.scanline == 1 && ppu.dot == 257)) ppu_rig::step_dot();
    EXPECT_EQ(ppu.oam2[1], 0x10);
    EXPECT_EQ(ppu.oam2[13], 0x13);
    EXPECT_EQ(ppu.next_has_s0, 1);
}

TEST(PpuOamCorruption, RowCopiedWhenRenderingComesBack) {
    for (uint8_t align : {0, 1}) {
        ppu_rig::power_on(align);
        ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
        for (int i = 0; i < 256; ++i) ppu.oam[i] = (i & 3) == 0 ? 0xF8 : uint8_t(i * 7 + 3);
        ppu.oam[0] = ppu.oam[4] = 45;  // two sprites in range on line 50
        uint8_t before[256];
        std::memcpy(before, ppu.oam, 256);
        frozen_enable(0x00, 0x18);
        while (!(ppu.scanline == 50 && ppu.dot == 100)) ppu_rig::step_dot();
        ppu_write(0x2001, 0x00);  // off: the next dot (101) is odd
        while (!(ppu.scanline == 60 && ppu.dot == 100)) ppu_rig::step_dot();
        ppu_write(0x2001, 0x18);
        while (ppu.scanline != 61) ppu_rig::step_dot();
        int changed_rows = 0, copied_rows = 0;
        for (int row = 1; row < 32; ++row) {
            if (std::memcmp(&ppu.oam[row * 8], &before[row * 8], 8) != 0) ++changed_rows;
            if (std::memcmp(&ppu.oam[row * 8], &before[0], 8) == 0) ++copied_rows;
        }
        if (align == 0) {
            EXPECT_EQ(changed_rows, 1);
            EXPECT_EQ(copied_rows, 1);
        } else {
            EXPECT_EQ(changed_rows, 0);  // back on at alignment 1: the copy is cancelled
        }
        ppu_rig::release();
    }
}

// Switching rendering off during the secondary-OAM clear arms the row copy at
// once; the copy itself waits until rendering is switched back on, even though
// the show bits stay on for a few more dots after the write. It is cancelled
// when rendering comes back at alignment 1 or 2, or while the secondary OAM is
// being cleared (dots 0-64) at any alignment.
TEST(PpuOamCorruption, OffDuringTheClearCopiesOnlyOnceRenderingIsBack) {
    struct Case {
        int off_dot, on_dot;
    };
    const Case cases[] = {{13, 100}, {14, 100}, {15, 100}, {16, 100},
                          {13, 1},   {14, 36},  {15, 60}};
    for (uint8_t align = 0; align < 4; ++align) {
        for (const Case& c : cases) {
            ppu_rig::power_on(align);
            ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
            for (int i = 0; i < 256; ++i) ppu.oam[i] = (i & 3) == 0 ? 0xF8 : uint8_t(i * 7 + 3);
            uint8_t before[256];
            std::memcpy(before, ppu.oam, 256);
            frozen_enable(0x00, 0x18);
            while (!(ppu.scanline == 50 && ppu.dot == c.off_dot - 1)) ppu_rig::step_dot();
            ppu_rig::write_in_next_dot(0x2001, 0x00);
            while (ppu.scanline != 60) ppu_rig::step_dot();
            SCOPED_TRACE(testing::Message() << "align " << int(align) << " off in dot " << c.off_dot
                                            << ", on in dot " << c.on_dot);
            EXPECT_EQ(std::memcmp(ppu.oam, before, 256), 0);
            EXPECT_EQ(ppu.oamc_pending, 1);
            while (ppu.dot != c.on_dot - 1) ppu_rig::step_dot();
            ppu_rig::write_in_next_dot(0x2001, 0x18);
            while (ppu.scanline != 61) ppu_rig::step_dot();
            int changed_rows = 0, copied_rows = 0;
            for (int row = 1; row < 32; ++row) {
                if (std::memcmp(&ppu.oam[row * 8], &before[row * 8], 8) != 0) ++changed_rows;
                if (std::memcmp(&ppu.oam[row * 8], &before[0], 8) == 0) ++copied_rows;
            }
            bool copied = c.on_dot > 64 && (align == 0 || align == 3);
            EXPECT_EQ(changed_rows, copied ? 1 : 0);
            EXPECT_EQ(copied_rows, copied ? 1 : 0);
            EXPECT_EQ(ppu.oamc_pending, 0);
            ppu_rig::release();
        }
    }
}

namespace {

// Drives a fixed program of register accesses over three frames and records
// the whole PPU state at the start of every scanline (with the frame buffers
// once per frame).
std::vector<uint64_t> scripted_run(bool force_full, uint8_t align = 0, uint8_t pal = 0) {
    ppu_rig::power_on(align, pal);
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    uint32_t seed = 12345;
    for (int i = 0; i < 256; ++i) {
        seed = seed * 1103515245 + 12345;
        ppu.oam[i] = uint8_t(seed >> 16);
    }
    std::vector<uint64_t> hashes;
    int last_line = -1;
    auto at = [&](int line) { return ppu.scanline == line && ppu.dot < 200; };
    auto run_to = [&](int line) {
        while (!at(line)) {
            // Far from the target the PPU runs behind for 40 cycles at a time.
            ppu_rig::idle_cycles(ppu_rig::lines_to(line) >= 2 ? 40 : 1);
            if (ppu.scanline != last_line) {
                last_line = ppu.scanline;
                hashes.push_back(ppu_rig::full_hash(last_line == 0));
            }
        }
    };
    for (int frame = 0; frame < 3; ++frame) {
        run_to(20);
        ppu_rig::sta(0x2001, 0x1E);
        run_to(60);
        ppu_rig::sta(0x2001, 0x00);
        run_to(61);
        ppu_rig::sta(0x2006, 0x3F);
        ppu_rig::sta(0x2006, 0x07);
        run_to(70);
        ppu_rig::sta(0x2007, 0x2C);
        ppu_rig::lda(0x2007);
        run_to(90);
        ppu_rig::sta(0x2001, 0x18);
        run_to(91);
        ppu_rig::sta(0x2005, 0x13);
        ppu_rig::sta(0x2005, 0x27);
        run_to(150);
        ppu_rig::sta(0x2001, 0x00);
        ppu_rig::sta(0x2006, 0x20);
        ppu_rig::sta(0x2006, 0x40);
        ppu_rig::lda(0x2007);
        ppu_rig::lda(0x2007);
        run_to(200);
        ppu_rig::sta(0x2000, uint8_t(frame == 1 ? 0x20 : 0x08));  // 8x16 sprites on frame 1
        ppu_rig::sta(0x2001, 0x1E | (frame << 5));
        run_to(245);
        ppu_rig::sta(0x2001, 0x00);
        ppu_rig::sta(0x2003, 0x10);
        ppu_rig::sta(0x2004, 0x55);
        ppu_rig::lda(0x2002);
        run_to(10);
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

namespace {

struct path_timing {
    uint8_t align, pal;
};
constexpr path_timing EVERY_TIMING[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}};

// Runs a recording with the fast paths and on the full path at each timing
// and expects the same records, at least min_records of them.
template <class Run, size_t N>
void expect_paths_agree(Run run, size_t min_records, const path_timing (&timings)[N]) {
    for (const path_timing& t : timings) {
        SCOPED_TRACE(testing::Message() << "align " << int(t.align) << " pal " << int(t.pal));
        const std::vector<uint64_t> normal = run(false, t.align, t.pal);
        const std::vector<uint64_t> full = run(true, t.align, t.pal);
        ASSERT_GE(normal.size(), min_records);
        ASSERT_EQ(normal.size(), full.size());
        for (size_t i = 0; i < normal.size(); ++i) ASSERT_EQ(normal[i], full[i]) << "record " << i;
    }
}

}  // namespace

TEST(PpuPaths, IdleAndFullPathGiveTheSameState) {
    std::vector<uint64_t> normal = scripted_run(false);
    std::vector<uint64_t> full = scripted_run(true);
    ASSERT_GT(normal.size(), 600u);
    ASSERT_EQ(normal.size(), full.size());
    for (size_t i = 0; i < normal.size(); ++i) ASSERT_EQ(normal[i], full[i]) << "scanline record " << i;
}

// The same with the steady-rendering path on the other alignments and on PAL,
// where the refresh lines and the longer vertical blank take other routes.
TEST(PpuPaths, FastPathsMatchTheFullPathOnEveryTiming) {
    constexpr path_timing timings[] = {{1, 0}, {2, 0}, {3, 0}, {0, 1}};
    expect_paths_agree(scripted_run, 600, timings);
}

namespace {

// Rendering off throughout: v parked in palette space and moved back out,
// $2002 polled across the start and the end of the vertical blank, $2007 and
// $2004 accesses and a sprite counter left running. Records the whole PPU
// state at the start of every scanline, the frame buffers once per frame, and
// every value read.
std::vector<uint64_t> idle_run(bool force_full, uint8_t align, uint8_t pal) {
    ppu_rig::power_on(align, pal);
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    ppu.spr_x[3] = 200;
    std::vector<uint64_t> hashes;
    int last_line = -1;
    auto step = [&](int cycles = 1) {
        ppu_rig::idle_cycles(cycles);
        if (ppu.scanline != last_line) {
            last_line = ppu.scanline;
            hashes.push_back(ppu_rig::full_hash(last_line == 0));
        }
    };
    auto run_to = [&](int line, int dot) {
        // Far from the target the PPU runs behind for 40 cycles at a time.
        while (!(ppu.scanline == line && ppu.dot >= dot)) step(ppu_rig::lines_to(line) >= 2 ? 40 : 1);
    };
    int pre = pal ? 311 : 261;
    for (int frame = 0; frame < 3; ++frame) {
        run_to(30, 0);
        ppu_rig::sta(0x2006, 0x3F);
        ppu_rig::sta(0x2006, uint8_t(0x01 + frame * 5));
        run_to(120, 0);
        hashes.push_back(ppu_rig::lda(0x2007));
        ppu_rig::sta(0x2006, 0x21);
        ppu_rig::sta(0x2006, 0x00);
        ppu_rig::sta(0x2007, 0x44);
        hashes.push_back(ppu_rig::lda(0x2007));
        ppu_rig::sta(0x2000, 0x80);
        ppu_rig::sta(0x2003, uint8_t(frame * 4));
        hashes.push_back(ppu_rig::lda(0x2004));
        run_to(240, 320 - frame * 3);
        for (int i = 0; i < 40; ++i) {
            hashes.push_back(ppu_rig::lda(0x2002));
            for (int k = 0; k < frame; ++k) step();
        }
        run_to(pre, 320 + frame * 4);
        for (int i = 0; i < 20; ++i) hashes.push_back(ppu_rig::lda(0x2002));
        run_to(10, 200);
        // Sprite counters left running into the settled lines that follow:
        // they count only on dots 1-256, so they last over a few line starts.
        ppu.spr_x[3] = uint8_t(250 - frame * 30);
        ppu.spr_x[6] = 17;
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

TEST(PpuPaths, IdlePathMatchesTheFullPathAcrossTheVerticalBlank) {
    expect_paths_agree(idle_run, 901, EVERY_TIMING);
}

namespace {

// Rendering on for several frames with sprites on most lines (sprite 0 over
// the opaque background, in front of and behind it, flipped, 8x16 on some
// frames), every fine X scroll, and the PPU running behind the clock for
// batches of irregular length that end anywhere in a line. Records the whole
// PPU state after every batch and the frame buffers once per frame. With
// polled, every batch on a render line ends in a $2002 read, whose cycle
// runs the PPU in step dot by dot (and the value read is recorded too).
// Board 1: an MMC1 in 4 KB CHR mode whose A12 watcher is passive (its record
// of A12, part of the state, is all the dots change). Board 4: an MMC3 whose
// scanline counter runs with its IRQ enabled, reloaded and acknowledged once
// a frame, with a latch that changes from frame to frame.
std::vector<uint64_t> batch_run(bool force_full, uint8_t align, uint8_t pal, bool polled = false,
                                int board = 0) {
    ppu_rig::power_on(align, pal);
    hw_cart.board = uint16_t(board);
    hw_cart.watch_ppu_bus = board != 0;
    if (board == 1) {
        hw_cart.ctrl = 0x1E;
        hw_cart.chr0 = 0;
        hw_cart.chr1 = 1;
    }
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    // Below the top rows, tiles and attributes vary from byte to byte.
    for (int i = 0; i < 0x800; ++i) {
        bool attribute = (i & 0x3FF) >= 0x3C0;
        if (attribute) ppu.nametable[i] = uint8_t(i * 0x9D + 0x31);
        else if (i >= 10 * 32) ppu.nametable[i] = uint8_t((i * 7 + i / 32) % 7);
    }
    for (int i = 0; i < 64; ++i) {
        ppu.oam[i * 4] = uint8_t((i * 29) % 236);
        ppu.oam[i * 4 + 1] = uint8_t(1 + i % 6);
        ppu.oam[i * 4 + 2] = uint8_t((i * 0x47) & 0xE3);
        ppu.oam[i * 4 + 3] = uint8_t(i * 37);
    }
    std::vector<uint64_t> hashes;
    uint32_t seed = 777;
    auto state = [] {
        uint64_t h = ppu_state_hash(0);
        for (uint8_t b : ppu.oam) h = h * 131 + b;
        return hw_cart_state_hash(h) * 131 + hw_cart.a12_low_cycle;
    };
    for (int frame = 0; frame < 11; ++frame) {
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        if (frame == 9) {
            // The last two frames fetch 8x8 sprites from $0000 and 8x16 ones
            // from both tables, with the tiles at $0000 no longer copies of
            // those at $1000.
            std::vector<uint8_t> chr(0x80);
            for (int i = 0; i < 0x80; ++i) chr[i] = uint8_t(i * 0x3B + 0x17);
            ppu_rig::vram_write(0x0000, chr.data(), 0x80);
        }
        ppu.oam[0] = uint8_t(20 + frame * 3);
        if ((frame & 1) && frame < 9) {
            // Sprite 0 alone on its line: tile 4 flipped shows only its last
            // column in its top row, so the hit comes on the last dot of a
            // fetch group and its chain runs on into a group with no sprite
            // pattern bits left.
            for (int i = 4; i < 256; i += 4) ppu.oam[i] = 0xF8;
            ppu.oam[1] = 4;
            ppu.oam[2] = 0x40;
            ppu.oam[3] = 64;
        } else {
            // Sprite 0 (tile 6, all opaque) lands on the opaque columns of the
            // top rows at a dot that moves through the fetch group frame by
            // frame.
            for (int i = 1; i < 64; ++i) ppu.oam[i * 4] = uint8_t((i * 29) % 236);
            ppu.oam[1] = 6;
            ppu.oam[2] = 0;
            ppu.oam[3] = uint8_t(40 + frame * 13);
            // Frame 8: at X 255 only dot 256 shows it, where no hit is flagged.
            if (frame == 8) ppu.oam[3] = 255;
        }
        // Frames 2 and 7: ten sprites on line 101 set the overflow flag, which
        // the pre-render line clears.
        if (frame == 2 || frame == 7)
            for (int i = 40; i < 50; ++i) ppu.oam[i * 4] = 100;
        ppu_rig::lda(0x2002);
        static constexpr uint8_t ctrls[11] = {0x18, 0x38, 0x28, 0x28, 0x18, 0x38,
                                              0x28, 0x28, 0x18, 0x10, 0x30};
        ppu_rig::sta(0x2000, ctrls[frame]);
        ppu_rig::sta(0x2005, uint8_t(frame * 9 + 2));  // fine X runs through 2, 3, ... 1
        ppu_rig::sta(0x2005, uint8_t(frame * 5));
        // Frame 5 hides the left columns, frame 4 only the sprites there, 3
        // and 6 add emphasis, and the last frame (fine X 2 again) is drawn in
        // greyscale.
        static constexpr uint8_t masks[11] = {0x1E, 0x1E, 0x1E, 0x5E, 0x1A, 0x18,
                                              0xBE, 0x1E, 0x1F, 0x1E, 0x1E};
        ppu_rig::sta(0x2001, masks[frame]);
        if (board == 4) {
            ppu_rig::sta(0xC000, uint8_t(3 + frame * 17));  // latch
            ppu_rig::sta(0xC001, 0);                        // reload at the next clock
            ppu_rig::sta(0xE000, 0);                        // acknowledge
            ppu_rig::sta(0xE001, 0);                        // enable
        }
        hw_frame_end_hit = 0;
        while (!hw_frame_end_hit) {
            seed = seed * 1103515245 + 12345;
            // Short batches on the pre-render line and on a few other lines
            // end in every position of the fetch groups.
            bool short_batches = ppu.scanline >= (pal ? 310 : 260) || (ppu.scanline & 15) == 3;
            ppu_rig::idle_cycles(1 + int((seed >> 16) % (short_batches || polled ? 8 : 90)));
            if (polled && (ppu.scanline < 240 || ppu.scanline == (pal ? 311 : 261)))
                hashes.push_back(ppu_rig::lda(0x2002));
            hashes.push_back(state());
        }
        hashes.push_back(ppu_rig::full_hash(true));
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

TEST(PpuPaths, BatchedRenderingMatchesTheFullPathAtEveryBatchEnd) {
    expect_paths_agree([](bool force_full, uint8_t align, uint8_t pal) { return batch_run(force_full, align, pal); },
                       3001, EVERY_TIMING);
}

// A board whose A12 watcher is passive lets the batches run without it and
// learns the bus address where each batch ends; an MMC3 learns the A12
// changes of each batch with their cycles, and the PPU stays in step where
// its IRQ could rise.
TEST(PpuPaths, BatchesWithBoardWatchersMatchTheFullPath) {
    for (int board : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "board " << board);
        expect_paths_agree(
            [board](bool force_full, uint8_t align, uint8_t pal) {
                return batch_run(force_full, align, pal, false, board);
            },
            3001, EVERY_TIMING);
    }
}

namespace {

// A raster split on every visible line, as a cycle-timed loop writes it: the
// two $2006 writes (whose copy into v lands a few dots later), a $2005 write
// and a $2000 write (and now and then a $2001 write), at dots that move
// through the fetch groups from line to line, with the PPU running behind
// the clock in between. Records the whole
// PPU and board state after every access and every batch, and the frame
// buffers once per frame. Board 4 is an MMC3 counting the lines with its
// IRQ enabled (its A12 changes are handed over after each batch).
std::vector<uint64_t> split_run(bool force_full, uint8_t align, uint8_t pal, int board) {
    ppu_rig::power_on(align, pal);
    hw_cart.board = uint16_t(board);
    hw_cart.watch_ppu_bus = board != 0;
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    for (int i = 0; i < 0x800; ++i) {
        if ((i & 0x3FF) >= 0x3C0) ppu.nametable[i] = uint8_t(i * 0x9D + 0x31);
        else if (i >= 10 * 32) ppu.nametable[i] = uint8_t((i * 7 + i / 32) % 7);
    }
    for (int i = 0; i < 64; ++i) {
        ppu.oam[i * 4] = uint8_t((i * 29) % 236);
        ppu.oam[i * 4 + 1] = uint8_t(1 + i % 6);
        ppu.oam[i * 4 + 2] = uint8_t((i * 0x47) & 0xE3);
        ppu.oam[i * 4 + 3] = uint8_t(i * 37);
    }
    std::vector<uint64_t> hashes;
    auto state = [] {
        uint64_t h = ppu_state_hash(0);
        for (uint8_t b : ppu.oam) h = h * 131 + b;
        return hw_cart_state_hash(h) * 131 + hw_cart.a12_low_cycle;
    };
    uint32_t seed = 4242;
    for (int frame = 0; frame < 4; ++frame) {
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        ppu_rig::lda(0x2002);
        ppu_rig::sta(0x2000, uint8_t(frame & 1 ? 0x38 : 0x10));
        ppu_rig::sta(0x2001, 0x1E);
        if (board == 4) {
            ppu_rig::sta(0xC000, uint8_t(5 + frame * 11));
            ppu_rig::sta(0xC001, 0);
            ppu_rig::sta(0xE000, 0);
            ppu_rig::sta(0xE001, 0);
        }
        hw_frame_end_hit = 0;
        while (!hw_frame_end_hit) {
            seed = seed * 1103515245 + 12345;
            ppu_rig::idle_cycles(1 + int((seed >> 16) % 13));
            hashes.push_back(state());
            if (ppu.scanline >= 240) continue;
            // Some writes come a cycle apart, some further, so that the
            // batches between them end on every dot of a delay.
            const int gap = int((seed >> 8) & 3);
            const uint8_t y = uint8_t(ppu.scanline * 3 + frame);
            ppu_rig::sta(0x2006, uint8_t((y >> 6) & 3) << 2);
            ppu_rig::idle_cycles(gap);
            ppu_rig::sta(0x2006, uint8_t(((y & 0xF8) << 2) | (seed >> 20 & 0x1F)));
            hashes.push_back(state());
            ppu_rig::idle_cycles(gap >> 1);
            ppu_rig::sta(0x2005, uint8_t(seed >> 24));
            ppu_rig::idle_cycles(gap & 1);
            hashes.push_back(state());
            ppu_rig::sta(0x2000, uint8_t(frame & 1 ? 0x38 : 0x10));
            hashes.push_back(state());
            // A $2001 write now and then: mostly the value in force (its
            // delays only count down), sometimes with the left columns
            // hidden, greyscale or an emphasis bit.
            if ((seed >> 27) < 12) {
                static constexpr uint8_t masks[4] = {0x1E, 0x1E, 0x18, 0x3E};
                const uint8_t mask = (seed >> 27) < 10 ? 0x1E : masks[(seed >> 4) & 3] | ((seed >> 6) & 1);
                // As STA $2001 makes it: the operand's high byte is on the
                // bus before the write (the early greyscale and blue
                // emphasis of two alignments take it).
                ppu_rig::read(0x8000);
                ppu_rig::read(0x8001);
                ppu_rig::read(0x8002);
                hw.data_bus = 0x20;
                ppu_rig::write(0x2001, mask);
                ppu_rig::idle_cycles(int(seed >> 14 & 7) * 3);
                hashes.push_back(state());
                if (mask != 0x1E) ppu_rig::sta(0x2001, 0x1E);
            }
        }
        hashes.push_back(ppu_rig::full_hash(true));
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

// Mid-line scroll splits: the dots while a $2005, $2006 or idle $2001
// write's delay counts down, the $2006 copy dot and the dot after it run in
// the batches.
TEST(PpuPaths, MidLineSplitsMatchTheFullPath) {
    for (int board : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "board " << board);
        expect_paths_agree(
            [board](bool force_full, uint8_t align, uint8_t pal) { return split_run(force_full, align, pal, board); },
            3001, EVERY_TIMING);
    }
}

namespace {

// An MMC3 counting lines while the batches end on every dot and the pattern
// tables sit in each arrangement by turns: background and sprites at $1000,
// sprites alone there (8x8, or 8x16 with every line's tiles there or only
// some), background alone, and both at $0000. Where a batch leaves A12 low,
// the record of its fall is moved back zero to four cycles, so that the next
// batch's first rise comes before, at or after the counter's three-cycle
// filter and the counter clocks on its exact cycle. Records the PPU and board
// state after every batch.
std::vector<uint64_t> a12_filter_run(bool force_full, uint8_t align, uint8_t pal) {
    ppu_rig::power_on(align, pal);
    hw_cart.board = 4;
    hw_cart.watch_ppu_bus = 1;
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    for (int i = 0; i < 64; ++i) {
        ppu.oam[i * 4] = uint8_t((i * 29) % 236);
        // Odd tiles: an 8x16 sprite's pattern at $1000; every fifth even.
        ppu.oam[i * 4 + 1] = uint8_t(i % 5 ? 1 + 2 * (i % 3) : 2);
        ppu.oam[i * 4 + 2] = uint8_t((i * 0x47) & 0xE3);
        ppu.oam[i * 4 + 3] = uint8_t(i * 37);
    }
    std::vector<uint64_t> hashes;
    auto state = [] {
        uint64_t h = ppu_state_hash(0);
        return hw_cart_state_hash(h) * 131 + hw_cart.a12_low_cycle;
    };
    static constexpr uint8_t ctrls[] = {0x18, 0x08, 0x28, 0x38, 0x10, 0x00};
    uint32_t seed = 9091;
    for (int frame = 0; frame < 6; ++frame) {
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        ppu_rig::lda(0x2002);
        ppu_rig::sta(0x2000, ctrls[frame]);
        ppu_rig::sta(0x2001, 0x1E);
        ppu_rig::sta(0xC000, uint8_t(2 + frame));  // latch
        ppu_rig::sta(0xC001, 0);
        ppu_rig::sta(0xE000, 0);
        ppu_rig::sta(0xE001, 0);
        hw_frame_end_hit = 0;
        while (!hw_frame_end_hit) {
            seed = seed * 1103515245 + 12345;
            ppu_rig::idle_cycles(1 + int((seed >> 16) % 37));
            hashes.push_back(state());
            // Now and then the tables change in the middle of a line (any
            // dot of a fetch group), and the counter's IRQ is acknowledged so
            // that it keeps raising it.
            if ((seed >> 4) % 5 == 0) ppu_rig::sta(0x2000, ctrls[(seed >> 12) % 6]);
            if ((seed >> 4) % 29 == 1) ppu_rig::sta(0xE000, 0), ppu_rig::sta(0xE001, 0);
            if (!hw_cart.a12) hw_cart.a12_low_cycle = hw.cycles - (seed >> 8) % 5;
        }
        hashes.push_back(ppu_rig::full_hash(true));
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

// The A12 changes a batch hands the MMC3 with their cycles, whatever tables
// the fetches use, where the batch starts and ends in its fetch groups and how
// near the counter's filter the first rise comes: the same as the full path.
TEST(PpuPaths, A12ChangesNearTheCounterFilterMatchTheFullPath) {
    expect_paths_agree(a12_filter_run, 5001, EVERY_TIMING);
}

namespace {

// A $2001 write of the value in force, its delays counting down while the
// PPU runs behind the clock (as after a write a lazy run starts at once):
// on every line of three frames, at a dot that moves along the line, the
// delays are set as the write sets them and the PPU falls behind for a few
// cycles. Records the PPU state after every catch-up.
std::vector<uint64_t> idle_mask_run(bool force_full, uint8_t align, uint8_t pal) {
    ppu_rig::power_on(align, pal);
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    ppu_rig::sta(0x2001, 0x1E);
    ppu_rig::run_to_frame_end();
    std::vector<uint64_t> hashes;
    uint32_t seed = 5150;
    for (int frame = 0; frame < 3; ++frame) {
        hw_frame_end_hit = 0;
        while (!hw_frame_end_hit) {
            seed = seed * 1103515245 + 12345;
            ppu.w2001_value = 0x1E;
            ppu.w2001_was_rendering = 1;
            ppu.w2001_delay = uint8_t(2 + (seed >> 30));
            ppu.w2001_oam_delay = 2;
            ppu.w2001_emph_delay = 2;
            ppu_detail::dot_kind = ppu_detail::PATH_UNDECIDED;
            ppu_rig::idle_cycles(1 + int((seed >> 16) % 30));
            hashes.push_back(ppu_state_hash(0));
        }
        hashes.push_back(ppu_rig::full_hash(true));
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

// Steady dots run in batches while an idle $2001 write's delays count down.
TEST(PpuPaths, IdleMaskWriteDelaysMatchTheFullPath) { expect_paths_agree(idle_mask_run, 1001, EVERY_TIMING); }

namespace {

// $2007 accesses while nothing is drawn: with rendering on through the
// vertical blank (on PAL its refresh lines too, which evaluate sprites), and
// with rendering switched off over part of the picture, where $2006 and
// $2005 writes come between them. The accesses go to the nametables, the
// palette and both pattern tables (so an MMC3's A12 sees them), a few cycles
// apart or further, so that their access chains overlap the batches, the
// line edges and each other; OAM writes come between them too. Records the
// PPU and board state after every access and every batch, the values read,
// and the frame buffers once per frame.
std::vector<uint64_t> chain_run(bool force_full, uint8_t align, uint8_t pal, int board) {
    ppu_rig::power_on(align, pal);
    hw_cart.board = uint16_t(board);
    hw_cart.watch_ppu_bus = board != 0;
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    std::vector<uint64_t> hashes;
    auto state = [] {
        uint64_t h = ppu_state_hash(0);
        for (uint8_t b : ppu.oam) h = h * 131 + b;
        return hw_cart_state_hash(h) * 131 + hw_cart.a12_low_cycle;
    };
    static constexpr uint16_t targets[] = {0x2041, 0x3F05, 0x1234, 0x0FF8, 0x23C7, 0x3F1E};
    uint32_t seed = 31337;
    auto burst = [&](int accesses) {
        for (int i = 0; i < accesses; ++i) {
            seed = seed * 1103515245 + 12345;
            if ((seed >> 28) == 0) {
                const uint16_t to = targets[(seed >> 8) % 6];
                ppu_rig::sta(0x2006, uint8_t(to >> 8));
                ppu_rig::idle_cycles(int(seed >> 12 & 3));
                ppu_rig::sta(0x2006, uint8_t(to));
            } else if ((seed >> 28) == 1) {
                ppu_rig::sta(0x2005, uint8_t(seed >> 16));
            } else if ((seed >> 28) == 2) {
                // An OAM write moves the address the blank dots read OAM at.
                ppu_rig::sta(0x2003, uint8_t(seed >> 16));
                ppu_rig::sta(0x2004, uint8_t(seed >> 8));
            } else if ((seed >> 28) == 3) {
                // A read-modify-write: the write chain starts a cycle after
                // the read chain.
                ppu_rig::read(0x8000);
                ppu_rig::read(0x8001);
                ppu_rig::read(0x8002);
                const uint8_t old = ppu_rig::read(0x2007);
                ppu_rig::write(0x2007, old);
                ppu_rig::write(0x2007, uint8_t(old + 1));
                hashes.push_back(old);
            } else if (seed & 0x10000) {
                ppu_rig::sta(0x2007, uint8_t(seed >> 20));
            } else {
                hashes.push_back(ppu_rig::lda(0x2007));
            }
            hashes.push_back(state());
            ppu_rig::idle_cycles(int((seed >> 4) % 11));
            hashes.push_back(state());
        }
    };
    const int pre = pal ? 311 : 261;
    for (int frame = 0; frame < 4; ++frame) {
        // The vertical blank, rendering on (on frames 1 and 3 the $2000
        // increment is 32).
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        ppu_rig::lda(0x2002);
        ppu_rig::sta(0x2000, uint8_t(frame & 1 ? 0x1C : 0x18));
        ppu_rig::sta(0x2001, 0x1E);
        if (board == 4) {
            ppu_rig::sta(0xC000, uint8_t(7 + frame));
            ppu_rig::sta(0xC001, 0);
            ppu_rig::sta(0xE001, 0);
        }
        while (ppu.scanline < pre - 1 && ppu.scanline >= 240) burst(1);
        // The picture: rendering off from the sprite fetches of line 39 (the
        // counters loaded, so the blank dots of the line's end clear them)
        // to line 120, on again after.
        const int off_dot = 296 + 9 * frame;
        ppu_rig::run_until([off_dot] { return ppu.scanline == 39 && ppu.dot >= off_dot; });
        ppu_rig::sta(0x2001, 0x00);
        while (ppu.scanline < 120) burst(1);
        ppu_rig::sta(0x2000, 0x18);
        ppu_rig::sta(0x2006, 0x20);
        ppu_rig::sta(0x2006, 0x00);
        ppu_rig::sta(0x2001, 0x1E);
        if (board == 4) ppu_rig::sta(0xE000, 0);
        // Lines 150-169: rendering off in the middle of the drawn dots and on
        // again about 90 dots later, with the accesses between. The switch
        // comes 100 dots earlier or later than on the frame before, so the
        // blank dots cover pixels that frame drew.
        for (int line = 150; line < 170; ++line) {
            const int at = 120 + ((line + frame) & 1) * 100 + line % 7;
            ppu_rig::run_until([line, at] { return ppu.scanline == line && ppu.dot >= at; });
            ppu_rig::sta(0x2001, 0x00);
            ppu_rig::sta(0x2006, 0x21);
            ppu_rig::sta(0x2006, uint8_t(line));
            ppu_rig::sta(0x2007, uint8_t(line * 3));
            ppu_rig::sta(0x2006, 0x20);
            ppu_rig::sta(0x2006, 0x00);
            ppu_rig::sta(0x2001, 0x1E);
            hashes.push_back(state());
        }
        hw_frame_end_hit = 0;
        while (!hw_frame_end_hit) {
            ppu_rig::idle_cycles(57);
            hashes.push_back(state());
        }
        hashes.push_back(ppu_rig::full_hash(true));
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

// The dots of a $2007 access chain and of the $2005 and $2006 delays where
// nothing is drawn run on the blank and vertical-blank chain paths: they must
// leave what the full path leaves.
TEST(PpuPaths, AccessChainsWhereNothingIsDrawnMatchTheFullPath) {
    for (int board : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "board " << board);
        expect_paths_agree(
            [board](bool force_full, uint8_t align, uint8_t pal) { return chain_run(force_full, align, pal, board); },
            3001, EVERY_TIMING);
    }
}

namespace {

// The background of whole frames drawn with tiles from all four pages of the
// pattern table, laid out in the board's memory one after another (`layout`
// 0) or not (a page elsewhere, two pages swapped), the scroll and the
// nametable bytes varying. Records the PPU state every 57 cycles and the
// frame buffers once per frame.
std::vector<uint64_t> pattern_page_run(bool force_full, uint8_t align, uint8_t pal, int layout) {
    static constexpr uint32_t LAYOUTS[][4] = {
        {0x000, 0x400, 0x800, 0xC00}, {0x000, 0x400, 0x800, 0x1C00}, {0x000, 0x800, 0x400, 0xC00},
        {0x1000, 0x400, 0x800, 0xC00}};
    ppu_rig::power_on(align, pal);
    for (int k = 0; k < 4; ++k) hw_cart.chr_off[k] = LAYOUTS[layout][k];
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    std::vector<uint8_t>& chr = ppu_rig::chr();
    for (size_t i = 0; i < chr.size(); ++i) chr[i] = uint8_t((i * 0x9E3779B1u) >> 13);
    for (int i = 0; i < 0x800; ++i) ppu.nametable[i] = uint8_t(i * 37 + (i >> 5) * 11);
    std::vector<uint64_t> hashes;
    for (int frame = 0; frame < 3; ++frame) {
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        ppu_rig::lda(0x2002);
        ppu_rig::sta(0x2000, uint8_t(frame & 1));
        ppu_rig::sta(0x2005, uint8_t(frame * 83));
        ppu_rig::sta(0x2005, uint8_t(frame * 29));
        ppu_rig::sta(0x2001, 0x0A);
        hw_frame_end_hit = 0;
        while (!hw_frame_end_hit) {
            ppu_rig::idle_cycles(57);
            hashes.push_back(ppu_state_hash(0));
        }
        hashes.push_back(ppu_rig::full_hash(true));
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

// The batched background reads its tiles' rows through one base when the
// pattern table's pages lie one after another in the board's memory, and page
// by page otherwise: both must draw what the full path draws.
TEST(PpuPaths, BackgroundFromEveryPatternPageMatchesTheFullPath) {
    for (int layout = 0; layout < 4; ++layout) {
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        expect_paths_agree(
            [layout](bool force_full, uint8_t align, uint8_t pal) {
                return pattern_page_run(force_full, align, pal, layout);
            },
            900, EVERY_TIMING);
    }
}

// Dots run in step around register reads take the single-dot paths (the
// batches above mostly run behind the clock): polled all over the render
// lines, they must leave the same state as the full path too.
TEST(PpuPaths, InStepDotsMatchTheFullPathAcrossWholeLines) {
    expect_paths_agree(
        [](bool force_full, uint8_t align, uint8_t pal) { return batch_run(force_full, align, pal, true); }, 3001,
        EVERY_TIMING);
}

namespace {

// The scene on a powered PPU from line 1 on, in the given way.
void start_scene(bool force_full, uint8_t align, uint8_t pal) {
    ppu_rig::power_on(align, pal);
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
}

// The whole PPU state and OAM.
uint64_t ppu_and_oam_hash() {
    uint64_t h = ppu_state_hash(0);
    for (uint8_t b : ppu.oam) h = h * 131 + b;
    return h;
}

// The runs' pseudo-random numbers.
struct lcg {
    uint32_t seed;
    uint32_t operator()() {
        seed = seed * 1103515245 + 12345;
        return seed >> 16;
    }
};

// Sprite evaluation under load: each frame fills OAM its own way (crowds of
// sprites on a line, exactly eight with a ninth further on, entries whose
// other bytes look like Ys to the overflow scan after eight, every entry on
// a few lines, sprites at the top and bottom edges), 8x8 and 8x16 in turn.
// On some lines OAMADDR is written mid-line (often to an address inside an
// entry) or OAMDATA read, and the PPU runs behind the clock for batches
// that end anywhere in a line or span whole lines. Records the whole PPU
// state and OAM after every batch and access, every value read, and the
// frame buffers once per frame.
std::vector<uint64_t> sprite_eval_run(bool force_full, uint8_t align, uint8_t pal, bool pattern_rom = false) {
    start_scene(force_full, align, pal);
    if (pattern_rom) {
        // The scene's pattern tables become ROM: the sprite rows are read
        // from it directly.
        hw_cart.chr_is_ram = 0;
        for (uint8_t& w : hw_cart.chr_writable) w = 0;
    }
    std::vector<uint64_t> hashes;
    auto state = ppu_and_oam_hash;
    lcg next{99};
    for (int frame = 0; frame < 8; ++frame) {
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        for (int i = 0; i < 64; ++i) {
            uint8_t* e = &ppu.oam[i * 4];
            e[1] = uint8_t(1 + i % 6);
            e[2] = uint8_t((i * 0x47) & 0xE3);
            e[3] = uint8_t(i * 37);
            switch (frame % 4) {
                case 0:
                    // Crowds: about a dozen sprites on each of lines 40-90.
                    e[0] = uint8_t(40 + (i * 3) % 43);
                    break;
                case 1:
                    // Eight on line 100 spread over OAM, a ninth after them,
                    // and bytes that the scan after eight reads as Ys.
                    e[0] = (i % 7 == 2 || i == 60) ? 100 : uint8_t(150 + i);
                    if (i > 40) e[1 + i % 3] = uint8_t(96 + i % 6);
                    break;
                case 2:
                    // Scattered, a few pairs, the top and bottom edges.
                    e[0] = i < 4 ? uint8_t(i == 0 ? 0 : 236 + i) : uint8_t((i * 29) % 236);
                    break;
                default:
                    // Every entry on lines 120-127 (one in range at entry 63 only
                    // on the line after).
                    e[0] = uint8_t(i == 63 ? 121 : 120);
                    break;
            }
        }
        ppu_rig::lda(0x2002);
        ppu_rig::sta(0x2000, uint8_t(frame & 1 ? 0x28 : 0x08));  // 8x16 on odd frames
        ppu_rig::sta(0x2001, 0x1E);
        hw_frame_end_hit = 0;
        int after_access = 0;
        while (!hw_frame_end_hit) {
            // Long batches on most lines, short ones on lines 3 mod 8 and
            // for a while after an access.
            const bool short_batches = (ppu.scanline & 7) == 3 || after_access > 0;
            ppu_rig::idle_cycles(1 + int(next() % (short_batches ? 4 : 120)));
            after_access--;
            hashes.push_back(state());
            if (ppu.scanline >= 240 || (ppu.scanline % 5) != 1) continue;
            after_access = int(next() % 6);
            switch (next() % 4) {
                case 0:
                    ppu_rig::sta(0x2003, uint8_t(next()));
                    break;
                case 1:
                    ppu_rig::sta(0x2003, uint8_t(next() & 0xFC));
                    break;
                default:
                    hashes.push_back(ppu_rig::lda(0x2004));
                    break;
            }
            hashes.push_back(state());
        }
        hashes.push_back(ppu_rig::full_hash(true));
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

// Evaluation with sprites in range in many arrangements, overflow and its
// scan, OAMADDR moved mid-line and OAMDATA read on render lines: the steady
// runs take the sprite side of many dots at once and must leave what the dots
// one by one leave, with the pattern tables in RAM and in ROM.
TEST(PpuPaths, SpriteEvaluationMatchesTheFullPath) {
    expect_paths_agree([](bool f, uint8_t align, uint8_t pal) { return sprite_eval_run(f, align, pal); }, 3001,
                       EVERY_TIMING);
    expect_paths_agree([](bool f, uint8_t align, uint8_t pal) { return sprite_eval_run(f, align, pal, true); }, 3001,
                       EVERY_TIMING);
}

namespace {

// The PAL vertical blank with rendering on: lines 265-310 evaluate sprites
// into nothing drawn, and 8x16 sprites with a Y of 250 or more are in range
// on the first few of them (a crowd sets the overflow flag there, and the
// scan after eight reads other bytes as Ys). OAMADDR is written before the
// refresh lines and in the middle of some (often inside an entry), OAMDATA
// read and written, $2002 read, and on one frame rendering switched off
// during the evaluation of a refresh line and back on. The PPU runs behind
// the clock for batches that end anywhere in a line or span whole lines.
// Records the whole PPU state and OAM after every batch and access, every
// value read, and the frame buffers once per frame.
// With `off`, rendering is off from the vertical blank's start up to the
// pre-render line (and on odd frames from line 200 on, so the refresh lines
// find it switched off long before): the refresh lines evaluate sprites all
// the same, and v is also moved ($2006) and read through ($2007) there.
std::vector<uint64_t> refresh_lines_run_with(bool force_full, uint8_t align, uint8_t pal, bool off) {
    start_scene(force_full, align, pal);
    std::vector<uint64_t> hashes;
    auto state = ppu_and_oam_hash;
    lcg next{4242};
    for (int frame = 0; frame < 6; ++frame) {
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        for (int i = 0; i < 64; ++i) {
            uint8_t* e = &ppu.oam[i * 4];
            e[1] = uint8_t(250 + i % 6);
            e[2] = uint8_t(i * 0x47);
            e[3] = uint8_t(248 + i % 8);
            switch (frame % 3) {
                case 0:
                    // A dozen near the bottom, the rest scattered.
                    e[0] = i % 5 == 1 ? uint8_t(250 + i % 6) : uint8_t((i * 29) % 236);
                    break;
                case 1:
                    // Every entry at 252 or 255.
                    e[0] = uint8_t(i & 1 ? 255 : 252);
                    break;
                default:
                    // Exactly eight at 254, the last of them at entry 60.
                    e[0] = (i % 9 == 4 && i < 60) || i == 60 ? 254 : uint8_t(100 + i);
                    break;
            }
        }
        ppu_rig::lda(0x2002);
        ppu_rig::sta(0x2000, uint8_t(frame == 3 ? 0x08 : 0x28));  // 8x8 on frame 3 only
        ppu_rig::sta(0x2001, off ? 0x00 : 0x1E);
        hw_frame_end_hit = 0;
        bool oam_addr_set = false, switched_on = false, switched_off = false;
        int after_access = 0;
        while (!hw_frame_end_hit) {
            const int sl = ppu.scanline;
            if (off && !switched_on && sl == 311) {
                switched_on = true;
                ppu_rig::sta(0x2001, 0x1E);
                hashes.push_back(state());
            }
            if (off && switched_on && !switched_off && (frame & 1) && sl == 200) {
                switched_off = true;
                ppu_rig::sta(0x2001, 0x00);
                hashes.push_back(state());
            }
            const bool short_batches = (sl & 7) == 3 || after_access > 0 || sl == 264;
            ppu_rig::idle_cycles(1 + int(next() % (short_batches ? 5 : 150)));
            after_access--;
            hashes.push_back(state());
            if (!oam_addr_set && sl >= 250 && sl < 260) {
                // Where the refresh evaluation starts.
                oam_addr_set = true;
                ppu_rig::sta(0x2003, uint8_t(frame * 0x25 + 1));
                hashes.push_back(state());
            }
            if (sl < 265 || sl > 312 || (sl % 6) != 1) continue;
            after_access = int(next() % 6);
            switch (next() % 6) {
                case 0:
                    ppu_rig::sta(0x2003, uint8_t(next()));
                    break;
                case 1:
                    ppu_rig::sta(0x2004, uint8_t(next()));
                    break;
                case 2:
                    hashes.push_back(ppu_rig::lda(0x2002));
                    break;
                case 3:
                    if (frame == 4 && ppu.dot > 70 && ppu.dot < 240) {
                        ppu_rig::sta(0x2001, off ? 0x1E : 0x00);
                        ppu_rig::idle_cycles(int(next() % 40));
                        ppu_rig::sta(0x2001, off ? 0x00 : 0x1E);
                    }
                    break;
                case 4:
                    if (off) {
                        ppu_rig::sta(0x2006, uint8_t(next() & 0x3F));
                        ppu_rig::sta(0x2006, uint8_t(next()));
                        ppu_rig::idle_cycles(int(next() % 8));
                        hashes.push_back(ppu_rig::lda(0x2007));
                        break;
                    }
                    [[fallthrough]];
                default:
                    hashes.push_back(ppu_rig::lda(0x2004));
                    break;
            }
            hashes.push_back(state());
        }
        hashes.push_back(ppu_rig::full_hash(true));
    }
    ppu_rig::release();
    return hashes;
}

std::vector<uint64_t> refresh_lines_run(bool force_full, uint8_t align, uint8_t pal) {
    return refresh_lines_run_with(force_full, align, pal, false);
}

std::vector<uint64_t> refresh_lines_off_run(bool force_full, uint8_t align, uint8_t pal) {
    return refresh_lines_run_with(force_full, align, pal, true);
}

}  // namespace

// The refresh lines' evaluation runs many dots at once where nothing is
// pending, and must leave what the dots one by one leave at every dot phase,
// with rendering on and with it off.
TEST(PpuPaths, PalRefreshLinesMatchTheFullPath) {
    constexpr path_timing phases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}};
    expect_paths_agree(refresh_lines_run, 3001, phases);
    expect_paths_agree(refresh_lines_off_run, 3001, phases);
}

namespace {

// Sprite 0 hits with its last pixel on the first line of a row of sprites
// that lie to its right, at distances that grow from frame to frame: in the
// hit's fetch group, the next one, or groups further on. As the hit moves
// through the lanes of a group its chain runs on into the next group while
// the other slots still count down, and groups that show no sprite pixel
// come between groups that do. Fine X and the batch ends move through the
// fetch groups. Records the whole PPU state after every batch and the frame
// buffers once per frame.
std::vector<uint64_t> sprites_after_hit_run(bool force_full, uint8_t align, uint8_t pal) {
    ppu_rig::power_on(align, pal);
    hw_shortcuts_off = force_full;
    ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    build_scene();
    clear_oam();
    std::vector<uint64_t> hashes;
    uint32_t seed = 2718;
    for (int frame = 0; frame < 10; ++frame) {
        ppu_rig::run_until([] { return ppu.vblank != 0; });
        // Sprite 0 (tile 4 flipped: only its last column in its top row) over
        // the opaque rows of tile 1; seven more on its lines (every other one
        // a line lower), with flips, palettes and priorities mixed.
        const int x0 = 16 + frame * 9;
        ppu.oam[0] = 100;
        ppu.oam[1] = 4;
        ppu.oam[2] = 0x40;
        ppu.oam[3] = uint8_t(x0);
        for (int i = 1; i < 8; ++i) {
            ppu.oam[i * 4] = uint8_t(100 + (i & 1));
            ppu.oam[i * 4 + 1] = uint8_t(1 + i % 3);
            ppu.oam[i * 4 + 2] = uint8_t(((i & 1) ? 0x20 : 0x40) | (i & 3));
            ppu.oam[i * 4 + 3] = uint8_t(std::min(250, x0 + 8 + i * (3 + frame * 3)));
        }
        ppu_rig::lda(0x2002);
        ppu_rig::sta(0x2000, 0x08);
        ppu_rig::sta(0x2005, uint8_t(frame * 3));
        ppu_rig::sta(0x2005, 0);
        ppu_rig::sta(0x2001, 0x1E);
        hw_frame_end_hit = 0;
        while (!hw_frame_end_hit) {
            seed = seed * 1103515245 + 12345;
            ppu_rig::idle_cycles(1 + int((seed >> 16) % 45));
            hashes.push_back(ppu_state_hash(0));
        }
        hashes.push_back(ppu_rig::full_hash(true));
    }
    ppu_rig::release();
    return hashes;
}

}  // namespace

// Groups with sprite pattern bits waiting but none shown count the slots
// down at once; the hit chain and the groups that show sprites in between
// must leave what the dots one by one leave.
TEST(PpuPaths, SpritesAfterTheHitMatchTheFullPath) {
    expect_paths_agree(sprites_after_hit_run, 3001, EVERY_TIMING);
}

namespace {

// Name of a byte field of the PPU record, from the record's field table.
std::string ppu_field_name(uint8_t ppu_state::* m) {
    const auto offset = uint64_t(reinterpret_cast<const uint8_t*>(&(ppu.*m)) -
                                 reinterpret_cast<const uint8_t*>(&ppu));
    for (const state_field& f : ppu_fields)
        if (f.offset == offset) return f.name;
    return "offset " + std::to_string(offset);
}

// The PPU in the middle of line 100 with the access chains at rest: rendering
// off, or on since the frame before.
void settle_mid_line(bool rendering) {
    ppu_rig::power_on();
    if (rendering) {
        ppu_rig::sta(0x2001, 0x18);
        ppu_rig::run_to_frame_end();
    }
    ppu_rig::run_until([] { return ppu.scanline == 100 && ppu.dot >= 100; });
}

}  // namespace

// Each field that keeps dots off the idle or the steady path, set off its
// resting value on its own, sends the next dots to the full path.
TEST(PpuPaths, EachFieldOffItsRestingValueTakesTheFullPath) {
    using namespace ppu_detail;
    const bool rest = sm_rest;

    settle_mid_line(false);
    const ppu_state blank = ppu;
    ASSERT_TRUE(sm_rest);
    const dot_path idle = decide();
    ASSERT_TRUE(idle == PATH_IDLE || idle == PATH_IDLE_SETTLED) << int(idle);
    for (uint8_t ppu_state::* m : blank_rest_fields::members) {
        SCOPED_TRACE(ppu_field_name(m));
        ppu = blank;
        ppu.*m = 1;
        // The blank-chain path runs the $2005 and $2006 delays.
        const bool write = m == &ppu_state::w2005_delay || m == &ppu_state::w2006_delay;
        EXPECT_EQ(decide(), write ? PATH_BLANK_CHAIN : PATH_FULL);
    }
    ppu = blank;
    sm_rest = false;
    EXPECT_EQ(decide(), PATH_BLANK_CHAIN) << "access chains under way";
    ppu.w2001_delay = 1;
    EXPECT_EQ(decide(), PATH_FULL) << "access chains and a $2001 write under way";
    sm_rest = rest;

    settle_mid_line(true);
    const ppu_state steady = ppu;
    ASSERT_TRUE(sm_rest);
    ASSERT_EQ(decide(), PATH_STEADY);
    for (uint8_t ppu_state::* m : steady_rest_fields::members) {
        SCOPED_TRACE(ppu_field_name(m));
        ppu = steady;
        ppu.*m = 1;
        EXPECT_EQ(decide(), PATH_FULL);
    }
    for (const ppu_field_copy& c : steady_show_copies::members) {
        SCOPED_TRACE(ppu_field_name(c.copy));
        ppu = steady;
        ppu.*(c.copy) ^= 1;
        EXPECT_EQ(decide(), PATH_FULL);
    }
    ppu = steady;
    ppu.render_count = RENDER_COUNT_STEADY - 1;
    EXPECT_EQ(decide(), PATH_FULL) << "rendering just switched on";
    ppu = steady;
    sm_rest = false;
    EXPECT_EQ(decide(), PATH_FULL) << "access chains under way on a render line";
    ppu.scanline = 250;
    EXPECT_EQ(decide(), PATH_VBLANK_CHAIN) << "access chains under way in the vertical blank";
    ppu.w2006_delay = 1;
    EXPECT_EQ(decide(), PATH_FULL) << "access chains and a $2006 write under way in the vertical blank";
    sm_rest = rest;
    ppu = steady;
    ppu_rig::release();
}

}  // namespace ppu_render_test
