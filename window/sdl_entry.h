// The window front-end's entry points, called by the host in this order:
// cyc_sdl_option for each window option while the command line is parsed,
// cyc_sdl_prelaunch before the image is read, cyc_sdl_error_box for start-up
// failures of a window run, cyc_sdl_notice for a start-up notice, and after
// power-on cyc_sdl_present_out, cyc_sdl_image_path and cyc_sdl_main.
#pragma once
#include <cstdint>

// A window option and its value ("" for the flag options).
void cyc_sdl_option(const char* option, const char* value);
// Settings, mods step and launcher hand-off before the image is read. The
// image path may be replaced; assist receives the two disk-assist bytes of the
// settings (AutoSwap in the low byte), bios the settings' BIOS path or null.
// Returns 0 to go on, 1 when the launcher was left without a game, 2 on
// failure.
int cyc_sdl_prelaunch(const char** image_path, const char* cli_bios, uint16_t* assist, const char** bios);
// Error message box for a start-up failure; true when a box was shown.
bool cyc_sdl_error_box(const char* title, const char* text);
// Where and how often presented window frames are written.
void cyc_sdl_present_out(const char* path, int32_t every);
// The image path for state slots and the menu.
void cyc_sdl_image_path(const char* path);
// A start-up notice (a save that cannot be written), shown as a toast once
// the window is open; the first one given is kept.
void cyc_sdl_notice(const char* title, const char* body);
// Opens SDL, the window, renderer, menu and audio, runs the frame loop until
// it is asked to stop and releases everything. Returns 0 after a normal stop,
// 1 when SDL or the window cannot be started, 2 for --uncapped without a
// positive --exit-after.
int cyc_sdl_main(const char* title, int32_t scale);

// When set, the launcher hand-off runs once even when the settings or the
// environment skip it; cleared on use.
extern uint8_t cyc_sdl_force_launcher;

// Test seam: the option state back to its values at program start.
void cyc_sdl_reset();
