// This game's widescreen compositor: the stretched console picture, or a
// 426-pixel picture of the level rebuilt around the console's picture from
// the level map in cartridge RAM, the object slots, OAM and the status bar.
#include <cstring>

#include "cart/cart.h"
#include "extensions/background_capture.h"
#include "extensions/game/ferl_extras.h"
#include "extensions/presentation.h"
#include "machine/console.h"

namespace ferl_game {

// Paints the wide picture back to front into reconstructed, then copies it to the caller's canvas.
// compose drives the passes: level background, objects from cartridge RAM, remaining OAM sprites,
// status bar. Tiles and colours come from captured_chr and captured_color, so capture_video_banks
// has to run first; positions come from the scene that refresh_scene computes. The background pass
// marks its opaque pixels in wide_coverage, which later hides sprites with behind-background
// priority, and the drawn records keep the OAM pass from painting a matching object sprite twice.
uint8_t captured_chr[8192];
uint32_t captured_color[32];
uint32_t reconstructed[WIDE_W * WIDE_H];
uint8_t wide_coverage[WIDE_W * WIDE_H];

namespace {

constexpr int NATIVE_W = 256;
constexpr uint32_t BLACK = 0xFF000000u;
constexpr int STATUS_TOP = 176;

uint32_t console_background[NATIVE_W * WIDE_H];

// One record of a valid object's frame definition, kept for the OAM match.
struct object_record {
    uint8_t x_low, y_low;
    int8_t dx, dy;
    uint8_t tile, attribute;
};
object_record drawn_records[9 * 32];
int drawn_count;

// Draws the valid objects of slots 17 down to 9 and keeps their records.
void draw_objects(const uint8_t* wram) {
    const uint8_t* prg = hw_cart.prg_data;
    const uint64_t size = prg ? hw_cart.prg_size : 0;
    drawn_count = 0;
    // Later tiles overwrite earlier ones, so counting down puts lower slots in front.
    for (int slot = 17; slot >= 9; --slot) {
        if (wram[0x128 + slot] & 0x80) continue;
        const uint8_t frame = wram[0x2C6 + slot];
        const uint8_t bank = wram[0x2FC + slot];
        if (frame == 0xFF || (bank & 0x80)) continue;
        // Objects with other values here are not drawn from their slot; their sprites still arrive
        // through OAM in draw_console_sprites.
        if (wram[0x182 + slot] != 0x89 || wram[0x194 + slot] != 0xDA) continue;
        const uint32_t table = wram[0x2D8 + slot] | wram[0x2EA + slot] << 8;
        const uint64_t base = uint64_t(bank) * 8192;
        // Only the offset inside the 8 KB bank counts: table 0xA100 with frame 3 gives 0xA106 &
        // 0x1FFF = 0x106 past the bank's start.
        const uint64_t entry = base + ((table + 2u * frame) & 0x1FFF);
        if (entry + 2 > size) continue;
        const uint32_t pointer = prg[entry] | prg[entry + 1] << 8;
        const uint64_t definition = base + (pointer & 0x1FFF);
        if (definition + 1 > size) continue;
        const int n = prg[definition];
        // A count byte is followed by four bytes per record. The whole definition has to lie
        // inside PRG before any record is read, and the limit of 32 keeps drawn_records from
        // overflowing.
        if (n > 32 || definition + 1 + 4u * uint64_t(n) > size) continue;
        const int x = wram[0x074 + slot] | wram[0x086 + slot] << 8;
        const int y = wram[0x098 + slot] | wram[0x0AA + slot] << 8;
        for (int r = 0; r < n; ++r) {
            const uint8_t* rec = prg + definition + 1 + 4 * r;
            const int8_t dx = int8_t(rec[0]), dy = int8_t(rec[1]);
            draw_object_tile(x + dx - s.window_left, y + dy - s.camera_y - 11, uint8_t(rec[2] ^ 1), rec[3]);
            drawn_records[drawn_count++] = object_record{uint8_t(x), uint8_t(y), dx, dy, rec[2], rec[3]};
        }
        s.rendered_objects++;
    }
}

// Whether the OAM entry is one of the records step drawn from the slots.
bool drawn_from_slots(const uint8_t* entry) {
    for (int r = 0; r < drawn_count; ++r) {
        const object_record& o = drawn_records[r];
        // Positions are compared modulo 256, as OAM holds them: x 0x210 with camera 0x1F0 gives
        // 0x10 - 0x1F0, which wraps to 0x20.
        if (entry[3] == uint8_t(o.x_low - s.camera_x + o.dx) && entry[0] == uint8_t(o.y_low - s.camera_y - 8 + o.dy) &&
            uint8_t(o.tile ^ entry[1]) == 1 && entry[2] == o.attribute)
            return true;
    }
    return false;
}

void draw_console_sprites() {
    const uint8_t* oam = cyc_render_oam();
    // Runs from the last entry to the first so that lower OAM entries end up on top, the
    // hardware's sprite priority.
    for (int i = 63; i >= 0; --i) {
        const uint8_t* e = oam + 4 * i;
        const int y = e[0];
        // OAM holds the line above the sprite's first one, so 238 is the last Y that still shows,
        // and the line settings are read at y + 1.
        if (y > 238 || !(cyc_render_line_mask(y + 1) & 0x10)) continue;
        if (drawn_from_slots(e)) continue;
        const int x = e[3] + s.native_origin;
        const uint8_t attribute = e[2];
        if (cyc_render_line_sprite16(y + 1)) {
            draw_object_tile(x, y + 1, e[1], attribute);
        } else {
            // Rearranges the attribute for draw_captured_tile: bit 0 mirrors horizontally, bit 1
            // vertically, bit 2 puts the sprite behind the background.
            const int flags = (attribute >> 6 & 1) | (attribute >> 7 & 1) << 1 | (attribute >> 5 & 1) << 2;
            draw_captured_tile(x, y + 1, uint16_t(e[1] * 16 + cyc_render_line_sprite_table(y + 1)),
                               4 + (attribute & 3), flags, nullptr);
        }
    }
}

void draw_background(const uint8_t* wram, size_t wram_size) {
    std::memset(wide_coverage, 0, sizeof wide_coverage);
    for (int i = 0; i < WIDE_W * STATUS_TOP; ++i) reconstructed[i] = captured_color[0];
    const int table = cyc_render_line_bg_table(8);
    const int screens = s.level_screens;
    for (int y = (s.camera_y / 8) * 8; y < s.camera_y + 184; y += 8) {
        if (y < 0 || y >= s.geometry_valid * 192) continue;
        for (int x = (s.window_left / 8) * 8; x < s.window_left + 434; x += 8) {
            if (x < 0 || x >= screens * 256) continue;
            const uint8_t screen = wram[0x7F6 + (y / 192) * screens + x / 256];
            // Each screen has 192 cells, 12 rows of 16 metatiles. Screen number 2, y 40 and x 296
            // give 0x8C8 + 384 + 32 + 2 = 0xA6A.
            const size_t cell = 0x8C8 + size_t(screen) * 192 + ((y % 192) & 0xF0) + (x >> 4 & 0xF);
            if (cell >= wram_size) continue;
            const uint8_t metatile = wram[cell];
            const bool right = (x / 8) & 1, bottom = y & 8;
            // Four tables hold a metatile's 8 x 8 quarters; in the example above both right and
            // bottom are set, which picks 0x1D00.
            const size_t quarter = bottom ? (right ? 0x1D00 : 0x1C00) : (right ? 0x1B00 : 0x1A00);
            const uint8_t tile = wram[quarter + metatile];
            const int palette = wram[0x1E00 + metatile] & 3;
            draw_captured_tile(x - s.window_left, y - s.camera_y, uint16_t(tile * 16 + table), palette, 0,
                               wide_coverage);
        }
    }
}

// Compares the rebuilt background with the console's captured background
// layer, at the console picture's place and at shifts of up to 8 pixels.
void check_background() {
    if (!cyc_render_background(console_background)) return;
    const int origin = s.native_origin;
    for (int line = 8; line <= 175; ++line)
        for (int column = 0; column < NATIVE_W; ++column) {
            const int x = origin + column;
            if (x < 0 || x >= WIDE_W) continue;  // only positions inside the wide picture
            s.background_compared++;
            if (reconstructed[line * WIDE_W + x] != console_background[line * NATIVE_W + column])
                s.background_mismatch++;
        }
    uint64_t best = ~uint64_t(0);
    int best_dx = 0, best_dy = 0;
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
            uint64_t count = 0;
            for (int line = 16; line <= 167; ++line) {
                const uint32_t* row = reconstructed + (line + dy) * WIDE_W;
                const uint32_t* bg = console_background + line * NATIVE_W;
                for (int column = 8; column <= 247; ++column) {
                    const int x = origin + column + dx;
                    if (x < 0 || x >= WIDE_W) continue;
                    count += row[x] != bg[column];
                }
            }
            if (count < best) {
                best = count;
                best_dx = dx;
                best_dy = dy;
            }
        }
    s.background_best_mismatch = best;
    s.background_best_dx = best_dx;
    s.background_best_dy = best_dy;
}

// Lines 176-239 from the console picture, widened by repeating its edge
// columns; everything is clipped to the wide picture.
void draw_status_bar(const uint32_t* console) {
    const int origin = s.native_origin;
    for (int line = STATUS_TOP; line < WIDE_H; ++line) {
        uint32_t* row = reconstructed + line * WIDE_W;
        const uint32_t* src = console + line * NATIVE_W;
        for (int x = 0; x < WIDE_W; ++x) row[x] = BLACK;
        // Repeats console column 8 to the left edge, covering the place of columns 0-7. With
        // origin 85 this fills 0-92, the console covers 93-340 and the last loop fills 341-425.
        if (origin >= -7)
            for (int x = 0; x < origin + 8 && x < WIDE_W; ++x) row[x] = src[8];
        for (int column = 8; column < NATIVE_W; ++column) {
            const int x = origin + column;
            if (x >= 0 && x < WIDE_W) row[x] = src[column];
        }
        if (origin <= 169)
            for (int x = origin + 256 < 0 ? 0 : origin + 256; x < WIDE_W; ++x) row[x] = src[255];
    }
}

}  // namespace

