// The in-game menu's picture: a fixed 640 x 480 ARGB picture painted from
// scratch with rectangles and the 3x5 overlay font at scale 2, then laid with
// alpha blending over the renderer's whole output. With the menu closed only
// the toast box is painted; with neither visible nothing is painted or
// uploaded.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "host/overlay_font.h"
#include "window/bindings.h"
#include "window/menu.h"
#include "window/menu_internal.h"

namespace cyc_menu {

namespace {

constexpr uint32_t BACKDROP = 0x70000000u;
constexpr uint32_t PAPER = 0xFFF4D6D3u;
constexpr uint32_t INK = 0x34151Du;
constexpr uint32_t LIGHT = 0xF4D6D3u;
constexpr uint32_t PANEL = 0xFF310B16u;
constexpr uint32_t LINES = 0xFF350D18u;
constexpr uint32_t DOTS = 0xFF703646u;
constexpr int SCALE = 2;
constexpr size_t VALUE_CHARS = 20;

uint32_t* buf;  // the picture being painted

void rect(int x, int y, int w, int h, uint32_t argb) {
    int x1 = x + w, y1 = y + h;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x1 > WIDTH) x1 = WIDTH;
    if (y1 > HEIGHT) y1 = HEIGHT;
    for (int yy = y; yy < y1; yy++)
        for (int xx = x; xx < x1; xx++) buf[(size_t)yy * WIDTH + xx] = argb;
}

void text(int x, int y, uint32_t rgb, const char* s) { cyc_overlay_text(buf, WIDTH, HEIGHT, x, y, SCALE, rgb, s); }

// One page arrow: six growing columns from the tip at x, 2 pixels wide each.
void arrow(int x, int direction, uint32_t colour) {
    uint32_t argb = 0xFF000000u | colour;
    for (int k = 0; k <= 5; k++) rect(x + k * direction, 101 - k, 2, 2 * k + 2, argb);
}

// The page title written upward on the side tab, its first character at the
// bottom, each glyph turned a quarter turn counter-clockwise.
void side_title(const char* title) {
    for (int k = 0; title[k]; k++) {
        const uint8_t* glyph = cyc_overlay_glyph(title[k]);
        if (!glyph) continue;
        for (int r = 0; r < 5; r++)
            for (int c = 0; c < 3; c++)
                if (glyph[r] >> (2 - c) & 1) rect(44 + 2 * r, 300 - 2 * c - 8 * k, 2, 2, 0xFF000000u | INK);
    }
}

void paint_menu() {
    rect(0, 0, WIDTH, HEIGHT, BACKDROP);
    rect(32, 24, 576, 32, PAPER);
    text(46, 35, INK, "FERL RECOMPILED");
    text(500, 35, INK, "V0.2");
    rect(32, 88, 576, 344, PAPER);
    rect(64, 88, 544, 344, PANEL);
    for (int y = 116; y <= 428; y += 4) rect(64, y, 544, 1, LINES);
    const cyc_ui_page& p = pages[page % PAGES];
    side_title(p.title);

    bool header = row < 0;
    rect(64, 88, 544, 28, header ? PAPER : PANEL);
    uint32_t c = header ? INK : LIGHT;
    arrow(82, +1, c);
    arrow(586, -1, c);
    text(336 - 4 * (int)std::strlen(p.title), 97, c, p.title);

    for (uint32_t i = 0; i < p.count; i++) {
        int y = 132 + 23 * (int)i;
        uint32_t colour = LIGHT;
        if ((int32_t)i == row) {
            rect(72, 127 + 23 * (int)i, 528, 21, PAPER);
            colour = INK;
        }
        text(82, y, colour, p.items[i].label);
        char v[48];
        value(p.items[i].action, v, sizeof v);
        if (std::strlen(v) > VALUE_CHARS) v[VALUE_CHARS] = 0;
        if (v[0]) text(588 - 8 * (int)std::strlen(v), y, colour, v);
    }

    for (int d = 0; d < PAGES; d++) rect(308 + 12 * d, 406, 6, 4, (uint32_t)d == page ? PAPER : DOTS);
    text(46, 450, LIGHT, hint());
}

}  // namespace

