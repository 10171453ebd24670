// This build's in-game menu has no pages and draws nothing: it only opens and
// closes (toggle, back), so the window pauses and resumes around it. There is
// no launcher screen inside the window either: start-up always goes on.
#include <SDL.h>

#include "window/menu.h"

namespace {
bool s_ui_open = false;
}

int cyc_ui_launcher(cyc_settings*, const char*, const cyc_extras*, const char**, uint8_t, const fds_bios_sources*,
                    void*) {
    return 0;
}

bool cyc_ui_init(SDL_Window*, SDL_Renderer*, const cyc_ui_host*) {
    s_ui_open = false;
    return true;
}

void cyc_ui_shutdown() { s_ui_open = false; }
bool cyc_ui_menu_open() { return s_ui_open; }
void cyc_ui_toggle_menu() { s_ui_open = !s_ui_open; }
void cyc_ui_set_toast(const char*, const char*) {}
void cyc_ui_process_event(const SDL_Event*) {}

void cyc_ui_nav(int kind, bool repeat) {
    if (kind == CYC_NAV_TOGGLE && !repeat) s_ui_open = !s_ui_open;
    else if (kind == CYC_NAV_BACK && s_ui_open) s_ui_open = false;
}

void cyc_ui_render() {}
