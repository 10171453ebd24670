// The window's settings record and its INI-style file, config.ini.
#pragma once
#include <cstdint>
#include <cstdio>

#include "window/bindings.h"

struct cyc_settings {
    int32_t window_scale;     // [Display] WindowScale, 1..8
    int32_t fullscreen;       // [Display] Fullscreen: 0 windowed, 1 desktop, 2 exclusive
    int32_t integer_scale;    // [Display] IntegerScale
    int32_t linear_filter;    // [Display] LinearFilter
    int32_t vsync;            // [Display] VSync
    int32_t audio_enabled;    // [Audio] Enabled
    int32_t volume;           // [Audio] Volume, 0..100
    int32_t skip_launcher;    // [Launcher] SkipLauncher
    char player_name[64];     // [Netplay] PlayerName
    int32_t view_mode;        // [Game] ViewMode, 0..2
    int32_t zapper_mouse;     // [Zapper] Mouse
    int32_t zapper_crosshair; // [Zapper] Crosshair
    uint32_t zapper_seen;     // bit 0: Mouse was read from the file, bit 1: Crosshair was
    int32_t hd_pack_enabled;  // [Display] HdPackEnabled
    char hd_pack_dir[512];    // [Display] HdPackDir
    int8_t fds_hle[2];        // [FDS] AutoSwap, FastLoad: 1 on, 0 off, -1 default
    char fds_bios[512];       // [FDS] Bios
    cyc_bindings bindings;    // [Input], [Keyboard.*], [Gamepad.*]
};

constexpr uint32_t CYC_SEEN_MOUSE = 1u << 0;
constexpr uint32_t CYC_SEEN_CROSSHAIR = 1u << 1;

// Keys of [Game] that belong to the game extras rather than the window.
struct cyc_settings_hook {
    void* user;
    bool (*load)(void* user, const char* key, const char* value);
    void (*save)(void* user, FILE* file);  // appends further [Game] lines
};

// Forwards to the game extras' settings slots (nothing when they have none).
extern const cyc_settings_hook GAME_KEYS;

void cyc_settings_default(cyc_settings* s);
const char* cyc_settings_default_path();
// Reads the settings file over s. False when it was not read: a missing file
// silently, anything else (a folder, a pipe, a file over 1 MiB, one this user
// may not read) with "cannot read settings PATH: reason" on err and *refused
// set (when given): that file is the user's and must not be written over.
bool cyc_settings_load(cyc_settings* s, const char* path, FILE* err, const cyc_settings_hook* hook,
                       bool* refused = nullptr);
bool cyc_settings_save(const cyc_settings* s, const char* path, const cyc_settings_hook* hook, char* why = nullptr,
                       size_t why_size = 0);

bool eq_ci(const char* a, const char* b);
bool parse_int(const char* text, int32_t* out);
