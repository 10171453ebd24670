// A 3x5 bitmap font for on-screen notices, drawn straight into 32-bit pixel
// buffers (0xAARRGGBB, row-major, stride = width): the disk toast on headless
// pictures and the text of the in-game menu and the window's toast line.
#pragma once

#include <cstdint>

// The characters that have a glyph, in glyph order: digits, letters, the
// punctuation of the notices and the signs of the keyboard's key names.
inline constexpr int GLYPH_COUNT = 64;
extern const char GLYPH_CHARS[];
// Five row bytes per glyph, top to bottom; bit 2 is the left column, bit 1 the
// middle, bit 0 the right.
extern const uint8_t GLYPHS[GLYPH_COUNT][5];

// The 5 row bytes of a character's glyph; lower case folds to upper case.
// Null for space, the zero character and characters without a glyph.
const uint8_t* cyc_overlay_glyph(char c);

// Draws text with its top-left corner at (x, y), each font pixel a scale x scale
// square in the 24-bit RGB colour (drawn opaque), clipped to the buffer. Every
// character advances 4 x scale, also those without a glyph. Returns the final x.
int cyc_overlay_text(uint32_t* pixels, int width, int height, int x, int y, int scale,
                     uint32_t colour, const char* text);

// Draws the toast box near the top of the picture: the title (when not empty)
// in yellow, then the body's lines, at most 8 lines of at most 95 characters,
// over a darkened band with yellow border rows.
void cyc_overlay_toast(uint32_t* pixels, int width, int height, const char* title,
                       const char* body);
