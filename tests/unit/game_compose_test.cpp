// This game's widescreen compositor against pictures the test builds itself:
// a four-screen level of solid-colour tiles (each 8 x 8 block one known
// colour), object slots with frame definitions in PRG, OAM sprites and a
// console picture, on the wide_scene image powered on but not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cart/cart.h"
#include "extensions/background_capture.h"
#include "extensions/game/ferl_extras.h"
#include "extensions/presentation.h"
#include "extensions/video_modes.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "machine/palette.h"
#include "machine/ppu.h"
#include "native/run.h"

namespace game_compose_test {

namespace fg = ferl_game;

namespace {

constexpr int W = fg::WIDE_W;

// 32 colour indices with distinct colours: the captured palette entries.
int colour_index(int entry) {
    static const int hues[32] = {0x0F, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                 0x0B, 0x0C, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                 0x1A, 0x1B, 0x1C, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
    return hues[entry & 31];
}

uint8_t* wram() {
    size_t size = 0;
    return cyc_cart_ram(&size);
}

// The level: screen column s has screen id s; cell metatile m = (id * 7 +
// row * 3 + col) % 16; metatile m has tiles 4m .. 4m + 3 (TL, TR, BL, BR) and
// palette m & 3; tile t (background table $0000) is solid pixel value t % 4.
int metatile(int id, int row, int col) { return (id * 7 + row * 3 + col) % 16; }

// The palette entry the rebuilt background shows at world (x, y), or 0.
// Tiles of the table at $1000 are solid pixel value (t + 1) % 4.
int world_entry(int x, int y, int screens, int table = 0) {
    if (x < 0 || y < 0 || x >= screens * 256 || y >= 192) return 0;
    const int m = metatile(x / 256, (y % 192) >> 4, (x % 256) >> 4);
    const int tile = 4 * m + ((x / 8) & 1) + ((y & 8) ? 2 : 0);
    const int p = (tile + (table ? 1 : 0)) % 4;
    return p ? (m & 3) * 4 + p : 0;
}

void set_line(int line, int sx, int sy, uint8_t ctrl, uint8_t mask) {
    const int coarse = ((sx >> 3) + 2) & 63;
    const int lower = sy >= 240;
    const int y = sy - 240 * lower;
    frame_line& l = hw_frame_lines[line];
    l.v = uint16_t((coarse & 31) | ((y >> 3) & 31) << 5 | (coarse >> 5) << 10 | lower << 11 | (y & 7) << 12);
    l.fine_x = uint8_t(sx & 7);
    l.ctrl = ctrl;
    l.mask = mask;
}

class GameCompose : public ::testing::Test {
protected:
    std::vector<uint8_t> image;
    std::vector<uint32_t> console, canvas;

    void SetUp() override {
        hw_palette_init();
        console.assign(256 * 240, 0);
        canvas.assign(864 * 240, 0);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 256; ++x) console[y * 256 + x] = 0xFF000000u | uint32_t(y << 8 | x) | 0x10000u * 7;
    }
    void TearDown() override {
        cyc_render_set_compositor(nullptr, nullptr);
        cyc_render_capture_background(false);
        cyc_run_observer = nullptr;
        hw_observe_line = -1;
        cyc_video_set_mode(0);
        fg::s.view = 0;
    }

    bool boot(int view) {
        FILE* f = std::fopen(FERL_TESTPROG_DIR "/wide_scene.nes", "rb");
        if (!f) return false;
        image.resize(16 + 524288 + 8192);
        const bool read = std::fread(image.data(), 1, image.size(), f) == image.size();
        std::fclose(f);
        if (!read || !cyc_load_ines(image.data(), image.size())) return false;
        cyc_power_on(0);
        cyc_run_power_on();
        fg::s.view = view;
        fg::power_on(nullptr);
        std::memset(hw_frame_lines, 0, sizeof hw_frame_lines);
        std::memset(wram(), 0, 8192);
        build_level();
        return true;
    }
    void build_level() {
        uint8_t* r = wram();
        for (int s = 0; s < 4; ++s) r[0x7F6 + s] = uint8_t(s);
        for (int id = 0; id < 4; ++id)
            for (int row = 0; row < 12; ++row)
                for (int col = 0; col < 16; ++col)
                    r[0x8C8 + id * 192 + row * 16 + col] = uint8_t(metatile(id, row, col));
        for (int m = 0; m < 16; ++m) {
            r[0x1A00 + m] = uint8_t(4 * m);
            r[0x1B00 + m] = uint8_t(4 * m + 1);
            r[0x1C00 + m] = uint8_t(4 * m + 2);
            r[0x1D00 + m] = uint8_t(4 * m + 3);
            r[0x1E00 + m] = uint8_t(m & 3);
        }
        std::memset(fg::captured_chr, 0, sizeof fg::captured_chr);
        for (int t = 0; t < 64; ++t)
            for (int row = 0; row < 8; ++row) {
                fg::captured_chr[t * 16 + row] = (t & 1) ? 0xFF : 0;
                fg::captured_chr[t * 16 + 8 + row] = (t & 2) ? 0xFF : 0;
                const int other = (t + 1) % 4;  // the same tile in the table at $1000
                fg::captured_chr[0x1000 + t * 16 + row] = (other & 1) ? 0xFF : 0;
                fg::captured_chr[0x1000 + t * 16 + 8 + row] = (other & 2) ? 0xFF : 0;
            }
        for (int i = 0; i < 32; ++i) fg::captured_color[i] = hw_palette_argb[colour_index(i)];
        fg::capture_valid = true;
    }
    // The scene of a four-screen (or n-screen) level at camera (a, b).
    void scene(int a, int sx, int n, int b = 0) {
        uint8_t* ram = cyc_cpu_ram();
        ram[0x051E] = 1;
        ram[0x0037] = 0xFF;
        ram[0x00DD] = uint8_t(a);
        ram[0x00DE] = uint8_t(a >> 8);
        ram[0x00E0] = uint8_t(b);
        ram[0x00E1] = uint8_t(b >> 8);
        wram()[0x7EE] = uint8_t(n);
        wram()[0x7EF] = 1;
        for (int line = 0; line < 240; ++line) set_line(line, sx, b + 8, 0, 0x1E);
        for (int k = 0; k < 18; ++k) wram()[0x128 + k] = 0x80;  // every object slot empty
        for (int i = 0; i < 256; ++i) cyc_render_oam_bytes()[i] = 0xFF;
        fg::refresh_scene();
    }
    static uint8_t* cyc_render_oam_bytes() { return const_cast<uint8_t*>(cyc_render_oam()); }
    // The console's background layer: the rebuilt level shifted by dx.
    void console_background(int dx) {
        cyc_render_capture_background(true);
        for (int line = 0; line < 240; ++line)
            for (int col = 0; col < 256; ++col)
                background_frame[line * 256 + col] = uint16_t(
                    colour_index(world_entry(fg::s.camera_x + col + dx, fg::s.camera_y + line, fg::s.level_screens)));
    }
    int compose() { return fg::compose(canvas.data(), W, 240, 85, console.data(), nullptr); }
    uint32_t at(int x, int y) const { return canvas[y * W + x]; }
    uint32_t colour(int entry) const { return fg::captured_color[entry]; }
};

TEST_F(GameCompose, StretchMapsColumnsAndDeclinesOtherWidths) {
    ASSERT_TRUE(boot(1)) << "wide_scene.nes missing";
    EXPECT_EQ(fg::compose(canvas.data(), 256, 240, 0, console.data(), nullptr), 0);
    EXPECT_EQ(fg::compose(canvas.data(), 560, 240, 152, console.data(), nullptr), 0);
    ASSERT_EQ(compose(), 1);
    for (int y : {0, 100, 239}) {
        EXPECT_EQ(at(0, y), console[y * 256 + 0]);
        EXPECT_EQ(at(1, y), console[y * 256 + 0]);
        EXPECT_EQ(at(2, y), console[y * 256 + 1]);
        EXPECT_EQ(at(425, y), console[y * 256 + 255]);
    }
    EXPECT_EQ(fg::s.fallback_frames, 0u);
}

TEST_F(GameCompose, WideDeclinesBeforeTheFirstCapture) {
    ASSERT_TRUE(boot(2));
    scene(300, 300, 4);
    fg::capture_valid = false;
    EXPECT_EQ(compose(), 0);
    EXPECT_EQ(fg::s.fallback_frames, 1u);
    fg::capture_video_banks();  // the line-8 observer
    EXPECT_TRUE(fg::capture_valid);
    EXPECT_EQ(fg::captured_chr[16 + 3], 0xFF);  // the image's tile 1: solid value 1
    EXPECT_EQ(compose(), 1);
    EXPECT_EQ(fg::s.wide_frames, 1u);
}

TEST_F(GameCompose, BackgroundFromMetatilesMatchesTheConsoleLayer) {
    ASSERT_TRUE(boot(2));
    for (int a : {300, 700, 40}) {
        SCOPED_TRACE(a);
        scene(a, a & 511, 4);
        fg::s.background_compared = fg::s.background_mismatch = 0;
        ASSERT_TRUE(fg::refresh_scene());
        console_background(0);
        ASSERT_EQ(compose(), 1);
        int wrong = 0;
        for (int y = 0; y < 176; ++y)
            for (int x = 0; x < W; ++x)
                wrong += at(x, y) != colour(world_entry(fg::s.window_left + x, y, 4));
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(fg::s.background_compared, 43008u);
        EXPECT_EQ(fg::s.background_mismatch, 0u);
        EXPECT_EQ(fg::s.background_best_mismatch, 0u);
        EXPECT_EQ(fg::s.background_best_dx, 0);
        EXPECT_EQ(fg::s.background_best_dy, 0);
    }
    // The console's layer three pixels to the right of the rebuilt one.
    console_background(3);
    ASSERT_EQ(compose(), 1);
    EXPECT_GT(fg::s.background_mismatch, 0u);
    EXPECT_EQ(fg::s.background_best_dx, 3);
    EXPECT_EQ(fg::s.background_best_dy, 0);
    EXPECT_EQ(fg::s.background_best_mismatch, 0u);
}

// The background's pattern table is line 8's, and the level follows the
// vertical scroll.
TEST_F(GameCompose, BackgroundUsesLineEightsTableAndTheVerticalScroll) {
    ASSERT_TRUE(boot(2));
    struct row {
        const char* name;
        int b;          // vertical position
        uint8_t ctrl8;  // line 8's control byte
        int table;
    } rows[] = {
        {"table $0000", 0, 0x00, 0},
        {"table $1000", 0, 0x10, 0x1000},
        {"table $1000, scrolled down 21 lines", 21, 0x10, 0x1000},
        {"table $0000, scrolled down 100 lines", 100, 0x00, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scene(300, 300, 4, r.b);
        hw_frame_lines[8].ctrl = r.ctrl8;
        for (int line = 0; line < 240; ++line)
            if (line != 8) hw_frame_lines[line].ctrl = uint8_t(r.ctrl8 ^ 0x10);  // only line 8 counts
        ASSERT_TRUE(fg::refresh_scene());
        ASSERT_EQ(fg::s.camera_y, r.b);
        ASSERT_EQ(compose(), 1);
        int wrong = 0;
        for (int y = 0; y < 176; ++y)
            for (int x = 0; x < W; ++x)
                wrong += at(x, y) != colour(world_entry(fg::s.window_left + x, y + r.b, 4, r.table));
        EXPECT_EQ(wrong, 0);
    }
}

// Every shift of a level of one colour matches as well as any other: the
// first one tried (dy -8, dx -8) is kept.
TEST_F(GameCompose, BestShiftIsTheFirstMinimum) {
    ASSERT_TRUE(boot(2));
    uint8_t* r = wram();
    for (int m = 0; m < 16; ++m) {
        r[0x1A00 + m] = r[0x1B00 + m] = r[0x1C00 + m] = r[0x1D00 + m] = 1;  // solid value 1
        r[0x1E00 + m] = 0;
    }
    scene(300, 300, 4);
    cyc_render_capture_background(true);
    for (int i = 0; i < 256 * 240; ++i) background_frame[i] = uint16_t(colour_index(1));
    ASSERT_EQ(compose(), 1);
    EXPECT_EQ(fg::s.background_best_mismatch, 0u);
    EXPECT_EQ(fg::s.background_best_dx, -8);
    EXPECT_EQ(fg::s.background_best_dy, -8);
}

// Console sprites come from OAM with the pattern table and sprite visibility
// of the line below their Y.
TEST_F(GameCompose, ConsoleSpritesTakeTheLinesTableAndVisibility) {
    ASSERT_TRUE(boot(2));
    struct row {
        const char* name;
        uint8_t ctrl, mask;  // of line 100, below the sprite's Y
        int value;           // pixel value drawn, 0 none
    } rows[] = {
        {"table $0000", 0x00, 0x1E, 1},
        {"table $1000", 0x08, 0x1E, 2},
        {"sprites hidden on that line", 0x08, 0x0E, 0},
        {"sprites hidden, background shown", 0x00, 0x0A, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scene(300, 300, 4);
        hw_frame_lines[100].ctrl = r.ctrl;
        hw_frame_lines[100].mask = r.mask;
        // Tile $21: solid value 1 in the table at $0000, 2 at $1000.
        uint8_t* oam = const_cast<uint8_t*>(cyc_render_oam());
        oam[0] = 99;
        oam[1] = 0x21;
        oam[2] = 0x01;  // palette 5
        oam[3] = 50;
        ASSERT_EQ(compose(), 1);
        const int x = fg::s.native_origin + 53, y = 103;
        const uint32_t want = r.value ? colour(20 + r.value) : colour(world_entry(fg::s.window_left + x, y, 4));
        EXPECT_EQ(at(x, y), want);
        const int beside = fg::s.native_origin + 58;  // right of the sprite
        EXPECT_EQ(at(beside, y), colour(world_entry(fg::s.window_left + beside, y, 4)));
    }
}

// The line-8 capture reads the pattern memory through the board's bank map
// of that moment: the image's only patterns (tiles 0-3) sit in 1 KB bank 0.
TEST_F(GameCompose, CaptureFollowsTheChrBanks) {
    ASSERT_TRUE(boot(2));
    struct row {
        uint8_t r0, r2;  // MMC3 banks at $0000 (2 KB) and $1000 (1 KB)
        bool low, high;  // tile 1's pattern seen at $0010 and at $1010
    } rows[] = {{0, 1, true, false}, {2, 0, false, true}, {0, 0, true, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.r0) << " " << int(r.r2));
        hw_bus_write(0x8000, 0);
        hw_bus_write(0x8001, r.r0);
        hw_bus_write(0x8000, 2);
        hw_bus_write(0x8001, r.r2);
        fg::capture_video_banks();
        EXPECT_EQ(fg::captured_chr[0x0010], r.low ? 0xFF : 0);
        EXPECT_EQ(fg::captured_chr[0x1010], r.high ? 0xFF : 0);
        EXPECT_EQ(fg::captured_chr[0x1018], 0);  // tile 1's high plane is empty
    }
}

// The line-8 capture takes the colours with the emphasis of line 239.
TEST_F(GameCompose, CapturedColoursCarryTheEmphasis) {
    ASSERT_TRUE(boot(2));
    for (int i = 0; i < 32; ++i) ppu.palette[i] = uint8_t(colour_index(i));
    for (int e : {0, 1, 2, 4, 7}) {
        SCOPED_TRACE(e);
        hw_frame_lines[239].mask = uint8_t(0x1E | e << 5);
        fg::capture_video_banks();
        for (int i = 0; i < 32; ++i) {
            const int entry = (i & 3) ? i : (i & 0x0F);  // $10, $14, $18, $1C mirror $00-$0C
            EXPECT_EQ(fg::captured_color[i], hw_palette_argb[e * 64 + colour_index(entry)]) << i;
        }
        if (e) {
            EXPECT_NE(fg::captured_color[5], hw_palette_argb[colour_index(5)]);
        }
    }
}

TEST_F(GameCompose, FarNativeOriginComparesOnlyInsideThePicture) {
    ASSERT_TRUE(boot(2));
    // A position far outside the level: camera_x 30000 in a 16-screen level.
    scene(30000, 30000 & 511, 16);
    console_background(0);
    ASSERT_TRUE(fg::refresh_scene());
    ASSERT_GT(fg::s.native_origin, 20000);
    ASSERT_EQ(compose(), 1);
    EXPECT_EQ(fg::s.background_compared, 0u);
    EXPECT_EQ(fg::s.background_mismatch, 0u);
    // Partly inside: native_origin 300 compares columns 0-125 only.
    scene(386, 386, 2);
    console_background(0);
    fg::s.background_compared = 0;
    ASSERT_EQ(compose(), 1);
    EXPECT_EQ(fg::s.native_origin, 300);
    EXPECT_EQ(fg::s.background_compared, 168u * 126u);
}

TEST_F(GameCompose, StatusBarAtEachOrigin) {
    ASSERT_TRUE(boot(2));
    struct row {
        int a, sx, n, origin;
    } rows[] = {{0, 0, 4, 0}, {300, 300, 3, 85}, {256, 256, 2, 170}, {0, 492, 4, -20}, {386, 386, 2, 300}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.origin);
        scene(r.a, r.sx, r.n);
        ASSERT_EQ(compose(), 1);
        ASSERT_EQ(fg::s.native_origin, r.origin);
        for (int y : {176, 200, 239}) {
            const uint32_t* src = &console[y * 256];
            for (int x = 0; x < W; ++x) {
                const int col = x - r.origin;
                uint32_t want = 0xFF000000u;
                if (col >= 8 && col <= 255) want = src[col];
                else if (col < 8 && r.origin >= -7) want = src[8];
                else if (col > 255 && r.origin <= 169) want = src[255];
                ASSERT_EQ(at(x, y), want) << "x=" << x << " y=" << y;
            }
        }
    }
}

// Object slot 9 at world (window_left + 100, 50) with one 8 x 16 record whose
// top tile has value 3 at its top-left pixel and 1 elsewhere, the bottom tile
// value 2; the frame table and the definition sit in PRG bank 10.
struct object_fixture {
    uint8_t marker1 = 0x89, marker2 = 0xDA, bank = 10, count = 1, attribute = 0;
    int8_t dx = 0, dy = 0;
    uint16_t table = 0x8100;
};

void place_object(const object_fixture& o, int x, int y, int slot = 9, int definition_bank = 10) {
    uint8_t* r = wram();
    r[0x128 + slot] = 0;
    r[0x074 + slot] = uint8_t(x), r[0x086 + slot] = uint8_t(x >> 8);
    r[0x098 + slot] = uint8_t(y), r[0x0AA + slot] = uint8_t(y >> 8);
    r[0x2C6 + slot] = 2;  // frame 2
    r[0x2FC + slot] = o.bank;
    r[0x2D8 + slot] = uint8_t(o.table), r[0x2EA + slot] = uint8_t(o.table >> 8);
    r[0x182 + slot] = o.marker1;
    r[0x194 + slot] = o.marker2;
    uint8_t* prg = hw_cart.prg_data + definition_bank * 8192;
    prg[0x104] = 0x00, prg[0x105] = 0x82;  // frame 2's definition at $8200
    prg[0x200] = o.count;
    for (int i = 0; i < o.count && i < 40; ++i) {
        prg[0x201 + 4 * i] = uint8_t(o.dx);
        prg[0x202 + 4 * i] = uint8_t(o.dy);
        prg[0x203 + 4 * i] = 0x40;  // tile $41 XOR 1: pattern table $1000, $1400
        prg[0x204 + 4 * i] = o.attribute;
    }
    // Pattern $1400: value 3 at the top-left pixel, 1 elsewhere; $1410: value 2.
    for (int row = 0; row < 8; ++row) {
        fg::captured_chr[0x1400 + row] = 0xFF;
        fg::captured_chr[0x1408 + row] = row == 0 ? 0x80 : 0;
        fg::captured_chr[0x1410 + row] = 0;
        fg::captured_chr[0x1418 + row] = 0xFF;
    }
}

TEST_F(GameCompose, ObjectsFromSlotFrameDefinitions) {
    ASSERT_TRUE(boot(2));
    struct row {
        const char* name;
        object_fixture o;
        bool drawn;
    } rows[] = {
        {"plain", {}, true},
        {"wrong first marker", {.marker1 = 0x88}, false},
        {"wrong second marker", {.marker2 = 0}, false},
        {"bank bit 7", {.bank = 0x8A}, false},
        {"33 records", {.count = 33}, false},
        {"32 records", {.count = 32}, true},
        {"definition past the ROM", {.bank = 63, .table = 0xFFFC}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scene(300, 300, 4);
        place_object(r.o, fg::s.window_left + 100, 50);
        if (r.o.bank == 63) {
            // Frame 2's entry at bank 63 $1FFC+4 wraps to $0000: point it at $FFFE.
            hw_cart.prg_data[63 * 8192 + 0] = 0xFE;
            hw_cart.prg_data[63 * 8192 + 1] = 0xFF;
            hw_cart.prg_data[63 * 8192 + 0x1FFE] = 1;  // one record, no room for it
        }
        const uint64_t before = fg::s.rendered_objects;
        ASSERT_EQ(compose(), 1);
        EXPECT_EQ(fg::s.rendered_objects - before, r.drawn ? 1u : 0u);
        // Drawn at (100, 50 - 11): the top-left pixel value 3 of group 4.
        const uint32_t top_left = colour(16 + 3);
        EXPECT_EQ(at(100, 39) == top_left, r.drawn);
        if (r.drawn) {
            EXPECT_EQ(at(101, 39), colour(16 + 1));
            EXPECT_EQ(at(100, 47), colour(16 + 2));
        }
    }
}

// Slots are drawn from 17 down to 9, so the lower slot ends on top.
TEST_F(GameCompose, LowerSlotsAreDrawnOverHigherOnes) {
    ASSERT_TRUE(boot(2));
    scene(300, 300, 4);
    object_fixture palette4;
    object_fixture palette5;
    palette5.bank = 11;
    palette5.attribute = 0x01;
    place_object(palette4, fg::s.window_left + 100, 50, 9, 10);
    place_object(palette5, fg::s.window_left + 100, 50, 17, 11);
    ASSERT_EQ(compose(), 1);
    EXPECT_EQ(fg::s.rendered_objects, 2u);
    EXPECT_EQ(at(100, 39), colour(16 + 3));  // slot 9's palette 4
    EXPECT_EQ(at(101, 39), colour(16 + 1));
}

TEST_F(GameCompose, ObjectFlipsAndPalette) {
    ASSERT_TRUE(boot(2));
    struct row {
        uint8_t attribute;
        int x, y;  // where the value-3 pixel lands
    } rows[] = {{0x00, 100, 39}, {0x40, 107, 39}, {0x80, 100, 54}, {0xC0, 107, 54}, {0x03, 100, 39}};
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.attribute));
        scene(300, 300, 4);
        object_fixture o;
        o.attribute = r.attribute;
        place_object(o, fg::s.window_left + 100, 50);
        ASSERT_EQ(compose(), 1);
        const int group = 4 + (r.attribute & 3);
        EXPECT_EQ(at(r.x, r.y), colour(group * 4 + 3));
        // The value-2 half is on the other side.
        EXPECT_EQ(at(103, (r.attribute & 0x80) ? 42 : 50), colour(group * 4 + 2));
    }
}

