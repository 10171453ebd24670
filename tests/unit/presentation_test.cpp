// The presentation compositor: what each present calls and returns at each
// width, with the composed, pillarboxed and native counters; the origin and
// margins; the per-line and memory queries; and the tile and sprite drawing
// helpers on small canvases against pixels the test paints itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "extensions/presentation.h"
#include "extensions/video_modes.h"
#include "machine/console.h"
#include "machine/palette.h"
#include "machine/ppu.h"
#include "tests/unit/cart_pages.h"
#include "tests/unit/cart_release.h"
#include "tests/unit/ppu_rig.h"

namespace presentation_test {

namespace {

// Opaque: the alpha byte is FF, so a bar left as an all-zero pixel would count as wrong.
constexpr uint32_t BLACK = 0xFF000000u;

// ---- presentation ----

struct Recorder {
    int calls = 0;
    // 1 tells the presenter that the canvas is composed. With 0 the native frame is expected
    // centred over whatever was painted, and the present counts as pillarboxed.
    int result = 1;
    uint32_t fill = 0xFF112233u;
    bool set_origin = false;
    int origin = 0;
    int width = 0, height = 0, x0 = 0;
    std::vector<uint32_t> native;  // what the last call was given
};

// The compositor callback under test. It keeps its arguments for checking after the present
// returns, copying the native pixels instead of holding the pointer, and floods the whole canvas
// with one colour so that blanked or overdrawn columns stand out.
int record(uint32_t* canvas, int width, int height, int x0, const uint32_t* native, void* user) {
    Recorder& r = *static_cast<Recorder*>(user);
    r.calls++;
    r.width = width;
    r.height = height;
    r.x0 = x0;
    r.native.assign(native, native + 256 * 240);
    for (int i = 0; i < width * height; ++i) canvas[i] = r.fill;
    // The origin is set from inside the callback, as part of the composition it belongs to.
    if (r.set_origin) cyc_render_set_native_origin(r.origin);
    return r.result;
}

cyc_render_counts counts() {
    cyc_render_counts c{};
    cyc_render_stats(&c);
    return c;
}

// Starts each test from a known native frame, no compositor and open margins. The counters are
// running totals, so tests compare them with the values saved at the end of SetUp.
class Presentation : public ::testing::Test {
protected:
    Recorder rec;
    cyc_render_counts before{};
    std::vector<uint32_t> native;

    void SetUp() override {
        hw_palette_init();
        native.resize(256 * 240);
        for (int i = 0; i < 256 * 240; ++i) {
            // Indexes are nine bits wide. Adding the row number keeps rows from repeating: pixel
            // 256 gives 1792 + 1 = 1793, which masks to 257, so row 1 starts at a different index
            // from row 0. A frame shifted by a row or a column therefore shows up as wrong pixels.
            hw_frame_index[i] = uint16_t((i * 7 + i / 256) & 0x1FF);
            native[i] = hw_palette_argb[hw_frame_index[i]];
        }
        cyc_render_set_compositor(nullptr, nullptr);
        cyc_render_set_margins(-1, -1);
        // An earlier test in the same process may have left a window up,
        // which defers every width change.
        cyc_video_reset();
        // The frame index was just rewritten by hand, so the presenter must be told that a new
        // frame exists; otherwise it could answer with a canvas kept from before. The baseline
        // counters are read after this.
        cyc_render_frame_done();
        before = counts();
    }
    void TearDown() override {
        // The installed user pointer is this fixture's recorder, which dies with the test, so the
        // compositor has to be removed here.
        cyc_render_set_compositor(nullptr, nullptr);
        cyc_render_set_margins(-1, -1);
        cyc_video_set_mode(0);
    }
    // Counter changes since SetUp: composed, pillarboxed, native.
    void expect_counts(uint64_t composed, uint64_t pillarboxed, uint64_t native_count) {
        cyc_render_counts now = counts();
        EXPECT_EQ(now.composed - before.composed, composed);
        EXPECT_EQ(now.pillarboxed - before.pillarboxed, pillarboxed);
        EXPECT_EQ(now.native - before.native, native_count);
    }
    // Presents once and checks the size. The height stays at 240 whatever the width.
    const uint32_t* present(int expect_width) {
        int w = 0, h = 0;
        const uint32_t* p = cyc_render_present(&w, &h);
        EXPECT_EQ(w, expect_width);
        EXPECT_EQ(h, 240);
        return p;
    }
    // The native frame at x0 and `bars` in every other column.
    void expect_centred(const uint32_t* p, int width, int x0, uint32_t bars) {
        // Mismatches are summed and checked once, so a bad frame gives one failure and not one for
        // each pixel.
        int wrong = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < width; ++x) {
                // At width 426 and x0 85, columns 85 to 340 hold the native frame, leaving 85 bar
                // columns on each side.
                uint32_t want = x >= x0 && x < x0 + 256 ? native[y * 256 + x - x0] : bars;
                wrong += p[y * width + x] != want;
            }
        EXPECT_EQ(wrong, 0);
    }
};

// At 256 columns there is nothing to add around the picture, so an installed compositor must stay
// unused. The native counter moves once per finished frame: the second present leaves it at 1, and
// only the one after cyc_render_frame_done makes it 2.
TEST_F(Presentation, NativeWidthNeverCallsTheCompositor) {
    cyc_render_set_compositor(record, &rec);
    const uint32_t* p = present(256);
    EXPECT_EQ(std::vector<uint32_t>(p, p + 256 * 240), native);
    present(256);
    expect_counts(0, 0, 1);
    cyc_render_frame_done();
    present(256);
    EXPECT_EQ(rec.calls, 0);
    expect_counts(0, 0, 2);
    EXPECT_EQ(cyc_render_native_origin(256), 0);
}

TEST_F(Presentation, TwoPresentsOfOneFrameComposeOnce) {
    cyc_video_request_width(426);
    cyc_render_set_compositor(record, &rec);
    const uint32_t* first = present(426);
    const uint32_t* second = present(426);
    // The same pointer must come back, which together with the single call shows that the second
    // present reuses the finished canvas.
    EXPECT_EQ(first, second);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.width, 426);
    EXPECT_EQ(rec.height, 240);
    // (426 - 256) / 2 = 85 is the centred position offered to the compositor.
    EXPECT_EQ(rec.x0, 85);
    EXPECT_EQ(rec.native, native);
    int wrong = 0;
    for (int i = 0; i < 426 * 240; ++i) wrong += first[i] != rec.fill;
    EXPECT_EQ(wrong, 0);
    expect_counts(1, 0, 0);
    EXPECT_EQ(cyc_render_native_origin(426), 85);
}

