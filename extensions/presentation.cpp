// The presentation compositor: the presented picture per frame generation and
// width, the queries of the last frame's line settings and of the PPU's
// memories, and the tile and sprite drawing helpers.
#include "extensions/presentation.h"

#include <cstring>

#include "cart/cart.h"
#include "extensions/video_modes.h"
#include "machine/console.h"
#include "machine/palette.h"
#include "machine/ppu.h"
#include "machine/ppu_internal.h"

namespace {

// Produces the picture to show for the current frame and caches it under a generation number and a
// width. A new frame, a compositor installation or a margin change raises the generation, which
// makes the next present build the picture again. Up to 256 pixels wide the native frame is handed
// out directly; beyond that the shared canvas is filled by the compositor or with the centred
// frame. The queries and drawing helpers let a compositor rebuild scenery and sprites from the
// recorded line settings and the current PPU and cartridge memories.
constexpr int NATIVE_W = 256;
constexpr int NATIVE_H = 240;
constexpr uint32_t BLACK = 0xFF000000u;

cyc_render_compositor s_fn = nullptr;
void* s_user = nullptr;

uint64_t s_generation = 1;
// Generations start at 1, so 0 means that nothing has been presented yet.
uint64_t s_composed_generation = 0;
int32_t s_composed_width = 0;
int32_t s_origin = 0;
int32_t s_origin_request = 0;
uint8_t s_origin_requested = 0;
int32_t s_margin_left = -1;
int32_t s_margin_right = -1;
cyc_render_counts s_stats{};
// Rows are packed at the presented width, not at the maximum: pixel (x, y) is at y * width + x.
uint32_t s_canvas[CYC_VIDEO_MAX_WIDTH * NATIVE_H];
const uint32_t* s_last_native;  // the native frame the last 256-pixel present returned

bool composed_pair(uint64_t generation, int width) {
    return s_composed_generation == generation && s_composed_width == width;
}

void record_pair(int width) {
    // Takes the generation as it is after composing, so a margin change made inside the
    // compositor, which apply_margins already honours, does not force a second composition.
    s_composed_generation = s_generation;
    s_composed_width = width;
}

// Blackens columns from up to but not including to, after clamping both to the canvas.
void fill_columns(int width, int from, int to) {
    if (from < 0) from = 0;
    if (to > width) to = width;
    if (from >= to) return;
    for (int y = 0; y < NATIVE_H; ++y)
        for (int x = from; x < to; ++x) s_canvas[y * width + x] = BLACK;
}

// Only the part of the canvas between the margins is kept.
void apply_margins(int width, int x0) {
    if (s_margin_left < 0 && s_margin_right < 0) return;
    int left = 0, right = width;
    // With width 400, x0 72 and both margins 20, left becomes 52 and right 348, so columns 0-51
    // and 348-399 turn black. A margin wider than the space on its side changes nothing.
    if (s_margin_left >= 0 && s_margin_left < x0) left = x0 - s_margin_left;
    if (s_margin_right >= 0 && x0 + NATIVE_W + s_margin_right < width) right = x0 + NATIVE_W + s_margin_right;
    fill_columns(width, 0, left);
    fill_columns(width, right, width);
}

const frame_line& line_row(int line) {
    if (line < 0) line = 0;
    if (line > NATIVE_H - 1) line = NATIVE_H - 1;
    return hw_frame_lines[line];
}

// Whether a CHR byte offset lies in the cartridge's CHR buffer: the CHR ROM,
// or extra CHR RAM placed after it.
bool chr_rom_offset_ok(uint32_t offset) {
    if (offset < hw_cart.chr_size) return true;
    // The comparison with chr_ram_offset comes first because the unsigned subtraction would wrap
    // for smaller offsets.
    return hw_cart.chr_ram_size && offset >= hw_cart.chr_ram_offset &&
           offset - hw_cart.chr_ram_offset < hw_cart.chr_ram_size;
}

// One 8 x 8 tile; pixels left of clip_x are skipped.
void draw_tile(uint32_t* canvas, int width, int height, int x, int y, uint16_t pattern, int group, int flags,
               const uint8_t* bg_opaque, uint8_t* written, int clip_x) {
    if (!canvas || width <= 0 || height <= 0) return;
    // Rejects tiles wholly outside; partly visible ones are clipped per pixel below.
    if (x >= width || y >= height || x <= -8 || y <= -8) return;
    uint32_t colors[4];
    // Entry 0 stays unset because pixel value 0 is transparent and never drawn. Group 5 takes
    // palette entries 21 to 23.
    for (int p = 1; p < 4; ++p) colors[p] = cyc_render_color((group & 7) * 4 + p);
    for (int row = 0; row < 8; ++row) {
        int cy = y + row;
        if (cy < 0 || cy >= height) continue;
        int src_row = (flags & CYC_TILE_FLIP_V) ? 7 - row : row;
        uint8_t lo = cyc_render_chr(uint16_t(pattern + src_row));
        // A tile is 16 bytes: eight rows of low bits, then eight rows of high bits.
        uint8_t hi = cyc_render_chr(uint16_t(pattern + src_row + 8));
        for (int col = 0; col < 8; ++col) {
            int cx = x + col;
            if (cx < 0 || cx >= width || cx < clip_x) continue;
            // Bit 7 is the leftmost pixel, so an unflipped tile reads the bits downwards.
            int bit = (flags & CYC_TILE_FLIP_H) ? col : 7 - col;
            int pixel = ((lo >> bit) & 1) | ((hi >> bit) & 1) << 1;
            if (!pixel) continue;
            size_t at = size_t(cy) * size_t(width) + size_t(cx);
            // Without an opaque map, the behind flag has no effect.
            if ((flags & CYC_TILE_BEHIND) && bg_opaque && bg_opaque[at]) continue;
            canvas[at] = colors[pixel];
            if (written) written[at] = 1;
        }
    }
}

}  // namespace

