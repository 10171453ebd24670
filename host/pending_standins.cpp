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

// ---- Console API ----
STANDIN uint32_t cyc_ram_init = 0;
STANDIN void cyc_power_on(unsigned) {}
STANDIN bool cyc_set_region(unsigned region) { return region <= 1; }
STANDIN unsigned cyc_region() { return 0; }
STANDIN bool cyc_cart_region() { return false; }
STANDIN double cyc_cpu_hz() { return 21477272.0 / 12.0; }
STANDIN double cyc_frame_seconds() { return 1.0 / 60.0988; }
STANDIN bool cyc_set_extra_scanlines(unsigned count) { return count == 0; }
STANDIN unsigned cyc_extra_scanlines() { return 0; }
STANDIN bool cyc_extra_scanlines_supported() { return false; }
STANDIN void cyc_set_console(int type) { apu_set_console(type); }
STANDIN int cyc_console() { return apu_console(); }
STANDIN const char* cyc_console_name(int type) { return type == 1 ? "nes" : type == 2 ? "famicom" : "default"; }
STANDIN const char* cyc_hw_name() { return "carvallex"; }
STANDIN bool cyc_is_fds() { return false; }
STANDIN uint8_t* cyc_cpu_ram() { return hw.ram; }
STANDIN uint8_t* cyc_cart_ram(size_t* size) {
    *size = 0;
    return nullptr;
}
STANDIN uint8_t* cyc_chr_ram(size_t* size) {
    *size = 0;
    return nullptr;
}
STANDIN uint8_t* cyc_ppu_ciram(size_t* size) {
    static uint8_t ciram[2048];
    *size = sizeof ciram;
    return ciram;
}
STANDIN uint8_t* cyc_ppu_palette() {
    static uint8_t palette[32];
    return palette;
}
STANDIN uint8_t* cyc_ppu_oam() {
    static uint8_t oam[256];
    return oam;
}
STANDIN const uint16_t* cyc_frame_index() {
    static uint16_t frame[256 * 240];
    return frame;
}
STANDIN const uint32_t* cyc_frame_argb() {
    static uint32_t frame[256 * 240];
    return frame;
}
STANDIN bool cyc_debug_peek(uint16_t, uint8_t*) { return false; }
STANDIN uint32_t cyc_prg_hash() { return 0x811C9DC5u; }
STANDIN void cyc_set_controller(int port, uint8_t buttons) { hw_set_controller(port, buttons); }
STANDIN bool cyc_audio_enable(int rate) {
    apu_audio_enable(rate > 0, rate);
    return rate > 0;
}
STANDIN size_t cyc_nvram_size(unsigned) { return 0; }
STANDIN bool cyc_nvram_export(unsigned, uint8_t* data, size_t size) { return size == 0 && data == nullptr; }
STANDIN bool cyc_nvram_import(unsigned, const uint8_t* data, size_t size) { return size == 0 && data == nullptr; }
STANDIN uint64_t cyc_mem_state_hash() { return 0; }
STANDIN void cyc_mem_state_dump(FILE*) {}
STANDIN uint64_t cyc_hw_state_hash() { return 0; }
STANDIN void cyc_hw_state_dump(FILE*) {}

// ---- Run loop and RAM views ----
STANDIN uint8_t cyc_run_native = 1;
STANDIN uint64_t cyc_run_native_cycles;
STANDIN uint64_t cyc_run_interp_rom_cycles;
STANDIN uint64_t cyc_run_interp_ram_cycles;
STANDIN uint64_t cyc_run_interp_other_cycles;
STANDIN uint64_t cyc_run_interp_prg_ram_cycles;
STANDIN uint32_t* cyc_run_miss;
STANDIN uint32_t* cyc_run_ram_miss;
STANDIN uint8_t (*cyc_run_ram_opcodes)[32];
STANDIN void (*cyc_run_observer)();
STANDIN void cyc_run_power_on() {}
STANDIN void cyc_run_frame() {}
STANDIN void cyc_cpu_state(cyc_cpu_info* out) { *out = cyc_cpu_info{}; }
STANDIN uint64_t cyc_run_miss_slots() { return 0; }
STANDIN void cyc_run_miss_decode(uint32_t index, uint32_t* page, uint16_t* address) {
    *page = index >> 15;
    *address = uint16_t((index & 0x7FFF) | 0x8000);
}
STANDIN uint64_t cyc_ramview_stats[7];
STANDIN uint32_t cyc_ramview_count() { return 0; }
STANDIN void cyc_ramview_capture_start() {}
STANDIN int cyc_ramview_capture_write(const char*, const char*) { return -1; }
STANDIN uint32_t cyc_ramview_list(FILE*) { return 0; }

// ---- Generated module constants: a module that names no program ----
STANDIN extern const char* const cyc_native_program_name = nullptr;
STANDIN extern const char* const cyc_native_display_name = nullptr;
STANDIN extern const uint32_t cyc_native_prg_hash = 0;
STANDIN extern const uint32_t cyc_native_cart_hash = 0;
STANDIN extern const uint8_t cyc_native_console = 0;
STANDIN extern const char* const cyc_native_fds_image_path = nullptr;
STANDIN extern const uint32_t cyc_native_ram_view_count = 0;
STANDIN extern const uint32_t cyc_native_hook_site_count = 0;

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
