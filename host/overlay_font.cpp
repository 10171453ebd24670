/*
 * Draws small text and message boxes straight into a 32-bit ARGB pixel buffer, using a built-in
 * font of 3 by 5 cells. A character is looked up in GLYPH_CHARS, and its position there selects
 * the bitmap in GLYPHS. The text routine turns each set bit into a filled square, and the toast
 * routine darkens a box, frames it and puts its lines through the text routine. Rectangles are
 * clipped to the buffer, so text may start or end outside the picture.
 */
#include "host/overlay_font.h"

#include <cstring>

// The signs after the apostrophe are those of the keyboard's key names, so
// that every key a binding can name draws.
const char GLYPH_CHARS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.:/()=+!?,'#%&*;<>@[\\]^`{|}";

// The position in the string is the index into GLYPHS, so a new sign needs its bitmap at the same
// place in both. The subtraction leaves out the terminator.
static_assert(sizeof(GLYPH_CHARS) - 1 == GLYPH_COUNT, "one glyph per character");

// Five rows from top to bottom, three bits each, with 4 as the left pixel and 1 as the right. The
// digit 1 is {2, 6, 2, 2, 7}: .#. ##. .#. .#. ###
const uint8_t GLYPHS[GLYPH_COUNT][5] = {
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 1, 1, 1},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
    {2, 5, 7, 5, 5},  // A
    {6, 5, 6, 5, 6},  // B
    {3, 4, 4, 4, 3},  // C
    {6, 5, 5, 5, 6},  // D
    {7, 4, 6, 4, 7},  // E
    {7, 4, 6, 4, 4},  // F
    {3, 4, 5, 5, 3},  // G
    {5, 5, 7, 5, 5},  // H
    {7, 2, 2, 2, 7},  // I
    {1, 1, 1, 5, 2},  // J
    {5, 5, 6, 5, 5},  // K
    {4, 4, 4, 4, 7},  // L
    {5, 7, 7, 5, 5},  // M
    {6, 5, 5, 5, 5},  // N
    {2, 5, 5, 5, 2},  // O
    {6, 5, 6, 4, 4},  // P
    {2, 5, 5, 6, 3},  // Q
    {6, 5, 6, 5, 5},  // R
    {3, 4, 2, 1, 6},  // S
    {7, 2, 2, 2, 2},  // T
    {5, 5, 5, 5, 7},  // U
    {5, 5, 5, 5, 2},  // V
    {5, 5, 7, 7, 5},  // W
    {5, 5, 2, 5, 5},  // X
    {5, 5, 2, 2, 2},  // Y
    {7, 1, 2, 4, 7},  // Z
    {0, 0, 7, 0, 0},  // -
    {0, 0, 0, 0, 2},  // .
    {0, 2, 0, 2, 0},  // :
    {1, 1, 2, 4, 4},  // /
    {1, 2, 2, 2, 1},  // (
    {4, 2, 2, 2, 4},  // )
    {0, 7, 0, 7, 0},  // =
    {0, 2, 7, 2, 0},  // +
    {2, 2, 2, 0, 2},  // !
    {7, 1, 3, 0, 2},  // ?
    {0, 0, 0, 2, 4},  // ,
    {2, 2, 0, 0, 0},  // '
    {5, 7, 5, 7, 5},  // #
    {5, 1, 2, 4, 5},  // %
    {2, 5, 2, 5, 3},  // &
    {0, 5, 2, 5, 0},  // *
    {0, 2, 0, 2, 4},  // ;
    {1, 2, 4, 2, 1},  // <
    {4, 2, 1, 2, 4},  // >
    {2, 5, 7, 4, 3},  // @
    {6, 4, 4, 4, 6},  // [
    {4, 4, 2, 1, 1},  // backslash
    {3, 1, 1, 1, 3},  // ]
    {2, 5, 0, 0, 0},  // ^
    {4, 2, 0, 0, 0},  // `
    {3, 2, 6, 2, 3},  // {
    {2, 2, 2, 2, 2},  // |
    {6, 2, 3, 2, 6},  // }
};

namespace {

char fold_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Fills the part of the rectangle [x0, x1) x [y0, y1) that lies in the buffer.
void fill_rect(uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1,
               uint32_t argb) {
    // Clipping comes first, so the loops need no test for each pixel; a rectangle wholly outside
    // ends up with an empty range.
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > width) x1 = width;
    if (y1 > height) y1 = height;
    for (int y = y0; y < y1; ++y) {
        uint32_t* row = pixels + size_t(y) * size_t(width);
        for (int x = x0; x < x1; ++x) row[x] = argb;
    }
}

// The title counts as one of these lines.
constexpr int TOAST_MAX_LINES = 8;
constexpr int TOAST_MAX_CHARS = 95;
// The border has its alpha byte because fill_rect stores the value as it is; the two text colours
// lack it because cyc_overlay_text adds it.
constexpr uint32_t TOAST_BORDER = 0xFFFFD25Au;
constexpr uint32_t TOAST_TITLE = 0xFFD25Au;
constexpr uint32_t TOAST_TEXT = 0xE6E6E6u;