// ---- compositor and presentation ----

void cyc_render_set_compositor(cyc_render_compositor fn, void* user) {
    s_fn = fn;
    s_user = user;
    s_generation++;
}

bool cyc_render_has_compositor() { return s_fn != nullptr; }

void cyc_render_set_margins(int left, int right) {
    // Setting the same margins again keeps the cached picture.
    if (left == s_margin_left && right == s_margin_right) return;
    s_margin_left = left;
    s_margin_right = right;
    s_generation++;
}

void cyc_render_set_native_origin(int x) {
    // Only noted here; present clears the request before it calls the compositor and reads it
    // afterwards, so a call made at another time has no effect.
    s_origin_request = x;
    s_origin_requested = 1;
}

int cyc_render_native_origin(int width) {
    if (width <= NATIVE_W) return 0;
    // The last canvas of this width may have used a requested origin; other widths get the centred
    // one, such as 72 for 400.
    if (width == s_composed_width && s_composed_generation != 0) return s_origin;
    return (width - NATIVE_W) / 2;
}

void cyc_render_frame_done() { s_generation++; }

uint64_t cyc_render_generation() { return s_generation; }

void cyc_render_stats(cyc_render_counts* out) {
    if (out) *out = s_stats;
}

const uint32_t* cyc_render_present(int* width, int* height) {
    int w = cyc_video_width();
    if (w > CYC_VIDEO_MAX_WIDTH) w = CYC_VIDEO_MAX_WIDTH;
    *height = NATIVE_H;
    if (w <= NATIVE_W) {
        *width = NATIVE_W;
        // Counts a native picture once per generation, however often it is presented. Only one
        // pair is remembered, so switching between widths within a generation builds and counts
        // again.
        if (!composed_pair(s_generation, NATIVE_W)) {
            s_stats.native++;
            record_pair(NATIVE_W);
        }
        s_last_native = cyc_frame_argb();
        return s_last_native;
    }
    *width = w;
    if (composed_pair(s_generation, w)) return s_canvas;

    const uint32_t* native = cyc_frame_argb();
    for (int i = 0; i < w * NATIVE_H; ++i) s_canvas[i] = BLACK;
    // Must precede the compositor call, or a request from an earlier canvas would move this one.
    s_origin_requested = 0;
    int x0 = (w - NATIVE_W) / 2;
    if (s_fn) {
        int r = s_fn(s_canvas, w, NATIVE_H, x0, native, s_user);
        s_origin = x0;
        if (r != 0) {
            s_stats.composed++;
            // The origin has to be settled before the margins, which are measured from the native
            // picture's edges.
            if (s_origin_requested) {
                x0 = s_origin_request;
                s_origin = x0;
            }
            apply_margins(w, x0);
            record_pair(w);
            return s_canvas;
        }
    }
    s_origin = x0;
    // Canvas rows are w pixels apart but native rows 256, so the frame is copied row by row.
    for (int y = 0; y < NATIVE_H; ++y)
        std::memcpy(s_canvas + y * w + x0, native + y * NATIVE_W, NATIVE_W * sizeof(uint32_t));
    s_stats.pillarboxed++;
    record_pair(w);
    return s_canvas;
}

