// STAND-IN definitions for host/pending.h and machine/console.h: weak, so the
// owners' own definitions take their place; each entry is deleted when its
// owner lands. Features this build does not have fail with a message instead
// of doing nothing.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "extensions/session.h"
#include "host/pending.h"
#include "host/standins.h"
#include "machine/bus.h"
#include "machine/apu.h"
#include "machine/audio_out.h"
#include "machine/console.h"
#include "machine/zapper.h"

#define STANDIN __attribute__((weak))

namespace {

void not_in_build(char* error, size_t size, const char* what) {
    if (error && size) std::snprintf(error, size, "%s are not supported in this build", what);
}

}  // namespace

// ---- Save states and the host's chunk ----
STANDIN void cyc_state_set_host(const cyc_state_host*) {}
STANDIN bool cyc_state_save_file(const char*, char* error, size_t size) {
    not_in_build(error, size, "save states");
    return false;
}
STANDIN bool cyc_state_load_file(const char*, char* error, size_t size) {
    not_in_build(error, size, "save states");
    return false;
}
STANDIN extern const cyc_state_host HOST_STATE = {nullptr, nullptr};
STANDIN int32_t s_loaded_frame = 0;

// ---- Input, Zapper and disk-event scripts: no scripts ----
STANDIN uint8_t window_scripted_input = 0;
STANDIN zapper_step* zapper_steps = nullptr;
STANDIN int32_t zapper_count = 0;
STANDIN int32_t zapper_next = 0;
STANDIN disk_event* disk_events = nullptr;
STANDIN int32_t disk_event_count = 0;
STANDIN int32_t disk_event_next = 0;
STANDIN bool load_input(const char* path) {
    std::fprintf(stderr, "%s: input scripts are not supported in this build\n", path);
    return false;
}
STANDIN bool load_zapper_input(const char* path) {
    std::fprintf(stderr, "%s: Zapper scripts are not supported in this build\n", path);
    return false;
}
// Without a script every player holds no button; the extras still see the
// bytes before they reach the ports.
STANDIN void input_tick(long) {
    uint8_t held[4] = {};
    cyc_session_logical_input(held, 4);
    uint8_t pads[2] = {held[0], held[1]};
    cyc_session_input(pads);
    cyc_set_controller(0, pads[0]);
    cyc_set_controller(1, pads[1]);
}
STANDIN void zapper_tick(long) {}
STANDIN void disk_tick(long) {}

// ---- Video width modes and presentation: the native picture ----
STANDIN void cyc_video_window_resized(int, int) {}
STANDIN int cyc_video_width() { return 256; }
STANDIN int cyc_video_mode() { return 0; }
STANDIN void cyc_render_stats(cyc_render_counts* out) { *out = cyc_render_counts{}; }
STANDIN const uint32_t* cyc_render_present(int* width, int* height) {
    *width = 256;
    *height = 240;
    return cyc_frame_argb();
}

// ---- Hook and mod statistics ----
STANDIN void cyc_hooks_stats(int, uint64_t out[3]) { out[0] = out[1] = out[2] = 0; }
STANDIN void cyc_mod_stats(uint64_t out[4]) { out[0] = out[1] = out[2] = out[3] = 0; }

// ---- Diagnostics: no session is ever open ----
STANDIN void cyc_diagnostics_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
STANDIN void cyc_diagnostics_exit(int) {}