// Darkens a pixel towards a deep blue-grey: each channel keeps 27/255 of itself
// and takes 228/255 of the tint (24, 24, 32).
uint32_t toast_tint(uint32_t p) {
    // The weights add up to 255, so no channel can overflow into its neighbour: red 255 becomes 48
    // and red 0 becomes 21.
    uint32_t r = ((p >> 16 & 0xFF) * 27 + 24 * 228) / 255;
    uint32_t g = ((p >> 8 & 0xFF) * 27 + 24 * 228) / 255;
    uint32_t b = ((p & 0xFF) * 27 + 32 * 228) / 255;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

}  // namespace

const uint8_t* cyc_overlay_glyph(char c) {
    // strchr also finds the terminator, which would give an index one past the last glyph.
    if (c == '\0') return nullptr;
    const char* at = std::strchr(GLYPH_CHARS, fold_upper(c));
    return at != nullptr ? GLYPHS[at - GLYPH_CHARS] : nullptr;
}

// Returns the x after the last character, so a caller can continue the line there. Each character
// advances 4 * scale, three columns and a gap; one without a glyph, such as a space, just leaves
// that width blank. Two characters at scale 2 from x 10 return 26.
int cyc_overlay_text(uint32_t* pixels, int width, int height, int x, int y, int scale,
                     uint32_t colour, const char* text) {
    const uint32_t argb = 0xFF000000u | (colour & 0xFFFFFFu);
    for (const char* c = text; *c != '\0'; ++c) {
        const uint8_t* glyph = cyc_overlay_glyph(*c);
        if (glyph != nullptr) {
            for (int r = 0; r < 5; ++r) {
                for (int k = 0; k < 3; ++k) {
                    // Column 0 is the highest of the three bits, hence the shift by 2 - k.
                    if ((glyph[r] >> (2 - k) & 1) == 0) continue;
                    const int px = x + k * scale, py = y + r * scale;
                    fill_rect(pixels, width, height, px, py, px + scale, py + scale, argb);
                }
            }
        }
        x += 4 * scale;
    }
    return x;
}

// The lines are gathered first because their number and longest length set the box. Line i is
// drawn at y = 10 + 8 * i; two lines give a box from y 6 to 26 with text at 10 and 18. Lines
// beyond the maximum are dropped.
void cyc_overlay_toast(uint32_t* pixels, int width, int height, const char* title,
                       const char* body) {
    const char* line_at[TOAST_MAX_LINES];
    int line_len[TOAST_MAX_LINES];
    int n = 0;
    const bool has_title = title != nullptr && title[0] != '\0';
    if (has_title) {
        line_at[n] = title;
        line_len[n] = int(std::strlen(title));
        ++n;
    }
    // Body lines split at line breaks; a final line break starts no new line.
    for (const char* p = body; p != nullptr && *p != '\0' && n < TOAST_MAX_LINES;) {
        const char* end = std::strchr(p, '\n');
        const size_t len = end != nullptr ? size_t(end - p) : std::strlen(p);
        // Only a pointer and a length are kept, as a body line has no terminator of its own. An
        // empty line between two breaks still takes a row.
        line_at[n] = p;
        line_len[n] = int(len);
        ++n;
        p += len;
        if (*p == '\n') ++p;
    }
    if (n == 0) return;

    int longest = 0;
    for (int i = 0; i < n; ++i)
        if (line_len[i] > longest) longest = line_len[i];
    // Leaves 4 columns on each side of the longest line: 10 characters give 47, which starts at x
    // 104 in a picture 256 wide.
    int w = 4 * longest + 7;
    if (w > width - 4) w = width - 4;
    int x0 = (width - w) / 2;
    if (x0 < 0) x0 = 0;
    const int top = 6, bottom = 8 * n + 10;

    // Background: darken every pixel of the box in place.
    const int bx1 = x0 + w < width ? x0 + w : width;
    const int by1 = bottom + 1 < height ? bottom + 1 : height;
    for (int y = top; y < by1; ++y) {
        uint32_t* row = pixels + size_t(y) * size_t(width);
        // The tint reads the picture beneath, so it must come before the border and text, which
        // would otherwise be darkened too.
        for (int x = x0; x < bx1; ++x) row[x] = toast_tint(row[x]);
    }
    fill_rect(pixels, width, height, x0, top, x0 + w, top + 1, TOAST_BORDER);
    fill_rect(pixels, width, height, x0, bottom, x0 + w, bottom + 1, TOAST_BORDER);

    char text[TOAST_MAX_CHARS + 1];
    for (int i = 0; i < n; ++i) {
        const int len = line_len[i] < TOAST_MAX_CHARS ? line_len[i] : TOAST_MAX_CHARS;
        // Copied so that the line can be terminated for cyc_overlay_text; anything past 95
        // characters is cut.
        std::memcpy(text, line_at[i], size_t(len));
        text[len] = '\0';
        const uint32_t colour = (i == 0 && has_title) ? TOAST_TITLE : TOAST_TEXT;
        cyc_overlay_text(pixels, width, height, x0 + 4, 10 + 8 * i, 1, colour, text);
    }
}
