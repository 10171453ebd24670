// STAND-IN declarations: what the host calls in code that has not landed yet
// (run loop and RAM views, the generated module's
// contract, save
// states and the host chunk, input scripts, video width
// modes, presentation, hook and mod statistics, diagnostics). The names and
// signatures are the owners'; each group moves to its owner's header when the
// owner lands, and its weak do-nothing definition in host/pending_standins.cpp
// is deleted then.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "machine/zapper.h"  // Zapper and barcode reader

#include "machine/ines.h"
#include "machine/loader.h"
#include "machine/ring.h"

// ---- PPU: landed (machine/ppu.h) ----
#include "machine/ppu.h"

#include "native/module.h"
#include "native/ramview.h"
#include "native/run.h"

// ---- Save states and the host's chunk ----
struct cyc_state_host {
    size_t (*save)(uint8_t* buffer, size_t capacity);
    bool (*load)(const uint8_t* data, size_t length, bool apply);
};
void cyc_state_set_host(const cyc_state_host* host);
bool cyc_state_save_file(const char* path, char* error, size_t error_size);
bool cyc_state_load_file(const char* path, char* error, size_t error_size);
extern const cyc_state_host HOST_STATE;
extern int32_t s_loaded_frame;

// ---- Input, Zapper and disk-event scripts ----
struct zapper_step {
    int32_t frame, x, y, trigger;
};
struct disk_event {
    int32_t frame;
    uint8_t kind;  // 'E' eject, 'I' insert, 'S' select, 'A' disk button
    int32_t side;  // -1: none given
};
extern uint8_t window_scripted_input;
extern zapper_step* zapper_steps;
extern int32_t zapper_count, zapper_next;
extern disk_event* disk_events;
extern int32_t disk_event_count, disk_event_next;
bool load_input(const char* path);
bool load_zapper_input(const char* path);
void input_tick(long frame);
void zapper_tick(long frame);
void disk_tick(long frame);

// ---- Video width modes and presentation ----
void cyc_video_window_resized(int width, int height);
int cyc_video_width();
int cyc_video_mode();
struct cyc_render_counts {
    uint64_t composed, pillarboxed, native;
};
void cyc_render_stats(cyc_render_counts* out);
const uint32_t* cyc_render_present(int* width, int* height);

// ---- Hook and mod statistics ----
void cyc_hooks_stats(int site, uint64_t out[3]);
void cyc_mod_stats(uint64_t out[4]);

// ---- Diagnostics ----
void cyc_diagnostics_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void cyc_diagnostics_exit(int code);