void capture_video_banks() {
    for (int i = 0; i < 8192; ++i) captured_chr[i] = cyc_render_chr(uint16_t(i));
    for (int i = 0; i < 32; ++i) captured_color[i] = cyc_render_color(i);
    capture_valid = true;
}

void draw_captured_tile(int x, int y, uint16_t address, int group, int flags, uint8_t* coverage) {
    for (int r = 0; r < 8; ++r) {
        const int py = y + r;
        if (py < 0 || py >= WIDE_H) continue;
        const int row = (flags & 2) ? 7 - r : r;
        const uint8_t low = captured_chr[(address + row) & 0x1FFF];
        const uint8_t high = captured_chr[(address + 8 + row) & 0x1FFF];
        for (int c = 0; c < 8; ++c) {
            const int px = x + c;
            if (px < 0 || px >= WIDE_W) continue;
            const int bit = (flags & 1) ? c : 7 - c;
            const int p = (high >> bit & 1) << 1 | (low >> bit & 1);
            if (p == 0) continue;
            const int at = py * WIDE_W + px;
            if ((flags & 4) && wide_coverage[at]) continue;
            // Groups 0-3 are the background palettes, 4-7 the sprite ones: group 5 with pixel
            // value 2 reads colour 22.
            reconstructed[at] = captured_color[(group * 4 + p) & 31];
            // Sprites pass null here, so only the background marks pixels.
            if (coverage) coverage[at] = 1;
        }
    }
}

