// The game extras record: the optional callbacks through which game-specific
// code (picture, view modes, settings keys, command-line options, per-frame
// work, input, audio) attaches to the runtime. Every callback takes the
// record's user pointer first; a null slot means the game does not use it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

union SDL_Event;

// One game option of the command line.
struct cyc_extras_option {
    const char* name;    // the full option word, e.g. "--ferl-video"
    uint8_t takes_value; // 1: the next word is its value; CYC_EXTRAS_FILE_OUT: a file the game writes
    const char* help;    // one line for the usage text, may be null
};
// The takes_value of an option whose value names a file the game writes (a
// report at exit): the start-up checks and claims it with the runtime's own
// outputs before the first frame.
constexpr uint8_t CYC_EXTRAS_FILE_OUT = 2;

struct cyc_extras {
    void* user;
    // A width x height ARGB picture, or null to use the native presentation.
    const uint32_t* (*present)(void* user, int* width, int* height);
    uint64_t reserved_value;
    int (*get_view)(void* user);
    bool (*set_view)(void* user, int mode);
    void* reserved[3];
    // A [Game] settings key the window does not own; false: not taken.
    bool (*load)(void* user, const char* key, const char* value);
    // Append the extras' own [Game] keys to the open settings file.
    void (*save)(void* user, FILE* file);
    void (*power_on)(void* user);
    void (*frame_begin)(void* user);
    void (*frame_end)(void* user);
    const cyc_extras_option* options;
    uint64_t option_count;
    // A game option from the command line (value null for a flag);
    // false: the value is invalid.
    bool (*option)(void* user, const char* name, const char* value);
    // Called once after the window registered its TCP commands.
    void (*tcp_hook)(void* user);
    // May change the two controller bytes before they reach the ports.
    void (*input)(void* user, uint8_t* pads);
    // A window event; player index or -1.
    void (*event)(void* user, const SDL_Event* event, int player);
    uint32_t audio_rate; // wanted sample rate, 0 = the host's default
    // May mix into a block of mono samples before it is written or queued.
    void (*audio_mix)(void* user, int16_t* samples, int count);
    void (*state_loaded)(void* user);
};
static_assert(offsetof(cyc_extras, present) == 8);
static_assert(offsetof(cyc_extras, reserved_value) == 16);
static_assert(offsetof(cyc_extras, set_view) == 32);
static_assert(offsetof(cyc_extras, load) == 64);
static_assert(offsetof(cyc_extras, power_on) == 80);
static_assert(offsetof(cyc_extras, options) == 104);
static_assert(offsetof(cyc_extras, option) == 120);
static_assert(offsetof(cyc_extras, input) == 136);
static_assert(offsetof(cyc_extras, audio_rate) == 152);
static_assert(offsetof(cyc_extras, audio_mix) == 160);
static_assert(sizeof(cyc_extras) == 176);

// The provider: this build's extras record, or null when it has none.
const cyc_extras* cyc_host_extras();