// The recorder paints the whole canvas and then declines. Its colour must survive beside the
// picture while the native frame covers the middle 256 columns.
TEST_F(Presentation, ZeroResultKeepsItsBarsAndCentresTheNativeFrame) {
    cyc_video_request_width(426);
    rec.result = 0;
    rec.set_origin = true;  // ignored when the canvas was not composed
    rec.origin = 10;
    cyc_render_set_compositor(record, &rec);
    expect_centred(present(426), 426, 85, rec.fill);
    // A declined composition is kept like an accepted one: presenting again makes no second call
    // and does not raise the pillarboxed count.
    present(426);
    EXPECT_EQ(rec.calls, 1);
    expect_counts(0, 1, 0);
    EXPECT_EQ(cyc_render_native_origin(426), 85);
}

TEST_F(Presentation, WithoutACompositorTheBarsAreBlack) {
    cyc_video_set_mode(2);
    // Mode 2 is 560 columns wide, so the frame starts at (560 - 256) / 2 = 152.
    expect_centred(present(560), 560, 152, BLACK);
    expect_counts(0, 1, 0);
}

TEST_F(Presentation, OriginAndMarginsBlankTheColumnsOutsideTheBand) {
    // The kept band runs from origin - left to origin + 256 + right, cut to the canvas; a margin
    // of -1 leaves that side open to the edge. The first row gives 100 - 10 = 90 and 100 + 256 +
    // 20 = 376. In the second the origin is the centred 152, so the right end is 152 + 256 + 0 =
    // 408 and the open left side starts at 0. In the fifth, 300 + 256 + 400 = 956 is cut to 864.
    const struct {
        int width;
        bool set_origin;
        int origin, left, right;
        int from, to;  // kept columns
    } rows[] = {
        {560, true, 100, 10, 20, 90, 376},
        {560, false, 0, -1, 0, 0, 408},
        {560, true, 100, 200, -1, 0, 560},  // the left margin reaches past the edge
        {426, false, 0, 0, 0, 85, 341},
        {864, true, 300, 5, 400, 295, 864},
        {864, true, 0, 0, 3, 0, 259},
        {426, true, 40, -1, -1, 0, 426},
    };
    cyc_render_set_compositor(record, &rec);
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << " origin " << row.origin << " margins " << row.left << "/"
                                        << row.right);
        cyc_video_request_width(row.width);
        cyc_render_set_margins(row.left, row.right);
        rec.set_origin = row.set_origin;
        rec.origin = row.origin;
        // The recorder's new origin takes effect only when the callback runs, so each row marks a
        // new frame to be sure of a fresh composition.
        cyc_render_frame_done();
        const int calls = rec.calls;
        const uint32_t* p = present(row.width);
        EXPECT_EQ(rec.calls, calls + 1);
        int wrong = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < row.width; ++x)
                wrong += p[y * row.width + x] != (x >= row.from && x < row.to ? rec.fill : BLACK);
        EXPECT_EQ(wrong, 0);
        // When the compositor sets no origin, the centred one applies. An origin left from the
        // previous row must not carry over.
        const int x0 = row.set_origin ? row.origin : (row.width - 256) / 2;
        EXPECT_EQ(cyc_render_native_origin(row.width), x0);
        // Asking about a width other than the presented one must give that width's centred
        // position, 85 for 426 or 152 for 560, and not the compositor's origin.
        EXPECT_EQ(cyc_render_native_origin(row.width == 560 ? 426 : 560), row.width == 560 ? 85 : 152);
    }
    // Blanking by margins does not change how a present is counted: each row is one composed
    // frame.
    expect_counts(std::size(rows), 0, 0);
}