const char* const names[3] = {"ORIGINAL 4:3", "16:9 ESTICADO", "16:9 AMPLO"};
const char* const HINT_HEADER = "ESQ/DIR: ABAS  BAIXO: OPCOES  ESC: CONTINUAR";
const char* const HINT_ITEM = "ESQ/DIR: AJUSTAR  ENTER: ESCOLHER  ESC: CABECALHO";
const char* const HINT_CAPTURE = "PRESSIONE UMA TECLA. DELETE: LIMPAR. ESC: CANCELAR.";
const char* const HINT_ITEM_MENU_KEY = "ESQ/DIR: AJUSTAR  ENTER: ESCOLHER  ESC: CONTINUAR";

// Escape on an item goes back to the header, unless Escape is the menu key:
// then it closes the menu like on the header.
const char* hint() {
    if (capture >= 0) return HINT_CAPTURE;
    if (row < 0) return HINT_HEADER;
    const bool escape_closes =
        host.settings && host.settings->bindings.shortcut[CYC_SC_MENU].key == SDL_SCANCODE_ESCAPE;
    return escape_closes ? HINT_ITEM_MENU_KEY : HINT_ITEM;
}

void (*key_name)(int32_t scancode, char* out, size_t size) = cyc_key_text;

void value(uint32_t action, char* out, size_t size) {
    out[0] = 0;
    const cyc_settings* s = host.settings;
    if (!s || size == 0) return;
    auto yes_no = [&](int32_t v) { std::snprintf(out, size, "%s", v ? "SIM" : "NAO"); };
    switch (action) {
    case ACT_AUDIO: std::snprintf(out, size, "%s", s->audio_enabled ? "LIGADO" : "DESLIGADO"); break;
    case ACT_VOLUME: std::snprintf(out, size, "%d / 100", s->volume); break;
    case ACT_VIEW_MODE:
        std::snprintf(out, size, "%s", names[s->view_mode >= 0 && s->view_mode <= 2 ? s->view_mode : 0]);
        break;
    case ACT_FULLSCREEN: yes_no(s->fullscreen); break;
    case ACT_WINDOW_SCALE: std::snprintf(out, size, "%dX", s->window_scale); break;
    case ACT_INTEGER_SCALE: yes_no(s->integer_scale); break;
    case ACT_LINEAR_FILTER: yes_no(s->linear_filter); break;
    case ACT_VSYNC: yes_no(s->vsync); break;
    case ACT_DEADZONE: std::snprintf(out, size, "%d / 100", s->bindings.deadzone[0]); break;
    default:
        if (action >= ACT_KEY_FIRST && action <= ACT_KEY_LAST) {
            int button = (int)(action - ACT_KEY_FIRST);
            if (capture == button) std::snprintf(out, size, "%s", "PRESSIONE...");
            else key_name(s->bindings.button[0][button].key, out, size);
        }
        break;
    }
}

bool paint(uint32_t* out, uint64_t now) {
    bool toast_up = now < toast_until;
    if (!opened && !toast_up) return false;
    buf = out;
    std::memset(out, 0, sizeof(uint32_t) * WIDTH * HEIGHT);
    if (opened) paint_menu();
    if (toast_up) {
        rect(32, 4, 576, 16, PAPER);
        text(40, 6, INK, toast);
    }
    buf = nullptr;
    return true;
}

}  // namespace cyc_menu

void cyc_ui_render() {
    using namespace cyc_menu;
    if (!paint(pixels, ticks())) return;
    if (!texture || !renderer) return;
    SDL_UpdateTexture(texture, nullptr, pixels, WIDTH * 4);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
}