TEST_F(GameCompose, BehindSpriteShowsOnlyOverColourZero) {
    ASSERT_TRUE(boot(2));
    scene(300, 300, 4);
    ASSERT_EQ(compose(), 1);
    std::memset(fg::wide_coverage, 0, sizeof fg::wide_coverage);
    for (int x = 200; x < 204; ++x)
        for (int y = 100; y < 116; ++y) fg::wide_coverage[y * W + x] = 1;  // left half opaque
    place_object({}, 0, 0);  // only for the patterns at $1400
    const uint32_t mark = 0xFF123456u;
    for (int y = 100; y < 116; ++y)
        for (int x = 200; x < 208; ++x) fg::reconstructed[y * W + x] = mark;
    fg::draw_object_tile(200, 100, 0x41, 0x20);
    EXPECT_EQ(fg::reconstructed[101 * W + 201], mark);  // over an opaque background pixel
    EXPECT_EQ(fg::reconstructed[101 * W + 205], colour(16 + 1));
    EXPECT_EQ(fg::reconstructed[110 * W + 206], colour(16 + 2));
    fg::draw_object_tile(200, 100, 0x41, 0x00);  // in front: everywhere
    EXPECT_EQ(fg::reconstructed[101 * W + 201], colour(16 + 1));
}

TEST_F(GameCompose, OamSpriteOfASlotObjectIsDrawnOnce) {
    ASSERT_TRUE(boot(2));
    for (bool matching : {true, false}) {
        SCOPED_TRACE(matching);
        scene(300, 300, 4);
        for (int line = 0; line < 240; ++line) hw_frame_lines[line].ctrl = 0x20;  // 8x16 sprites
        const int x = fg::s.window_left + 100, y = 50;
        place_object({}, x, y);
        // OAM as the game would have written it for that record.
        uint8_t* oam = const_cast<uint8_t*>(cyc_render_oam());
        oam[0] = uint8_t(y - fg::s.camera_y - 8);
        oam[1] = 0x41;
        oam[2] = matching ? 0 : 1;
        oam[3] = uint8_t(x - fg::s.camera_x);
        ASSERT_EQ(compose(), 1);
        // The slot's copy covers lines 39-54; the OAM copy (palette 5 when it
        // does not match) would cover 43-58.
        EXPECT_EQ(at(103, 40), colour(16 + 1));
        EXPECT_EQ(at(103, 57) == colour(20 + 2), !matching);
    }
}

}  // namespace

namespace {

// The extras' present slot hands back the presentation's own picture, so the
// hosts take its native origin from the presentation (the compositor moves
// it to native_origin) rather than centring it.
TEST_F(GameCompose, PresentSlotPictureIsThePresentations) {
    ASSERT_TRUE(boot(2));
    scene(40, 40, 4);  // native_origin 40
    cyc_render_frame_done();
    int w = 0, h = 0;
    const uint32_t* pixels = fg::present(nullptr, &w, &h);
    ASSERT_EQ(w, 426);
    EXPECT_TRUE(cyc_render_owns(pixels));
    EXPECT_EQ(cyc_render_native_origin(w), 40);
    uint32_t other[4] = {};
    EXPECT_FALSE(cyc_render_owns(other));
    EXPECT_FALSE(cyc_render_owns(nullptr));
    ASSERT_TRUE(fg::set_view(nullptr, 0));
    cyc_render_frame_done();
    pixels = fg::present(nullptr, &w, &h);
    EXPECT_EQ(w, 256);
    EXPECT_TRUE(cyc_render_owns(pixels));
}

}  // namespace

}  // namespace game_compose_test