TEST_F(Presentation, CompositorMarginsFramesAndWidthEachRecomposeOnce) {
    cyc_video_request_width(426);
    cyc_render_set_compositor(record, &rec);
    present(426);
    EXPECT_EQ(rec.calls, 1);
    // The rows build on each other, so calls is the running total, starting from the one present
    // above, while generations is the change within the step. A width change composes again
    // without a new generation, and going back to 426 composes once more even though that width
    // was composed earlier.
    const struct {
        const char* what;
        void (*change)(Recorder*);
        int calls;
        uint64_t generations;
    } steps[] = {
        {"nothing", [](Recorder*) {}, 1, 0},
        {"installing", [](Recorder* r) { cyc_render_set_compositor(record, r); }, 2, 1},
        {"margins", [](Recorder*) { cyc_render_set_margins(3, 4); }, 3, 1},
        {"the same margins", [](Recorder*) { cyc_render_set_margins(3, 4); }, 3, 0},
        {"frame done", [](Recorder*) { cyc_render_frame_done(); }, 4, 1},
        {"width", [](Recorder*) { cyc_video_request_width(428); }, 5, 0},
        {"width back", [](Recorder*) { cyc_video_request_width(426); }, 6, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        uint64_t generation = cyc_render_generation();
        step.change(&rec);
        // Two presents per step: the first may compose, the second must not. The width is read
        // after the change, since two of the steps alter it.
        present(cyc_video_width());
        present(cyc_video_width());
        EXPECT_EQ(rec.calls, step.calls);
        EXPECT_EQ(cyc_render_generation() - generation, step.generations);
    }
    EXPECT_TRUE(cyc_render_has_compositor());
    // One composition before the table and five within it.
    expect_counts(6, 0, 0);
    cyc_render_set_compositor(nullptr, nullptr);
    EXPECT_FALSE(cyc_render_has_compositor());
}

// ---- per-line and memory queries ----

TEST(RenderQueries, LineSettingsFromTheFrameLines) {
    // The scroll is rebuilt from v: coarse X * 8 + fine X, plus 256 for the nametable X bit, minus
    // the 16 pixels fetched ahead, modulo 512. For $041F with fine X 7 that is 248 + 7 + 256 - 16
    // = 495; for 0 it is -16, which wraps to 496. In ctrl, bit $10 selects the background table,
    // $08 the sprite table and $20 the 8x16 size.
    const struct {
        uint16_t v;
        uint8_t fine_x, ctrl, mask;
        int scroll_x, scroll_y, bg_table, sprite_table, sprite16;
    } rows[] = {
        {0x0000, 0, 0x00, 0x1E, 496, 0, 0, 0, 0},             // coarse X 0 in nametable 0
        {0x0000, 7, 0x00, 0x00, 503, 0, 0, 0, 0},
        {0x0002, 3, 0x00, 0x00, 3, 0, 0, 0, 0},               // two tiles fetched ahead
        {0x0400, 5, 0x10, 0x00, 245, 0, 0x1000, 0, 0},        // nametable X
        {0x041F, 7, 0x08, 0x00, 495, 0, 0, 0x1000, 0},
        {0x5865, 0, 0x20, 0x81, 24, 0x03 * 8 + 5 + 240, 0, 0, 1},  // fine Y 5, coarse Y 3, nametable Y
        {0x73A1, 2, 0x38, 0xFF, 506, 29 * 8 + 7, 0x1000, 0x1000, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.v);
        for (int line : {0, 120, 239}) hw_frame_lines[line] = frame_line{row.v, row.fine_x, row.ctrl, row.mask, 0};
        EXPECT_EQ(cyc_render_line_scroll_x(120), row.scroll_x);
        EXPECT_EQ(cyc_render_line_scroll_y(120), row.scroll_y);
        EXPECT_EQ(cyc_render_line_bg_table(120), row.bg_table);
        EXPECT_EQ(cyc_render_line_sprite_table(120), row.sprite_table);
        EXPECT_EQ(cyc_render_line_sprite16(120), row.sprite16);
        EXPECT_EQ(cyc_render_line_mask(120), row.mask);
    }
    // Lines outside the picture answer for its first and last.
    hw_frame_lines[0] = frame_line{0x0005, 1, 0x10, 0x0A, 0};
    hw_frame_lines[239] = frame_line{0x0001, 2, 0x08, 0x1E, 0};
    for (int line : {-5, -1, 0}) {
        EXPECT_EQ(cyc_render_line_scroll_x(line), 25);
        EXPECT_EQ(cyc_render_line_mask(line), 0x0A);
        EXPECT_EQ(cyc_render_line_bg_table(line), 0x1000);
    }
    for (int line : {239, 240, 300}) {
        EXPECT_EQ(cyc_render_line_scroll_x(line), 506);
        EXPECT_EQ(cyc_render_line_sprite_table(line), 0x1000);
        EXPECT_EQ(cyc_render_line_mask(line), 0x1E);
    }
}

TEST(RenderQueries, ChrThroughThePageMap) {
    // Larger than the chr_size of the rows below, so an offset beyond the declared size still
    // lands in real memory with a recognisable value.
    std::vector<uint8_t> chr(16384);
    // The high part of the index is added because i * 13 alone repeats every 256 bytes. Equal
    // positions in different 256-byte blocks now hold different values.
    for (size_t i = 0; i < chr.size(); ++i) chr[i] = uint8_t(i * 13 + (i >> 8));
    release_loaded_cart();
    std::memset(&hw_cart, 0, sizeof hw_cart);
    hw_cart.chr_data = chr.data();
    hw_cart.chr_pages = 8;
    // The pages are mapped in reverse, so an address used directly as an offset gives the wrong
    // byte. Page 7 sits at offset 0, which is why $1FFF reads 0x03FF.
    for (int i = 0; i < 8; ++i) hw_cart.chr_off[i] = uint32_t(7 - i) * 0x400;
    // Address bits 10-12 pick the page and the low ten bits the byte within it: $0805 is byte 5 of
    // page 2, so 0x1400 + 5 = 0x1405. ROM beyond chr_size reads 0, while RAM wraps: 0x1405 % 0x800
    // = 0x405.
    const struct {
        const char* name;
        uint32_t chr_size;
        bool ram;
        uint32_t page2;  // chr_off of page 2
        uint16_t address;
        int want;        // offset into chr, or -1 for 0
    } rows[] = {
        {"ROM", 8192, false, 0x1400, 0x0805, 0x1405},
        {"ROM, other page", 8192, false, 0x1400, 0x1FFF, 0x03FF},
        {"ROM, address above $1FFF", 8192, false, 0x1400, 0x2805, 0x1405},
        {"ROM offset out of range", 4096, false, 0x1400, 0x0805, -1},
        {"ROM, last byte in range", 4096, false, 0x0C00, 0x0BFF, 0x0FFF},
        {"RAM modulo", 0x800, true, 0x1400, 0x0805, 0x1405 % 0x800},
        {"RAM modulo of a large offset", 0x2000, true, 0x3C00, 0x09FF, 0x3DFF % 0x2000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hw_cart.chr_size = row.chr_size;
        hw_cart.chr_is_ram = row.ram;
        hw_cart.chr_off[2] = row.page2;
        // The byte behind the out-of-range row is 85 and not 0, so a read that ignored the limit
        // would fail here.
        EXPECT_EQ(cyc_render_chr(row.address), row.want < 0 ? 0 : chr[size_t(row.want)]);
    }
    // Extra CHR RAM placed after the ROM is in range.
    hw_cart.chr_is_ram = 0;
    // ROM now covers offsets 0 to 0x0FFF and the extra RAM 0x2000 to 0x3FFF. 0x2401 is inside the
    // RAM, while 0x1401 falls in the gap between them and must read 0 even though the buffer has a
    // byte there.
    hw_cart.chr_size = 4096;
    hw_cart.chr_ram_offset = 8192;
    hw_cart.chr_ram_size = 8192;
    hw_cart.chr_off[2] = 0x2400;
    EXPECT_EQ(cyc_render_chr(0x0801), chr[0x2401]);
    hw_cart.chr_off[2] = 0x1400;
    EXPECT_EQ(cyc_render_chr(0x0801), 0);
    hw_cart.chr_data = nullptr;
    EXPECT_EQ(cyc_render_chr(0x0801), 0);
    hw_cart.chr_data = chr.data();
    hw_cart.chr_is_ram = 1;
    // RAM offsets are taken modulo the size, so a size of zero needs its own answer.
    hw_cart.chr_size = 0;
    EXPECT_EQ(cyc_render_chr(0x0801), 0);
    // hw_cart is global and outlives the local buffer, so the pointer must not be left behind.
    hw_cart.chr_data = nullptr;
}

TEST(RenderQueries, ChrOfMmc5FollowsItsBanks) {
    using namespace cart_pages;
    ASSERT_TRUE(load(ines_hdr{.prg_kb = 256, .chr_kb = 256, .mapper = 5, .nes2 = true, .b10 = 0x07}));
    // Mode 3 of $5101 splits the CHR space into eight 1 KB banks, one for each register from $5120
    // to $5127.
    write_all({{0x5101, 3}});
    // Steps of 5 give eight different pages, $30 to $53, none of them equal to its slot number, so
    // swapped or unmapped banks are noticed.
    for (int i = 0; i < 8; ++i) write_all({{uint16_t(0x5120 + i), uint8_t(0x30 + 5 * i)}});
    for (int i = 0; i < 8; ++i) {
        // CHR bytes hold their 1 KB page number.
        EXPECT_EQ(cyc_render_chr(uint16_t(i * 0x400 + 0x123)), 0x30 + 5 * i);
        // The query must also agree with what the cart itself returns for the same address.
        EXPECT_EQ(cyc_render_chr(uint16_t(i * 0x400 + 0x123)), hw_cart_chr_read(uint16_t(i * 0x400 + 0x123)));
    }
}

TEST(RenderQueries, NametablesUnderTheMirroringAndPaletteMirrors) {
    release_loaded_cart();
    std::memset(&hw_cart, 0, sizeof hw_cart);
    // Adding the 1 KB page number makes the same position differ between the four pages: index
    // 0x0005 holds 15 and 0x0405 holds 16.
    for (int i = 0; i < 4096; ++i) ppu.nametable[i] = uint8_t(i * 3 + (i >> 10));
    // Mode 0 pairs $2000 with $2400, mode 1 pairs $2000 with $2800, and modes 2 and 3 show only
    // the first or the second page. Four-screen overrides the mirroring, so $2C05 reaches 0x0C05.
    // $3405 mirrors $2405.
    const struct {
        uint8_t mirroring, four_screen;
        uint16_t address;
        int index;
    } rows[] = {
        {0, 0, 0x2405, 0x0005}, {0, 0, 0x2805, 0x0405}, {1, 0, 0x2405, 0x0405}, {1, 0, 0x2C05, 0x0405},
        {2, 0, 0x2C05, 0x0005}, {3, 0, 0x2005, 0x0405}, {1, 1, 0x2C05, 0x0C05}, {1, 0, 0x3405, 0x0405},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.mirroring) << " " << std::hex << row.address);
        hw_cart.mirroring = row.mirroring;
        hw_cart.header.four_screen = row.four_screen;
        EXPECT_EQ(cyc_render_nametable(row.address), ppu.nametable[row.index]);
    }
    // Bit 6 is set in each entry so that the query has to strip it: colours are six bits.
    for (int i = 0; i < 32; ++i) ppu.palette[i] = uint8_t(0x40 | i);
    EXPECT_EQ(cyc_render_palette(0x05), 0x05);
    EXPECT_EQ(cyc_render_palette(0x25), 0x05);
    EXPECT_EQ(cyc_render_palette(0x13), 0x13);
    // The first entry of each sprite group mirrors the background entry 16 below it, so $14
    // answers with entry 4.
    for (int i : {0x10, 0x14, 0x18, 0x1C}) EXPECT_EQ(cyc_render_palette(i), i & 0x0F);
    // Comparing addresses shows that OAM is handed out in place and not as a copy.
    EXPECT_EQ(&cyc_render_oam()[0], &ppu.oam[0]);
}