void draw_object_tile(int x, int y, uint8_t tile, uint8_t attribute) {
    const int group = 4 + (attribute & 3);
    // For 8 x 16 sprites bit 0 picks the pattern table and the rest an even tile: 0x25 becomes
    // 0x1000 + 0x240 = 0x1240.
    const uint16_t base = uint16_t((tile & 1) << 12 | (tile & 0xFE) << 4);
    const int flags = (attribute >> 6 & 1) | (attribute >> 5 & 1) << 2;
    // A vertical flip swaps the two halves as well as turning each one over.
    if (attribute & 0x80) {
        draw_captured_tile(x, y, uint16_t(base + 16), group, flags | 2, nullptr);
        draw_captured_tile(x, y + 8, base, group, flags | 2, nullptr);
    } else {
        draw_captured_tile(x, y, base, group, flags, nullptr);
        draw_captured_tile(x, y + 8, uint16_t(base + 16), group, flags, nullptr);
    }
}

int compose(uint32_t* canvas, int width, int height, int, const uint32_t* console, void*) {
    if (width != WIDE_W || height != WIDE_H) return 0;
    if (s.view == 1) {
        for (int y = 0; y < WIDE_H; ++y)
            for (int x = 0; x < WIDE_W; ++x) canvas[y * WIDE_W + x] = console[y * NATIVE_W + x * NATIVE_W / WIDE_W];
        return 1;
    }
    // refresh_scene runs last and recomputes the camera for this picture; a return of 0 leaves the
    // canvas untouched.
    if (s.view != 2 || !capture_valid || !refresh_scene()) {
        s.fallback_frames++;
        return 0;
    }
    size_t wram_size = 0;
    const uint8_t* wram = cyc_cart_ram(&wram_size);
    const bool have_wram = wram && wram_size >= 8192;
    if (have_wram) draw_background(wram, wram_size);
    // Has to come before any sprite is drawn, since the captured layer holds background alone.
    check_background();
    drawn_count = 0;
    if (have_wram) draw_objects(wram);
    draw_console_sprites();
    draw_status_bar(console);
    std::memcpy(canvas, reconstructed, sizeof reconstructed);
    cyc_render_set_native_origin(s.native_origin);
    s.wide_frames++;
    return 1;
}

}  // namespace ferl_game
