/*
 * Stands in for what the option parser calls outside itself and records what it was handed. The
 * window entry and the game-option hook append (option, value) pairs and the disk hook appends
 * accepted words, so a test can compare order and content after a parse. The records and the two
 * globals outlive a parse, so reset() has to run between parses that are checked separately.
 */
#include "tests/seam/options/fakes.h"

#include <cstdio>
#include <cstring>

#include "extensions/session.h"
#include "host/save.h"
#include "host/scripts.h"
#include "machine/console.h"
#include "machine/ring.h"
#include "native/run.h"
#include "host/front_end.h"
#include "platform/file_out.h"
#include "platform/run_outputs.h"
#include "platform/save_atomic.h"

namespace optfake {
std::vector<std::pair<std::string, std::string>> window_options;
std::vector<std::pair<std::string, std::string>> game_options;
std::vector<std::string> disk_events;
void reset() {
    window_options.clear();
    game_options.clear();
    disk_events.clear();
    // Options write these two globals directly, so clearing the vectors alone would let one
    // parse's choice leak into the next.
    cyc_ram_init = 0;
    cyc_run_native = 1;
}
}  // namespace optfake

uint32_t cyc_ram_init;
uint8_t cyc_run_native = 1;

// The window's option entry as main installs it, here recording each option.
host_front_ends cyc_host_front = {
    nullptr,
    [](const char* option, const char* value) { optfake::window_options.push_back({option, value}); },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// True means the word was dealt with here, even when its value is missing; false leaves the index
// and the word to the caller.
bool cyc_session_take_option(int argc, char** argv, int* index, bool* missing) {
    const char* word = argv[*index];
    if (std::strcmp(word, "--game-flag") == 0) {
        optfake::game_options.push_back({word, ""});
        return true;
    }
    if (std::strcmp(word, "--game-opt") != 0) return false;
    // With argc 3 and the option at index 2, 3 >= 3: there is no value to read and the index
    // stays.
    if (*index + 1 >= argc) {
        *missing = true;
        return true;
    }
    // The index ends on the value, not past it, so the caller's own step reaches the next word.
    ++*index;
    optfake::game_options.push_back({word, argv[*index]});
    return true;
}

void cyc_session_print_options(FILE*) {}

int parse_side(const char* text) {
    if (std::strcmp(text, "A") == 0) return 0;
    if (std::strcmp(text, "B") == 0) return 1;
    if (std::strcmp(text, "7") == 0) return 7;
    return -1;
}

// A refused text such as "9:jump" is not recorded.
bool parse_disk_event_arg(const char* text) {
    if (std::strncmp(text, "10:", 3) != 0) return false;
    optfake::disk_events.push_back(text);
    return true;
}

void cyc_fds_bios_toml_path(const char* path, char* out, size_t size) {
    std::snprintf(out, size, "%s.toml", path);
}

// The start-up's output check is tested with the real file layer elsewhere
// (tests/unit/run_outputs_test.cpp); here every output passes.
bool cyc_session_file_option(size_t, const char**, const char**) { return false; }
const char* cyc_ring_exit_dump_path() { return nullptr; }
bool save_paths_distinct(const char* a, const char* b) { return !a || !b || std::strcmp(a, b) != 0; }
bool file_output_check(const char*, file_role, unsigned, const char*, file_why*) { return true; }
bool run_output_claim(const char*, const char*, file_role, char*, size_t) { return true; }
bool run_output_claim_numbered(const char*, const char*, const char*, const char*, file_role, char*, size_t) {
    return true;
}
const char* plat_out_message(const char*, int) { return ""; }