// The console's own backdrop pixel under each emphasis bit, on both regions.
TEST(RenderQueries, ColorEqualsTheFramesOwnColour) {
    hw_palette_init();
    for (uint8_t pal : {0, 1}) {
        for (uint8_t emphasis : {0, 1, 2, 4, 3, 7}) {
            SCOPED_TRACE(testing::Message() << (pal ? "PAL" : "NTSC") << " emphasis " << int(emphasis));
            ppu_rig::power_on(0, pal);
            const uint8_t colours[4] = {0x16, 0x2A, 0x12, 0x37};
            ppu_rig::vram_write(0x3F00, colours, 4);
            ppu_rig::lda(0x2002);
            // The palette writes leave v inside palette memory. With rendering off the PPU shows
            // the entry v points at, so v is moved to $2000 to get the real backdrop. The $2002
            // read before this resets the high/low write toggle.
            ppu_rig::sta(0x2006, 0x20);
            ppu_rig::sta(0x2006, 0x00);
            // Only the emphasis bits, 5 to 7, are set. Rendering stays off, which makes the whole
            // picture backdrop.
            ppu_rig::sta(0x2001, uint8_t(emphasis << 5));
            ppu_rig::run_to_frame_end();
            // The first frame end closes a frame that may have begun before the mask write; the
            // second gives one drawn wholly under the new emphasis.
            ppu_rig::run_to_frame_end();
            EXPECT_EQ(cyc_render_line_mask(239), emphasis << 5);
            const uint32_t* frame = cyc_frame_argb();
            EXPECT_EQ(cyc_render_color(0), frame[100 * 256 + 100]);
            // Palette index $20 wraps to entry 0, so it names the same backdrop.
            EXPECT_EQ(cyc_render_color(0x20), frame[239 * 256 + 255]);
            ppu_rig::release();
        }
    }
}

