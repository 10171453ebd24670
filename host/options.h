// The runtime's command line: every option, its value, its check and its
// message, parsed into the start-up settings record host_options.
#pragma once
#include <cstdint>
#include <cstdio>

#include "cart/fds_options.h"
#include "platform/run_inputs.h"

struct host_options {
    const char* rom;  // first word not beginning with '-'; null until then
    uint8_t headless;       // a headless option was seen
    uint8_t frames_given;   // --frames
    uint8_t console_given;  // --console

    int32_t spam_page;   // --spam PAGE ROW; -1 off
    int32_t spam_row;
    uint32_t spam_seed;  // xorshift32 seed, default 1
    uint8_t spam_no_dpad;

    const char* input;  // --input / --window-input: the pad script
    const char* input_option;  // the one of the two that named it, for messages
    const char* datach_save_file;
    const char* barcode;
    int32_t barcode_frame;            // default 0
    uint32_t barcode_module_cycles;   // default 1000
    const char* save_file;
    int32_t align;  // default 0, checked against the region at start-up
    int32_t scale;  // window scale, 0: the setting
    int32_t frames;  // headless frame limit, default 600
    int32_t zapper_port;  // -1: not given
    const char* zapper_input;
    int32_t region;           // -1: from the header; 0 NTSC, 1 PAL
    int32_t extra_scanlines;  // -1: not given
    uint8_t acccoin;
    const char* hash_out;
    int32_t trace_frame;  // -1 none
    const char* trace_out;
    const char* screenshot;
    int32_t shot_every;   // 0 none
    int32_t state_frame;  // -1 none
    const char* state_out;
    const char* wav_out;
    int32_t console;  // 0 default, 1 NES, 2 Famicom (valid with console_given)
    int32_t mem_frame;  // -1 none
    const char* mem_out;
    const char* ring_out;
    const char* frame_log;
    int32_t frame_log_at;  // 0 vblank, 1 mesen (scanline 240)
    int32_t ring_first, ring_last;            // default 0, -1 (all)
    int32_t frame_log_first, frame_log_last;  // default 0, -1 (all)
    const char* fds_bios;
    cyc_fds_options fds;  // defaults, changed in place by the --fds-* options
    const char* fds_import_ips;
    const char* fds_export_ips;
    uint8_t no_save;
    const char* fds_hle;
    uint8_t realtime;
    const char* present_out;
    int32_t present_every;  // default 0
    int32_t present_w, present_h;  // --present-size; 0 when not given
    const char* load_state;
    const char* mods_root;
    const char* miss_log;
    const char* capture_log;
    const char* ram_view_list;

    // Filled only by the window's pre-launch step.
    int8_t assist[2];  // disk-assist settings word, -1 -1
    const char* config_bios;
};

// A state save requested with --save-state FRAME:FILE.
struct state_save_request {
    int32_t frame;
    const char* path;  // points into the argument vector
};
// The requests in command-line order; alive until the process ends.
extern state_save_request* s_state_saves;
extern int32_t s_state_save_count;

// Defaults of every field.
void host_options_init(host_options* o);
// Parse argv[1..argc-1] into o (initialised by the caller). Returns 0, or 2
// after printing the option's message on err; no later word is looked at.
int host_parse_options(int argc, char** argv, host_options* o, FILE* err);
// Registers the files the command line says the run will read (the image,
// states, scripts, the BIOS and its side file, patches, saves, merged logs)
// as inputs of the run, before any output is opened (platform/run_inputs.h).
void host_register_inputs(const host_options& o, const char* image);
// Every output the command line names (the headless files and logs, the
// saves, the state saves, --fds-export-ips, --present-out, the extras' file
// options and the ring dump of CARVALLEX_CYC_RING_DUMP), before the first
// frame: each checked as its writer will write it (file_output_check), then
// claimed for its option (run_output_claim), so that a second writer of one
// file is refused with both names. The numbered pictures (--screenshot with
// --shot-every, --present-out with --present-every) are claimed first on
// every name they can make (run_output_claim_numbered), against the inputs
// of the run as well. True when all pass; else false after
// printing each refusal on err ("cannot write PATH: reason", or the sentence
// that names the input or the other output). A save of a window run that
// cannot be written is told to the player (host_save_check) and fails nothing.
// A save on the image, or the two saves on one file, are left to their own
// messages.
bool host_outputs_check(const host_options& o, const char* image, FILE* err);
// A save chosen at start (the window's battery save under saves/, the disk
// save), checked and claimed as above for `what` ("the battery save"). False
// after printing why when another output claimed the file, when it is an
// input of the run, or when it cannot be written in a headless run; in a
// window run that reason is printed with "(the game runs on; the save is
// tried again at exit)" and shown in the window as a toast, and the run goes
// on.
bool host_save_check(const char* what, const char* path, file_role role, bool window, FILE* err);
// A window whose saves folder beside the program cannot be made (a
// read-only install): "cannot create KIND save path: REASON (the game runs
// on; nothing is saved)" on err and the reason in a toast; the run goes on
// without that save.
void host_save_folder_refused(const char* kind, int error, FILE* err);
// FIRST:LAST; both values are stored even when the check fails. True when
// FIRST >= 0 and LAST >= FIRST.
bool parse_range(const char* text, int32_t* first, int32_t* last);
// FRAME:FILE appended to the state-save requests.
bool add_state_save(const char* text);

// The usage text (a printf format taking the program name).
extern const char HOST_USAGE[];
void host_print_usage(FILE* stream, const char* program);
