// The window's decisions that need no SDL: title, option values, files beside
// the settings, launcher and control-port choices, scaling, pausing, audio
// gating and volume, presenting and pacing, virtual-pad script lines and the
// menu's key and button navigation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "window/settings.h"

// One step of the virtual-pad script: from `frame` on, these controller
// buttons (bit n = controller button n) and axes are held.
struct cyc_vpad_step {
    int32_t frame;
    uint32_t buttons;
    int16_t axes[CYC_PAD_AXES];
};

// Window title from the host's title text (out: 256 bytes): the text after the
// last '/' or '\'; when there was a folder part, cut at the last '.' unless
// that is the first character.
void window_title(const char* text, char* out);

// Leading decimal digits with an optional sign; 0 when there are none.
int32_t window_parse_int(const char* text);

// The file `name` in the folder of `settings_path` (the text after its last
// '/' or '\' replaced). False when it does not fit.
bool window_sibling_path(const char* settings_path, const char* name, char* out, size_t size);

// The launcher hand-off runs when forced, or when CARVALLEX_NO_LAUNCHER is
// unset, empty or begins with '0' and SkipLauncher is 0.
bool window_launcher_wanted(bool force, const char* no_launcher_env, int32_t skip_launcher);

// Takes Mouse and Crosshair of [Zapper] from the legacy key file when the
// settings file did not have them and the legacy file did.
void window_merge_legacy_keys(cyc_settings* settings, const cyc_settings* legacy);

// The control port: the --tcp value; when 0, CARVALLEX_CYC_TCP; when still 0,
// 4370 when debug.ini can be read. A result above 0 opens the server.
int32_t window_tcp_port(int32_t option_port, const char* env, bool debug_ini_readable);

// Error boxes are off with --hidden and under the dummy and offscreen video drivers.
bool window_boxes_suppressed(bool hidden, const char* video_driver);

// The offscreen and dummy video drivers show nothing: the window uses one only
// when SDL_VIDEODRIVER (`requested`, a driver name or a comma-separated list
// of them) names it, never as SDL's fallback when no display can be opened.
bool window_video_driver_allowed(const char* driver, const char* requested);

// Integer scaling is on when the setting is on and the output holds the
// whole picture in both directions.
bool window_integer_scale(int32_t setting, int out_w, int out_h, int picture_w, int picture_h);

// A picture from the extras is used only with 1..8192 pixels each way.
bool window_picture_valid(const uint32_t* pixels, int width, int height);

// --pause-unfocused without --hidden pauses while the window lacks input focus.
bool window_focus_paused(bool pause_unfocused, bool hidden, bool has_focus);

// Vsync is wanted when the setting is on and the loop is neither fast nor uncapped.
bool window_vsync_wanted(int32_t vsync_setting, bool fast, bool uncapped);

// Queue limit: 100 ms of mono 16-bit samples at the device rate, in bytes.
uint32_t window_audio_limit(int rate);
// Whether a block of produced samples goes to the device queue.
bool window_audio_queue(bool device_open, bool fast, bool paused, int32_t enabled, uint32_t queued_bytes, int rate);
// Volume 0..99 scales each sample by volume / 100, truncating toward zero;
// 100 and above leave the block as it is.
void window_audio_volume(int16_t* samples, int count, int32_t volume);

// Whether this iteration presents (times in performance-counter ticks).
struct window_present_in {
    bool vsync;     // vsync currently on
    bool paused;
    bool fast;
    bool uncapped;
    bool unpaced;   // the disk assist runs a loading frame unpaced
    uint64_t now;
    uint64_t deadline;  // this iteration's pacing deadline
    uint64_t period;
    uint64_t last_present;
};
bool window_should_present(const window_present_in& in);

// Pacing after presenting: the next deadline, and how to wait for it (sleep
// sleep_ms, then spin on the counter until the deadline when spin is set).
struct window_pace {
    uint64_t deadline;
    uint32_t sleep_ms;
    bool spin;
};
window_pace window_pace_next(uint64_t deadline, uint64_t now, uint64_t period, uint64_t frequency, bool no_wait);

// State-slot file: "<dir>/<image base name without extension>.<state|cycstate>"
// ("game" without an image). False when it does not fit 1199 characters.
bool window_state_slot_path(const char* dir, const char* image, bool fds, char* out, size_t size);

// The toast of a quick-state slot save or load on the player's screen, in the
// menu's words: "SALVAR" or "CARREGAR", with "OK" or "FALHOU".
void window_slot_toast(bool load, bool ok, const char** title, const char** body);

// One virtual-pad script line: 1 a step, 0 a line to ignore, -1 an unknown
// controller input (copied into bad).
int window_vpad_line(const char* line, cyc_vpad_step* step, char* bad, size_t bad_size);

// Navigation kind of a key or controller button while the menu is open, or
// -1 when the window leaves it alone. The menu shortcut's own key or button
// never navigates here.
int window_menu_key_nav(int32_t scancode, int32_t menu_key);
int window_menu_button_nav(int button, int32_t menu_pad);

// After the menu closes, both controller bytes read 0 until every button of
// both players is up; clears *hold once they are.
void window_hold_input(bool* hold, uint8_t pads[2]);

// Maps a logical (picture) position to light-gun coordinates: picture x and y
// (-1 both outside the picture) and native x and y (-1 both outside the
// 256 x 240 console picture at `origin`).
void window_zapper_map(float lx, float ly, int width, int height, int origin, int* native_x, int* native_y,
                       int* picture_x, int* picture_y);
