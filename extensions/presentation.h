// Presentation: the picture the hosts show and write out for each frame. At
// the console's own width that is the native 256 x 240 frame; wider (the
// width of the video modes) it is a canvas that an installed compositor fills,
// or the native frame centred between black bars. Composition is cached per
// frame generation and width. Compositors also get read-only queries of the
// last frame's per-line settings and of the PPU's memories, and two drawing
// helpers.
#pragma once
#include <cstdint>

// How many presented frames were composed, pillarboxed or native.
struct cyc_render_counts {
    uint64_t composed, pillarboxed, native;
};
void cyc_render_stats(cyc_render_counts* out);

// A compositor fills the canvas (width x height ARGB pixels, height 240)
// around the native ARGB frame (256 x 240), whose centred origin is x0; it
// returns non-zero when it composed the canvas, zero to have the centred
// native frame used instead.
typedef int (*cyc_render_compositor)(uint32_t* canvas, int width, int height, int x0, const uint32_t* native,
                                     void* user);
// Installs a compositor (null removes it); a new generation.
void cyc_render_set_compositor(cyc_render_compositor fn, void* user);
bool cyc_render_has_compositor();
// Columns kept beside the native picture on a composed canvas (-1: no limit
// on that side); the rest of the canvas is black. A change is a new
// generation.
void cyc_render_set_margins(int left, int right);
// During a compositor call: the native picture of this canvas starts at x.
void cyc_render_set_native_origin(int x);

// The presented picture: width x 240 ARGB pixels owned by the presentation,
// valid until the next present or frame.
const uint32_t* cyc_render_present(int* width, int* height);
// Whether the pixels are a picture the presentation returned (the canvas or
// the native frame), so its native origin is cyc_render_native_origin's.
bool cyc_render_owns(const uint32_t* pixels);
// Left offset of the native picture inside a presented picture of that width.
int cyc_render_native_origin(int width);
// A new frame exists (the next generation of the presented picture).
void cyc_render_frame_done();
uint64_t cyc_render_generation();

// Settings of a visible line of the last frame (lines outside 0..239 answer
// for the nearest), as taken at its first dot.
int cyc_render_line_scroll_x(int line);  // 0..503: background X of the line's first pixel
int cyc_render_line_scroll_y(int line);  // 0..495: background Y, +240 in the lower nametables
int cyc_render_line_bg_table(int line);  // $0000 or $1000
int cyc_render_line_sprite_table(int line);
int cyc_render_line_sprite16(int line);  // 1 with 8x16 sprites
uint8_t cyc_render_line_mask(int line);  // the applied $2001 value

// The PPU's memories.
const uint8_t* cyc_render_oam();
// A CHR byte through the current pattern page map; 0 without CHR or outside it.
uint8_t cyc_render_chr(uint16_t address);
// A console nametable RAM byte under the current mirroring.
uint8_t cyc_render_nametable(uint16_t address);
// Palette RAM entry i (& $1F, with $10/$14/$18/$1C reading $00/$04/$08/$0C).
uint8_t cyc_render_palette(int i);
// ARGB of palette entry i under the emphasis of the frame's last line.
uint32_t cyc_render_color(int i);

// Drawing helpers. Maps are width x height bytes beside the canvas.
enum : int {
    CYC_TILE_FLIP_H = 1,
    CYC_TILE_FLIP_V = 2,
    CYC_TILE_BEHIND = 4,  // hidden where the background-opaque map is set
};
// Draws the 8 x 8 tile at the pattern address with its top-left at (x, y),
// clipped to the canvas: non-zero pixels take colour group x 4 + pixel and
// are marked in the written map.
void cyc_render_tile(uint32_t* canvas, int width, int height, int x, int y, uint16_t pattern, int group, int flags,
                     const uint8_t* bg_opaque, uint8_t* written);
// Sprite filter: index, OAM X and Y, and the canvas position the sprite's
// top-left goes to (in/out); zero vetoes the sprite.
typedef int (*cyc_render_sprite_filter)(int index, int x, int y, int* draw_x, int* draw_y, void* user);
// Draws OAM sprites 63 down to 0 (lower numbers end on top) whose Y is at
// most 238, at canvas (x_offset + X, Y + 1), with the sprite size, pattern
// table, visibility and left-column clipping of the line below the sprite's
// Y, flips and behind-background priority.
void cyc_render_sprites(uint32_t* canvas, int width, int height, int x_offset, const uint8_t* bg_opaque,
                        cyc_render_sprite_filter filter, void* user);
