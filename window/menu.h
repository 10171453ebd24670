// The in-game menu's entry points as the window uses them, and the record
// through which the window lends the menu its settings and callbacks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extensions/extras.h"
#include "window/settings.h"

struct SDL_Window;
struct SDL_Renderer;
struct fds_bios_sources;

// Navigation kinds of cyc_ui_nav.
enum cyc_ui_nav_kind {
    CYC_NAV_TOGGLE = 0,
    CYC_NAV_BACK = 1,
    CYC_NAV_UP = 2,
    CYC_NAV_DOWN = 3,
    CYC_NAV_LEFT = 4,
    CYC_NAV_RIGHT = 5,
    CYC_NAV_ACCEPT = 6,
};

// Every function slot may be null.
struct cyc_ui_host {
    cyc_settings* settings;
    const cyc_extras* extras;
    uint8_t fds;
    uint8_t spare[7];
    void (*apply)();
    void (*save)();
    void (*quit)();
    uint32_t (*frames_done)();
    uint64_t (*now)();
    const char* title;
    bool (*save_slot)();
    bool (*load_slot)();
    void* mods_provider;
    const char* image_path;
    void (*mods_reapply)();
};
static_assert(offsetof(cyc_ui_host, fds) == 16);
static_assert(offsetof(cyc_ui_host, apply) == 24);
static_assert(sizeof(cyc_ui_host) == 112);

// A launcher screen inside the window; 0 goes on with start-up.
int cyc_ui_launcher(cyc_settings* settings, const char* settings_path, const cyc_extras* extras,
                    const char** image_path, uint8_t fds, const fds_bios_sources* sources, void* mods_provider);
bool cyc_ui_init(SDL_Window* window, SDL_Renderer* renderer, const cyc_ui_host* host);
void cyc_ui_shutdown();
bool cyc_ui_menu_open();
void cyc_ui_toggle_menu();
// Sets the toast "title: body" for 3 s; with both null clears it, except a
// toast the menu set itself (a key refusal), which stays until it expires.
void cyc_ui_set_toast(const char* title, const char* body);
// Every SDL event, before the window's own handling; acts only during key
// capture.
void cyc_ui_process_event(const union SDL_Event* event);
// True when the event last given to cyc_ui_process_event was a key press
// taken by key capture: the window then neither navigates nor evaluates
// shortcuts with that key until it is released.
bool cyc_ui_key_taken();
// One navigation step (cyc_ui_nav_kind); repeat for an auto-repeated press.
void cyc_ui_nav(int kind, bool repeat);
// Draws the menu and the toast over the renderer's whole output.
void cyc_ui_render();
