/*
 * Forwards host events to the callbacks of one cached extras record, testing the record and the
 * slot before each call. Game options found on the command line wait in a growing array until
 * start hands them over, so parsing must be finished before start runs. Start checks the hook
 * sites, delivers the pairs, then powers the extras on; after that the per-frame calls carry
 * input, frame boundaries and audio. The mod entry points load nothing and at most print or report
 * to the diagnostics.
 */
#include "extensions/session.h"

#include <cstdlib>
#include <cstring>

#include "extensions/hooks.h"
#include "extensions/mod_api.h"
#include "extensions/presentation.h"
#include "machine/console.h"
#include "machine/ring.h"

namespace {

// A game option taken from the command line: the name points into the
// options table, the value into the argument vector (null for a flag).
struct option_pair {
    const char* name;
    const char* value;
    bool file_out;  // the value names a file the game writes (CYC_EXTRAS_FILE_OUT)
};

const cyc_extras* s_extras;
const cyc_session_diagnostics* s_diagnostics;
// Separate from the pointer so that a null record also counts as fetched and the provider is not
// asked again.
bool s_extras_read;
option_pair* s_pairs;
size_t s_pair_count;

const cyc_extras* extras() {
    if (!s_extras_read) {
        s_extras = cyc_host_extras();
        s_extras_read = true;
    }
    return s_extras;
}

bool has_options(const cyc_extras* x) { return x && x->options && x->option_count > 0; }

// Appends one pair, growing the array by one element; false when it cannot grow.
bool store_pair(const char* name, const char* value, bool file_out) {
    // The result goes to a temporary because a failed realloc leaves the old block allocated, and
    // s_pairs must keep pointing to it. With s_pairs null, the first call is a plain allocation.
    void* grown = std::realloc(s_pairs, (s_pair_count + 1) * sizeof(option_pair));
    if (!grown) return false;
    s_pairs = static_cast<option_pair*>(grown);
    s_pairs[s_pair_count++] = option_pair{name, value, file_out};
    return true;
}

}  // namespace

uint8_t g_logical_input[4];

const cyc_extras* cyc_session_extras() { return extras(); }

// *missing is only ever set here, so the caller must clear it beforehand and test it as well as
// the result.
bool cyc_session_take_option(int argc, char** argv, int* index, bool* missing) {
    const cyc_extras* x = extras();
    if (!has_options(x) || *index < 0 || *index >= argc || !argv[*index]) return false;
    const char* word = argv[*index];
    for (uint64_t r = 0; r < x->option_count; ++r) {
        const cyc_extras_option& row = x->options[r];
        if (!row.name || std::strcmp(row.name, word) != 0) continue;
        const char* value = nullptr;
        if (row.takes_value) {
            // With argc 3 and the option at index 1, the value is argv[2] and *index becomes 2,
            // leaving the caller's own step to pass it. With argc 2 there is no value, and *index
            // stays at 1.
            if (*index + 1 >= argc) {
                *missing = true;
                return true;
            }
            *index += 1;
            value = argv[*index];
        }
        // Any nonzero takes_value consumes a word, but just CYC_EXTRAS_FILE_OUT marks it as an
        // output file.
        if (!store_pair(row.name, value, row.takes_value == CYC_EXTRAS_FILE_OUT)) *missing = true;
        return true;
    }
    return false;
}

void cyc_session_print_options(FILE* stream) {
    const cyc_extras* x = extras();
    if (!has_options(x)) return;
    std::fputs("       game options:\n", stream);
    for (uint64_t r = 0; r < x->option_count; ++r) {
        const cyc_extras_option& row = x->options[r];
        std::fprintf(stream, "         %s%s  %s\n", row.name ? row.name : "",
                     row.takes_value ? " VALUE" : "", row.help ? row.help : "");
    }
}

bool cyc_session_file_option(size_t index, const char** name, const char** path) {
    for (size_t i = 0; i < s_pair_count; ++i) {
        const option_pair& pair = s_pairs[i];
        if (!pair.file_out || !pair.value) continue;
        // Counts down over output files alone: for a flag, file A, a plain value and file B, index
        // 1 drops to 0 at A and matches at B.
        if (index-- == 0) {
            *name = pair.name;
            *path = pair.value;
            return true;
        }
    }
    return false;
}