// ---- drawing helpers ----

// Pixel (r, c) of test tile t: every value 0-3, no symmetry.
int tile_pixel(int t, int r, int c) { return r == c ? 0 : (r * 3 + c * 5 + t) & 3; }

// Sets up CHR tiles, a palette and OAM by hand, without running the machine. Each test draws
// through the helper under test and through paint(), then compares the two canvases.
class DrawHelpers : public ::testing::Test {
protected:
    std::vector<uint8_t> chr = std::vector<uint8_t>(8192);
    // Marks untouched pixels. It must differ from the palette colours in use, or a drawn pixel
    // would pass for an untouched one.
    static constexpr uint32_t SENTINEL = 0x12345678u;

    void SetUp() override {
        hw_palette_init();
        release_loaded_cart(nullptr, chr.data());
        std::memset(&hw_cart, 0, sizeof hw_cart);
        hw_cart.chr_data = chr.data();
        hw_cart.chr_size = 8192;
        hw_cart.chr_pages = 8;
        hw_cart.chr_is_ram = 1;
        for (int i = 0; i < 8; ++i) hw_cart.chr_off[i] = uint32_t(i) * 0x400;
        // An earlier test in the process may have left the region on PAL, while colour() looks the
        // table up without regard to region.
        hw_region_timing.pal = 0;
        // Tiles of the $1000 table are drawn from t + 16.
        for (int table = 0; table < 2; ++table)
            for (int t = 0; t < 16; ++t)
                for (int r = 0; r < 8; ++r) {
                    // A tile is two bit planes, the low one in bytes 0-7 and the high one in bytes
                    // 8-15, with the leftmost pixel in bit 7. Tile 1, row 0, column 1 has value (5
                    // + 1) & 3 = 2, so bit 6 is set in hi only.
                    uint8_t lo = 0, hi = 0;
                    for (int c = 0; c < 8; ++c) {
                        int p = tile_pixel(t + 16 * table, r, c);
                        lo = uint8_t(lo | (p & 1) << (7 - c));
                        hi = uint8_t(hi | (p >> 1) << (7 - c));
                    }
                    chr[size_t(table * 0x1000 + t * 16 + r)] = lo;
                    chr[size_t(table * 0x1000 + t * 16 + r + 8)] = hi;
                }
        // 11 is odd, so the 32 entries get 32 different colour numbers and a wrong group or pixel
        // value picks another entry.
        for (int i = 0; i < 32; ++i) ppu.palette[i] = uint8_t((i * 11 + 3) & 0x3F);
        for (frame_line& l : hw_frame_lines) l = frame_line{0, 0, 0, 0x1E, 0};
        // Y 255 keeps a sprite below the picture, so only entries a test writes can appear.
        std::memset(ppu.oam, 0xFF, sizeof ppu.oam);
    }
    void TearDown() override { hw_cart.chr_data = nullptr; }

