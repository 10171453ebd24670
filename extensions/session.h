// The session layer between the hosts and the game extras record. The record
// is fetched from the provider on first use and kept for the process; every
// forwarding call does nothing when there is no record or the slot is empty,
// so hosts call them unconditionally.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "extensions/extras.h"

// The cached extras record, null when the build has none.
const cyc_extras* cyc_session_extras();

// Offer argv[*index] as a game option of the extras record. True when it is
// one: a row that takes a value consumes the next word too (*index advances
// by one); when no next word exists, or the pair cannot be stored, *missing is
// set. False when the word is no game option.
bool cyc_session_take_option(int argc, char** argv, int* index, bool* missing);
// The game-options block printed after the usage text.
void cyc_session_print_options(FILE* stream);
// The index-th game option taken whose value names a file the game writes
// (CYC_EXTRAS_FILE_OUT), in command-line order: its name and the path; false
// past the last.
bool cyc_session_file_option(size_t index, const char** name, const char** path);

// Once after power-on: validates the hook sites, hands the stored game
// options to the extras, runs their power-on. False after printing why.
bool cyc_session_start();
void cyc_session_frame_begin();
// After each frame has run.
void cyc_session_frame_end();
void cyc_session_state_loaded();

// The two controller bytes of this frame: kept as the logical input of seats
// 1 and 2, then handed to the extras, which may change them in place.
void cyc_session_input(uint8_t* pads);
// All seats at once: the four are cleared, then up to four bytes copied.
void cyc_session_logical_input(const uint8_t* bytes, size_t length);
// Logical controller byte of seat 1..4 (0 for any other seat).
uint8_t nes_input_seat(int seat);
extern uint8_t g_logical_input[4];

void cyc_session_event(const SDL_Event* event, int player);
// The extras' sample rate when they want one, else default_rate.
int cyc_session_audio_rate(int default_rate);
void cyc_session_audio_mix(int16_t* samples, int count);

// Mod entry points. This program has no mod loader: they only say so and
// succeed; the error buffers are never written.
bool cyc_session_mods_init(const char* root, char* error, size_t error_size);
bool cyc_session_mods_start(const char* image_path, char* error, size_t error_size);
void cyc_session_mods_reapply();
void* cyc_session_mods_provider();
bool cyc_session_mods_enabled();

// The host's diagnostics as the session reports to them (frame heartbeats,
// the mods step), installed by the host at start-up; with none installed
// (the default) nothing is reported.
struct cyc_session_diagnostics {
    bool (*active)();
    void (*frame)(uint64_t frame, uint64_t cycles, uint16_t pc);
    void (*sync)();
    void (*note)(const char* text);
};
void cyc_session_set_diagnostics(const cyc_session_diagnostics* diagnostics);

// Test seam: make `record` (null: none) the cached record and forget the
// stored game options. Restore with cyc_session_reset(cyc_host_extras()).
void cyc_session_reset(const cyc_extras* record);