bool cyc_render_owns(const uint32_t* pixels) {
    // Compares addresses only, so a copy of a picture is not recognised.
    return pixels && (pixels == s_canvas || pixels == s_last_native);
}

// ---- per-line queries ----

int cyc_render_line_scroll_x(int line) {
    const frame_line& l = line_row(line);
    int coarse = (l.v & 0x1F) + ((l.v >> 10) & 1) * 32;
    // The PPU has already fetched two tiles when a line begins, so its address is 16 pixels ahead.
    // Coarse 2 gives 0, and coarse 0 wraps round to 496, before fine X is added.
    return ((coarse * 8 - 16) & 511) + l.fine_x;
}

int cyc_render_line_scroll_y(int line) {
    const frame_line& l = line_row(line);
    // A nametable is 30 rows of 8 lines, hence the 240. Coarse Y 3, fine Y 5 and the lower
    // nametable give 24 + 5 + 240 = 269.
    return ((l.v >> 5) & 0x1F) * 8 + ((l.v >> 12) & 7) + ((l.v & 0x0800) ? 240 : 0);
}

int cyc_render_line_bg_table(int line) { return (line_row(line).ctrl & 0x10) ? 0x1000 : 0; }

int cyc_render_line_sprite_table(int line) { return (line_row(line).ctrl & 0x08) ? 0x1000 : 0; }

int cyc_render_line_sprite16(int line) { return (line_row(line).ctrl & 0x20) ? 1 : 0; }

uint8_t cyc_render_line_mask(int line) { return line_row(line).mask; }

// ---- memory queries ----

const uint8_t* cyc_render_oam() { return ppu.oam; }

uint8_t cyc_render_chr(uint16_t address) {
    const cart_state& c = hw_cart;
    // Also protects the modulo below from a CHR RAM size of zero.
    if (!c.chr_data || (c.chr_is_ram && c.chr_size == 0)) return 0;
    address &= 0x1FFF;
    uint32_t offset;
    if (c.board == 5) {
        offset = hw_cart_mmc5_chr_index(address);
    } else {
        // The map has eight 1 KB pages: address $1234 uses page 4 with offset $234.
        offset = c.chr_off[(address >> 10) & 7] + (address & 0x3FF);
        if (c.chr_is_ram) offset %= c.chr_size;
    }
    if (c.chr_is_ram ? offset >= c.chr_size : !chr_rom_offset_ok(offset)) return 0;
    return c.chr_data[offset];
}

