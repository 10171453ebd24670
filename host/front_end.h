// The two front-ends as the host's start-up reaches them. The program's main
// fills this record with the headless run and the window's entry points, so
// the host services below both front-ends name neither of them.
#pragma once
#include <cstdint>

struct host_run;

struct host_front_ends {
    // The headless frame loop with its outputs, summary and saves.
    int (*headless_run)(const host_run* run);
    // The window's entry points, in the order the start-up calls them (see
    // window/sdl_entry.h for what each does).
    void (*window_option)(const char* option, const char* value);
    int (*window_prelaunch)(const char** image_path, const char* cli_bios, uint16_t* assist, const char** bios);
    bool (*window_error_box)(const char* title, const char* text);
    void (*window_present_out)(const char* path, int32_t every);
    void (*window_image_path)(const char* path);
    int (*window_main)(const char* title, int32_t scale);
    // A start-up notice for the player (the line is on standard error
    // already), shown as a toast once the window is open: a save that
    // cannot be written.
    void (*window_notice)(const char* title, const char* body);
};

// The front-ends in use; main sets them before host_main. An entry left null
// is a front-end this program does not have: its options are ignored, its
// error box shows nothing and a run that needs it fails with exit code 2.
extern host_front_ends cyc_host_front;
