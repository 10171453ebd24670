// The session layer between the hosts and the game extras record.
// (Stand-in until the session layer lands: only the extras record and its
// accessor, which the window's settings file forwards [Game] keys through;
// the names and slot order are the session layer's.)
#pragma once
#include <cstdint>
#include <cstdio>

struct cyc_extras_option {
    const char* name;
    uint8_t takes_value;
    const char* help;
};

// The game extras record: optional callbacks, each taking `user` first.
struct cyc_extras {
    void* user;
    const uint32_t* (*present)(void* user, int* width, int* height);
    uint64_t reserved_value;
    int (*get_view)(void* user);
    bool (*set_view)(void* user, int mode);
    void* reserved[3];
    bool (*load)(void* user, const char* key, const char* value);
    void (*save)(void* user, FILE* file);
    void (*power_on)(void* user);
    void (*frame_begin)(void* user);
    void (*frame_end)(void* user);
    const cyc_extras_option* options;
    uint64_t option_count;
    bool (*option)(void* user, const char* name, const char* value);
    void (*tcp_hook)(void* user);
    void (*input)(void* user, uint8_t* pads);
    void (*event)(void* user, const void* event, int player);
    uint32_t audio_rate;
    void (*audio_mix)(void* user, int16_t* samples, int count);
    void (*state_loaded)(void* user);
};

// The game extras record of this build, or null.
const cyc_extras* cyc_session_extras();

// Offer argv[*index] as a game option of the extras record. True when it is
// one: a row that takes a value consumes the next word too (*index advances
// by one); when no next word exists, or the pair cannot be stored, *missing is
// set. False when the word is no game option.
bool cyc_session_take_option(int argc, char** argv, int* index, bool* missing);
// The game-options block printed after the usage text.
void cyc_session_print_options(FILE* stream);