uint8_t cyc_render_nametable(uint16_t address) {
    return ppu.nametable[ppu_detail::nametable_index(uint16_t(0x2000 | (address & 0x0FFF)))];
}

uint8_t cyc_render_palette(int i) {
    // The conversion to unsigned makes negative indices wrap too: -1 reads entry 31.
    unsigned entry = unsigned(i) & 0x1F;
    if ((entry & 3) == 0) entry &= 0x0F;
    return ppu.palette[entry] & 0x3F;
}

uint32_t cyc_render_color(int i) {
    unsigned e = (line_row(NATIVE_H - 1).mask >> 5) & 7;
    // The frame holds emphasis in the order red, green, blue; the PAL PPU's
    // register bits name green and red the other way round.
    if (hw_region_timing.pal) e = (e & 4) | (e & 1) << 1 | (e >> 1 & 1);
    // The table holds 64 colours per emphasis value, so emphasis 1 with colour $16 is entry 64 +
    // 22 = 86.
    return hw_palette_argb[e * 64 + cyc_render_palette(i)];
}

// ---- drawing helpers ----

void cyc_render_tile(uint32_t* canvas, int width, int height, int x, int y, uint16_t pattern, int group, int flags,
                     const uint8_t* bg_opaque, uint8_t* written) {
    draw_tile(canvas, width, height, x, y, pattern, group, flags, bg_opaque, written, 0);
}

void cyc_render_sprites(uint32_t* canvas, int width, int height, int x_offset, const uint8_t* bg_opaque,
                        cyc_render_sprite_filter filter, void* user) {
    if (!canvas || width <= 0 || height <= 0) return;
    for (int i = 63; i >= 0; --i) {
        const uint8_t* s = ppu.oam + i * 4;
        int y = s[0], tile = s[1], attr = s[2], x = s[3];
        // Keeps y + 1 within the 240 line records.
        if (y > 238) continue;
        // This one line decides for the whole sprite; setting changes further down its rows are
        // not followed.
        const frame_line& l = hw_frame_lines[y + 1];
        if (!(l.mask & 0x10)) continue;
        int draw_x = x_offset + x, draw_y = y + 1;
        // The filter may move the sprite, but clip_x below still counts from x_offset, not from
        // the new position.
        if (filter && !filter(i, x, y, &draw_x, &draw_y, user)) continue;
        int flags = (attr & 0x40 ? CYC_TILE_FLIP_H : 0) | (attr & 0x80 ? CYC_TILE_FLIP_V : 0) |
                    (attr & 0x20 ? CYC_TILE_BEHIND : 0);
        // Without the left-column sprites, canvas columns of native x 0-7
        // stay clear (native x counted from the offset).
        int clip_x = (l.mask & 0x04) ? 0 : x_offset + 8;
        // Sprites use the upper four palettes, entries 16 to 31.
        int group = 4 + (attr & 3);
        if (l.ctrl & 0x20) {
            // In 8x16 mode bit 0 of the tile number picks the pattern table: tile $35 gives $1340
            // for the top half and $1350 for the bottom.
            uint16_t base = uint16_t((tile & 1) * 0x1000 + (tile & 0xFE) * 16);
            uint16_t top = base, bottom = uint16_t(base + 16);
            // The flip flag only mirrors rows within each 8x8 half, so the halves must trade
            // places as well.
            if (attr & 0x80) {
                top = bottom;
                bottom = base;
            }
            draw_tile(canvas, width, height, draw_x, draw_y, top, group, flags, bg_opaque, nullptr, clip_x);
            draw_tile(canvas, width, height, draw_x, draw_y + 8, bottom, group, flags, bg_opaque, nullptr, clip_x);
        } else {
            uint16_t pattern = uint16_t(((l.ctrl & 0x08) ? 0x1000 : 0) + tile * 16);
            draw_tile(canvas, width, height, draw_x, draw_y, pattern, group, flags, bg_opaque, nullptr, clip_x);
        }
    }
}