    // Groups 0-3 are the background palettes and 4-7 the sprite palettes.
    static uint32_t colour(int group, int pixel) { return hw_palette_argb[ppu.palette[group * 4 + pixel]]; }

    // The test's own drawing of tile t (in table terms) at (x, y).
    static void paint(std::vector<uint32_t>& img, int w, int h, int x, int y, int t, int group, int flags,
                      const uint8_t* opaque, int clip_x = 0) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                // A flip reads the tile from the opposite end while the canvas position stays the
                // same. The bits 1, 2 and 4 here must match CYC_TILE_FLIP_H, CYC_TILE_FLIP_V and
                // CYC_TILE_BEHIND, as the same flags go to the helper.
                int p = tile_pixel(t, flags & 2 ? 7 - r : r, flags & 1 ? 7 - c : c);
                int cx = x + c, cy = y + r;
                // Pixel value 0 is transparent and leaves the canvas as it was.
                if (!p || cx < 0 || cy < 0 || cx >= w || cy >= h || cx < clip_x) continue;
                // A tile behind the background is hidden only where the map is set; without a map
                // it is drawn in full.
                if ((flags & 4) && opaque && opaque[cy * w + cx]) continue;
                img[size_t(cy * w + cx)] = colour(group, p);
            }
    }
    static int differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
        return n;
    }
};