bool cyc_session_start() {
    const cyc_extras* x = extras();
    // Checked before the extras receive anything, so this refusal leaves them without options or
    // power-on.
    if (!cyc_hooks_validate()) {
        std::fputs("[cyc hooks] a mod plugin is registered for a hook site this program does not "
                   "declare; fix game.toml [[mod_function_hook]] or the plugin\n",
                   stderr);
        return false;
    }
    // Pairs go out in command-line order, and a repeated option is delivered each time. The first
    // refusal stops the loop, with earlier pairs already delivered. A stored pair also fails when
    // the record has no option callback.
    for (size_t i = 0; i < s_pair_count; ++i) {
        const option_pair& pair = s_pairs[i];
        if (!x || !x->option || !x->option(x->user, pair.name, pair.value)) {
            std::fprintf(stderr, "%s: invalid value%s%s\n", pair.name, pair.value ? " " : "",
                         pair.value ? pair.value : "");
            return false;
        }
    }
    // Runs after the options so that power-on can depend on them.
    if (x && x->power_on) x->power_on(x->user);
    cyc_render_frame_done();
    return true;
}

void cyc_session_frame_begin() {
    const cyc_extras* x = extras();
    if (x && x->frame_begin) x->frame_begin(x->user);
}

// Keeps the pointer, not a copy, so the structure must outlive its use here.
void cyc_session_set_diagnostics(const cyc_session_diagnostics* diagnostics) { s_diagnostics = diagnostics; }

void cyc_session_frame_end() {
    const cyc_extras* x = extras();
    // Registers are read only while diagnostics are active, and before the extras' frame end, so
    // the report shows the machine before that callback can touch it.
    if (s_diagnostics && s_diagnostics->active()) {
        cyc_cpu_regs regs;
        cyc_mod_regs(&regs);
        s_diagnostics->frame(cyc_ring_frame, cyc_cycle_count(), regs.pc);
    }
    cyc_render_frame_done();
    if (x && x->frame_end) x->frame_end(x->user);
    // The run loop already reported the frame's own isolated calls; this
    // closes the ones the extras made in their frame end.
    cyc_mod_frame_end();
}

void cyc_session_state_loaded() {
    const cyc_extras* x = extras();
    if (x && x->state_loaded) x->state_loaded(x->user);
    cyc_render_frame_done();
}

void cyc_session_input(uint8_t* pads) {
    const cyc_extras* x = extras();
    // Copied before the callback, so nes_input_seat keeps reporting the host's bytes even if the
    // extras change pads. Seats 3 and 4 keep their previous values.
    g_logical_input[0] = pads[0];
    g_logical_input[1] = pads[1];
    if (x && x->input) x->input(x->user, pads);
}

void cyc_session_logical_input(const uint8_t* bytes, size_t length) {
    // Clearing first means a short input releases the remaining seats: length 2 leaves seats 3 and
    // 4 at 0, and null bytes clear all four.
    std::memset(g_logical_input, 0, sizeof g_logical_input);
    if (bytes) std::memcpy(g_logical_input, bytes, length < 4 ? length : 4);
}

uint8_t nes_input_seat(int seat) { return seat >= 1 && seat <= 4 ? g_logical_input[seat - 1] : 0; }

void cyc_session_event(const SDL_Event* event, int player) {
    const cyc_extras* x = extras();
    if (x && x->event) x->event(x->user, event, player);
}

int cyc_session_audio_rate(int default_rate) {
    const cyc_extras* x = extras();
    // A rate of 0 in the record means no preference.
    return x && x->audio_rate ? int(x->audio_rate) : default_rate;
}

void cyc_session_audio_mix(int16_t* samples, int count) {
    const cyc_extras* x = extras();
    if (x && x->audio_mix) x->audio_mix(x->user, samples, count);
}

bool cyc_session_mods_init(const char* root, char*, size_t) {
    if (root) std::fprintf(stderr, "[mods] this program is built without mod support; %s is not read\n", root);
    return true;
}

bool cyc_session_mods_start(const char*, char*, size_t) {
    if (s_diagnostics) {
        // Called without asking active() first, so both callbacks must cope with an inactive
        // session.
        s_diagnostics->sync();
        s_diagnostics->note("starting selected mod plugins");
    }
    return true;
}

void cyc_session_mods_reapply() {
    if (s_diagnostics) s_diagnostics->sync();
}

void* cyc_session_mods_provider() { return nullptr; }

bool cyc_session_mods_enabled() { return false; }

// Stored pairs hold names from the old record's table, so they are dropped with it. Marking the
// record as read makes even a null one stick. Diagnostics and logical input are left alone.
void cyc_session_reset(const cyc_extras* record) {
    s_extras = record;
    s_extras_read = true;
    std::free(s_pairs);
    s_pairs = nullptr;
    s_pair_count = 0;
}
