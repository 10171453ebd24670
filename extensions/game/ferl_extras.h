// This game's extras: the three views ("original", "stretch", "wide"), the
// scene tracked from game RAM, the two position operands overridden in ROM,
// early spawning of level objects through isolated calls, the widescreen
// compositor and the statistics written as JSON at exit. Everything works
// only on the supported ROM revision; on any other image the wide view falls
// back to the pillarboxed console picture.
#pragma once
#include <cstdint>
#include <cstdio>

#include "extensions/extras.h"

namespace ferl_game {

// The supported ROM revision's code bytes: 8 at PRG $7D9BB, 8 at $7E9BB and
// the byte at $7E9C3. `known` is 0 while the values are not filled in; the
// revision test then always fails.
struct rom_signature {
    uint8_t known;
    uint8_t onpos[8];
    uint8_t spawn[8];
    uint8_t follow;
};
extern const rom_signature supported_rom;

struct extras_state {
    int32_t view;  // 0 original, 1 stretch, 2 wide
    int32_t scene_active;
    int32_t camera_x, camera_y;
    int32_t window_left;
    int32_t native_origin;
    int32_t level_screens;
    int32_t geometry_valid;  // rows of 192-pixel screens in the level map
    uint64_t frames, wide_frames, fallback_frames, spawn_attempts, spawned, rendered_objects;
    uint64_t background_compared, background_mismatch, background_best_mismatch;
    int32_t background_best_dx, background_best_dy;
    uint64_t signature_failures, isolate_failures;
    char stats_path[1024];
};
static_assert(sizeof(extras_state) == 1152);

extern extras_state s;
extern bool capture_valid;  // the line-8 capture ran since power-on

extern const cyc_extras_option OPTIONS[2];
extern const cyc_extras EXTRAS;

// The supported-ROM test on the loaded cartridge (false without PRG).
bool supported_rom_ok();
// Recomputes the scene from RAM and line 8's scroll; true when active.
bool refresh_scene();
// Clears the ROM read overrides and, with an active scene, sets the two
// position operands. Does nothing while no PRG is loaded.
void apply_overrides();

// The record's slots.
const uint32_t* present(void* user, int* width, int* height);
int get_view(void* user);
bool set_view(void* user, int view);
void power_on(void* user);
void frame_begin(void* user);
void frame_end(void* user);
void state_loaded(void* user);
bool option(void* user, const char* name, const char* value);
// Writes the statistics as JSON.
void write_report(FILE* file);
// The exit handler: writes the report to stats_path when one is set.
void report();

// The compositor and its line-8 observer.
int compose(uint32_t* canvas, int width, int height, int origin, const uint32_t* console, void* user);
void capture_video_banks();
void draw_captured_tile(int x, int y, uint16_t address, int group, int flags, uint8_t* coverage);
void draw_object_tile(int x, int y, uint8_t tile, uint8_t attribute);

constexpr int WIDE_W = 426;
constexpr int WIDE_H = 240;
extern uint8_t captured_chr[8192];
extern uint32_t captured_color[32];
extern uint32_t reconstructed[WIDE_W * WIDE_H];
extern uint8_t wide_coverage[WIDE_W * WIDE_H];

}  // namespace ferl_game