TEST_F(DrawHelpers, TileFlipsClippingPriorityAndWrittenMap) {
    constexpr int W = 16, H = 12;
    std::vector<uint8_t> checker(W * H);
    // W is even, so i & 1 alone would give vertical stripes. Adding the row number turns it into a
    // checkerboard, which also tells a row mix-up apart.
    for (int i = 0; i < W * H; ++i) checker[size_t(i)] = uint8_t((i + i / W) & 1);
    // Edge positions leave part of the tile in view: x = -3 shows its columns 3 to 7, and W - 5
    // its first five. At x = -8 the last column would fall on -1, so nothing may be drawn.
    const struct {
        const char* name;
        int x, y, tile, group, flags;
        bool opaque_map;
    } rows[] = {
        {"plain", 3, 2, 1, 0, 0, false},
        {"horizontal flip", 3, 2, 1, 1, CYC_TILE_FLIP_H, false},
        {"vertical flip", 3, 2, 2, 2, CYC_TILE_FLIP_V, false},
        {"both flips", 3, 2, 2, 3, CYC_TILE_FLIP_H | CYC_TILE_FLIP_V, false},
        {"left edge", -3, 4, 3, 4, 0, false},
        {"right edge", W - 5, 4, 3, 5, 0, false},
        {"top edge", 6, -4, 4, 6, 0, false},
        {"bottom edge", 6, H - 3, 4, 7, CYC_TILE_FLIP_H, false},
        {"corner", W - 2, H - 2, 5, 0, 0, false},
        {"outside", -8, 0, 1, 0, 0, false},
        {"behind the background", 2, 1, 6, 1, CYC_TILE_BEHIND, true},
        {"behind without a map", 2, 1, 6, 1, CYC_TILE_BEHIND, false},
        {"in front of the background", 2, 1, 6, 1, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint32_t> canvas(W * H, SENTINEL), want(W * H, SENTINEL);
        std::vector<uint8_t> written(W * H, 0);
        const uint8_t* map = row.opaque_map ? checker.data() : nullptr;
        cyc_render_tile(canvas.data(), W, H, row.x, row.y, uint16_t(row.tile * 16), row.group, row.flags, map,
                        written.data());
        paint(want, W, H, row.x, row.y, row.tile, row.group, row.flags, map);
        EXPECT_EQ(differences(canvas, want), 0);
        int marks = 0, drawn = 0;
        for (int i = 0; i < W * H; ++i) {
            // The written map must mark exactly the changed pixels, leaving out transparent,
            // clipped and hidden ones.
            EXPECT_EQ(written[size_t(i)], canvas[size_t(i)] != SENTINEL ? 1 : 0);
            marks += written[size_t(i)];
            drawn += want[size_t(i)] != SENTINEL;
        }
        EXPECT_EQ(marks, drawn);
        // Two blank canvases would compare equal, so each row except the outside one must really
        // draw something.
        if (std::string(row.name) != "outside") {
            EXPECT_GT(drawn, 0);
        }
    }
    // The $1000 table and no written map.
    std::vector<uint32_t> canvas(W * H, SENTINEL), want(W * H, SENTINEL);
    // The helper takes a CHR address, 16 bytes per tile; tile 3 of the $1000 table is tile 16 + 3
    // in the terms of paint().
    cyc_render_tile(canvas.data(), W, H, 1, 1, 0x1000 + 3 * 16, 2, 0, nullptr, nullptr);
    paint(want, W, H, 1, 1, 16 + 3, 2, 0, nullptr);
    EXPECT_EQ(differences(canvas, want), 0);
}

struct oam_entry {
    int index, y, tile, attr, x;
};

struct Mover {
    int veto = -1;          // sprite index vetoed
    int move = -1, dx = 0;  // sprite index moved right by dx
    std::string seen;
};

// Logs each sprite before deciding, so a vetoed one is recorded too and a moved one appears with
// its position before the move. Returning 0 drops the sprite.
int filter(int index, int x, int y, int* draw_x, int* draw_y, void* user) {
    Mover& m = *static_cast<Mover*>(user);
    m.seen += std::to_string(index) + "@" + std::to_string(x) + "," + std::to_string(y) + "/" +
              std::to_string(*draw_x) + "," + std::to_string(*draw_y) + " ";
    if (index == m.veto) return 0;
    if (index == m.move) *draw_x += m.dx;
    return 1;
}

TEST_F(DrawHelpers, SpritesInOamOrderWithTheirLineSettings) {
    // The canvas ends two columns past the native picture, which covers 8 to 263. A sprite at X
    // 255 starts at 263 and must show three columns, running on into the margin.
    constexpr int W = 266, H = 240, OFFSET = 8;
    std::vector<uint8_t> opaque(W * H);
    for (int i = 0; i < W * H; ++i) opaque[size_t(i)] = uint8_t((i / 3) & 1);
    // Each expected sprite: canvas position, tile (table terms), group,
    // flags and the left clip column.
    struct drawn {
        int x, y, tile, group, flags, clip_x;
    };
    // A sprite appears one line below its OAM Y and OFFSET to the right, in group 4 plus its
    // attribute's low two bits. In 8x16 mode bit 0 of the tile number selects the table, so tile 7
    // becomes 16 + 6 = 22 with 23 below it; a vertical flip also swaps the two halves. Mask $1A
    // lacks the left-column bit, so drawing starts at canvas column 16, and $0E lacks the sprite
    // bit, so nothing is drawn.
    const struct {
        const char* name;
        std::vector<oam_entry> oam;
        uint8_t ctrl, mask;  // of the line below the sprites
        bool use_map;
        int veto, move, dx;  // filter: vetoed sprite, moved sprite and its move (-1: no filter)
        std::vector<drawn> want;  // in drawing order
    } rows[] = {
        {"8x8", {{0, 10, 1, 0x02, 5}}, 0x00, 0x1E, false, -1, -1, 0, {{OFFSET + 5, 11, 1, 6, 0, 0}}},
        {"8x8 from $1000, flipped", {{3, 50, 2, 0xC1, 40}}, 0x08, 0x1E, false, -1, -1, 0, {{48, 51, 18, 5, 3, 0}}},
        {"lower numbers on top", {{1, 30, 3, 0x00, 20}, {0, 32, 4, 0x03, 22}}, 0x00, 0x1E, false, -1, -1, 0,
         {{28, 31, 3, 4, 0, 0}, {30, 33, 4, 7, 0, 0}}},
        {"8x16", {{5, 100, 7, 0x00, 60}}, 0x20, 0x1E, false, -1, -1, 0, {{68, 101, 22, 4, 0, 0}, {68, 109, 23, 4, 0, 0}}},
        {"8x16 flipped vertically", {{5, 100, 6, 0x81, 60}}, 0x20, 0x1E, false, -1, -1, 0,
         {{68, 101, 7, 5, 2, 0}, {68, 109, 6, 5, 2, 0}}},
        {"left column clipped", {{2, 70, 1, 0x00, 3}}, 0x00, 0x1A, false, -1, -1, 0, {{11, 71, 1, 4, 0, OFFSET + 8}}},
        {"line without sprites", {{2, 70, 1, 0x00, 3}}, 0x00, 0x0E, false, -1, -1, 0, {}},
        {"behind the background", {{4, 90, 5, 0x20, 90}}, 0x00, 0x1E, true, -1, -1, 0, {{98, 91, 5, 4, 4, 0}}},
        {"in front with a map", {{4, 90, 5, 0x00, 90}}, 0x00, 0x1E, true, -1, -1, 0, {{98, 91, 5, 4, 0, 0}}},
        {"Y 238 shows one row, 239 and 255 none", {{6, 238, 2, 0, 100}, {7, 239, 2, 0, 120}, {8, 255, 2, 0, 140}},
         0x00, 0x1E, false, -1, -1, 0, {{108, 239, 2, 4, 0, 0}}},
        {"right edge", {{9, 20, 3, 0, 255}}, 0x00, 0x1E, false, -1, -1, 0, {{263, 21, 3, 4, 0, 0}}},
        {"filter veto and move", {{1, 40, 1, 0, 10}, {2, 40, 2, 0, 30}, {3, 40, 3, 0, 50}}, 0x00, 0x1E, false, 2, 3, -7,
         {{OFFSET + 50 - 7, 41, 3, 4, 0, 0}, {OFFSET + 10, 41, 1, 4, 0, 0}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::memset(ppu.oam, 0xFF, sizeof ppu.oam);
        for (const oam_entry& e : row.oam) {
            uint8_t* s = ppu.oam + e.index * 4;
            s[0] = uint8_t(e.y);
            s[1] = uint8_t(e.tile);
            s[2] = uint8_t(e.attr);
            s[3] = uint8_t(e.x);
            // Only the sprite's top line gets the row's settings; the lines below keep the
            // defaults, so the helper has to use the top line's for the whole sprite. Y 239 and
            // above would index past the last line.
            if (e.y < 239) hw_frame_lines[e.y + 1] = frame_line{0, 0, row.ctrl, row.mask, 0};
        }
        std::vector<uint32_t> canvas(W * H, SENTINEL), want(W * H, SENTINEL);
        const uint8_t* map = row.use_map ? opaque.data() : nullptr;
        Mover mover;
        mover.veto = row.veto;
        mover.move = row.move;
        mover.dx = row.dx;
        bool filtered = row.veto >= 0;
        cyc_render_sprites(canvas.data(), W, H, OFFSET, map, filtered ? filter : nullptr, &mover);
        // Later entries overwrite earlier ones, so want lists higher sprite numbers first and the
        // lowest ends up on top.
        for (const drawn& d : row.want) paint(want, W, H, d.x, d.y, d.tile, d.group, d.flags, map, d.clip_x);
        EXPECT_EQ(differences(canvas, want), 0);
        if (filtered) {
            // Sprites are offered from the highest number down, each with its OAM position and
            // then its canvas position: 50 + 8 = 58 and 40 + 1 = 41. The hidden ones at Y 255 are
            // not offered.
            EXPECT_EQ(mover.seen, "3@50,40/58,41 2@30,40/38,41 1@10,40/18,41 ");
        }
        // Puts the defaults back so that one row's ctrl and mask cannot reach the next.
        for (frame_line& l : hw_frame_lines) l = frame_line{0, 0, 0, 0x1E, 0};
    }
}

}  // namespace

}  // namespace presentation_test
