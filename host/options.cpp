// The runtime's command line. The words are compared one by one with the
// option table; value options take the following word(s), everything else is
// the image path or a game option of the extras record.
#include "host/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "extensions/session.h"
#include "host/fds_bios.h"
#include "host/front_end.h"
#include "host/numbered_path.h"
#include "host/save.h"
#include "host/scripts.h"
#include "machine/console.h"
#include "machine/ring.h"
#include "native/run.h"
#include "platform/file_io.h"
#include "platform/file_out.h"
#include "platform/platform.h"
#include "platform/run_inputs.h"
#include "platform/run_outputs.h"
#include "platform/save_atomic.h"

// Requests collected by add_state_save in command line order. The array moves when it grows, so a
// pointer to an entry must not be kept across a call; only the first s_state_save_count entries
// are valid.
state_save_request* s_state_saves = nullptr;
int32_t s_state_save_count = 0;

// Used as a printf format with a single %s for the program name, so a literal percent sign added
// here must be doubled.
const char HOST_USAGE[] =
    "usage: %s <rom.nes | disk.fds> [--interp-only] [--align N] [--scale N]\n"
    "       [--save-file FILE] (raw battery RAM/EEPROM, loaded and atomically saved)\n"
    "       [--datach-save-file FILE] (shared internal EEPROM)\n"
    "       [--barcode DIGITS --barcode-frame N --barcode-module-cycles N]\n"
    "       headless: [--frames N] [--acccoin] [--hash-out FILE]\n"
    "       [--spam PAGE ROW] [--spam-seed N] [--spam-no-dpad] [--input FILE]\n"
    "       [--trace-frame N --trace-out FILE] [--state-frame N --state-out FILE]\n"
    "       [--miss-log FILE] [--capture-log FILE] [--ram-view-list FILE]\n"
    "       [--screenshot FILE [--shot-every N]] [--wav-out FILE]\n"
    "       [--console nes|famicom|default]\n"
    "       [--frame-log FILE [--frame-log-frames A:B]] [--ring-out FILE [--ring-frames A:B]]\n"
    "       FDS: [--fds-bios FILE] [--fds-boot-disk none|SIDE] [--fds-event F:ACTION]\n"
    "            [--fds-profile mesen|mesen2|hardware] [--fds-crc computed|mesen]\n"
    "            [--fds-crc-check] [--fds-write-protect] [--fds-write-at head|mesen]\n"
    "            [--save-file FILE | --no-save] [--fds-import-ips FILE] [--fds-export-ips FILE]\n"
    "            [--fds-hle auto-swap,fast-load|all|off] [--realtime]\n"
    "       [--save-state F:FILE] [--load-state FILE] [--mods-root DIR]\n"
    "       [--region ntsc|pal] (game default, or NES 2.0 header)\n"
    "       [--extra-scanlines N] MMC1/MMC3 CPU budget enhancement, 0..262 (0: stock)\n"
    "       [--zapper-port N] [--zapper-input FILE] FRAME X Y TRIGGER schedule\n"
    "       window: [--pause-unfocused] [--tcp PORT] [--config FILE]\n"
    "       [--present-out FILE [--present-every N] [--present-size WxH]]\n";
// The length of the text plus its terminating zero; a change to the usage text that alters its
// length must change this number as well.
static_assert(sizeof HOST_USAGE == 1557 + 1);

void host_print_usage(FILE* stream, const char* program) {
    std::fprintf(stream, HOST_USAGE, program ? program : "FerlRuntime");
}

namespace {

// A window option goes to the window when this program has one.
void window_option(const char* name, const char* value) {
    // Without the hook the option is still accepted and simply has no effect.
    if (cyc_host_front.window_option) cyc_host_front.window_option(name, value);
}

// The ids tie a row of OPTIONS to its case in apply; their numeric order carries no meaning.
// Several window options share OPT_WINDOW_VALUE or OPT_WINDOW_FLAG and are told apart by name.
enum option_id : uint8_t {
    OPT_SPAM, OPT_SPAM_SEED, OPT_SPAM_NO_DPAD, OPT_INPUT, OPT_WINDOW_INPUT, OPT_DATACH_SAVE_FILE,
    OPT_BARCODE, OPT_BARCODE_FRAME, OPT_BARCODE_MODULE_CYCLES, OPT_SAVE_FILE, OPT_ALIGN, OPT_RAM_INIT,
    OPT_SCALE, OPT_HEADLESS, OPT_FRAMES, OPT_ZAPPER_PORT, OPT_ZAPPER_INPUT, OPT_REGION,
    OPT_EXTRA_SCANLINES, OPT_ACCCOIN, OPT_HASH_OUT, OPT_TRACE_FRAME, OPT_TRACE_OUT, OPT_SCREENSHOT,
    OPT_SHOT_EVERY, OPT_STATE_FRAME, OPT_STATE_OUT, OPT_WAV_OUT, OPT_CONSOLE, OPT_MEM_FRAME,
    OPT_MEM_OUT, OPT_INTERP_ONLY, OPT_RING_OUT, OPT_FRAME_LOG, OPT_FRAME_LOG_AT, OPT_RING_FRAMES,
    OPT_FRAME_LOG_FRAMES, OPT_FDS_BIOS, OPT_FDS_BOOT_DISK, OPT_FDS_EVENT, OPT_FDS_PROFILE, OPT_FDS_CRC,
    OPT_FDS_CRC_CHECK, OPT_FDS_WRITE_PROTECT, OPT_FDS_WRITE_AT, OPT_FDS_IMPORT_IPS, OPT_FDS_EXPORT_IPS,
    OPT_NO_SAVE, OPT_FDS_HLE, OPT_REALTIME, OPT_PRESENT_OUT, OPT_PRESENT_EVERY, OPT_PRESENT_SIZE,
    OPT_SAVE_STATE, OPT_LOAD_STATE, OPT_MODS_ROOT, OPT_WINDOW_VALUE, OPT_WINDOW_FLAG, OPT_MISS_LOG,
    OPT_CAPTURE_LOG, OPT_RAM_VIEW_LIST,
};

// host_parse_options uses the count in values both to skip the words and to decide which value
// pointers apply receives. A row whose case reads v needs at least 1 here, and one that reads v2
// needs 2, or the case gets a null pointer.
struct option_row {
    const char* name;
    uint8_t values;    // following words taken: 0, 1 or 2
    uint8_t headless;  // makes the run headless
    option_id id;
};

// In the order the words are compared.
constexpr option_row OPTIONS[] = {
    {"--spam", 2, 1, OPT_SPAM},
    {"--spam-seed", 1, 0, OPT_SPAM_SEED},
    {"--spam-no-dpad", 0, 0, OPT_SPAM_NO_DPAD},
    {"--input", 1, 1, OPT_INPUT},
    {"--window-input", 1, 0, OPT_WINDOW_INPUT},
    {"--datach-save-file", 1, 0, OPT_DATACH_SAVE_FILE},
    {"--barcode", 1, 1, OPT_BARCODE},
    {"--barcode-frame", 1, 0, OPT_BARCODE_FRAME},
    {"--barcode-module-cycles", 1, 0, OPT_BARCODE_MODULE_CYCLES},
    {"--save-file", 1, 0, OPT_SAVE_FILE},
    {"--align", 1, 0, OPT_ALIGN},
    {"--ram-init", 1, 0, OPT_RAM_INIT},
    {"--scale", 1, 0, OPT_SCALE},
    {"--headless", 0, 1, OPT_HEADLESS},
    {"--frames", 1, 1, OPT_FRAMES},
    {"--zapper-port", 1, 0, OPT_ZAPPER_PORT},
    {"--zapper-input", 1, 1, OPT_ZAPPER_INPUT},
    {"--region", 1, 0, OPT_REGION},
    {"--extra-scanlines", 1, 0, OPT_EXTRA_SCANLINES},
    {"--acccoin", 0, 1, OPT_ACCCOIN},
    {"--hash-out", 1, 1, OPT_HASH_OUT},
    {"--trace-frame", 1, 1, OPT_TRACE_FRAME},
    {"--trace-out", 1, 1, OPT_TRACE_OUT},
    {"--screenshot", 1, 1, OPT_SCREENSHOT},
    {"--shot-every", 1, 1, OPT_SHOT_EVERY},
    {"--state-frame", 1, 1, OPT_STATE_FRAME},
    {"--state-out", 1, 1, OPT_STATE_OUT},
    {"--wav-out", 1, 1, OPT_WAV_OUT},
    {"--console", 1, 0, OPT_CONSOLE},
    {"--mem-frame", 1, 1, OPT_MEM_FRAME},
    {"--mem-out", 1, 1, OPT_MEM_OUT},
    {"--interp-only", 0, 0, OPT_INTERP_ONLY},
    {"--ring-out", 1, 1, OPT_RING_OUT},
    {"--frame-log", 1, 1, OPT_FRAME_LOG},
    {"--frame-log-at", 1, 0, OPT_FRAME_LOG_AT},
    {"--ring-frames", 1, 0, OPT_RING_FRAMES},
    {"--frame-log-frames", 1, 0, OPT_FRAME_LOG_FRAMES},
    {"--fds-bios", 1, 0, OPT_FDS_BIOS},
    {"--fds-boot-disk", 1, 0, OPT_FDS_BOOT_DISK},
    {"--fds-event", 1, 0, OPT_FDS_EVENT},
    {"--fds-profile", 1, 0, OPT_FDS_PROFILE},
    {"--fds-crc", 1, 0, OPT_FDS_CRC},
    {"--fds-crc-check", 0, 0, OPT_FDS_CRC_CHECK},
    {"--fds-write-protect", 0, 0, OPT_FDS_WRITE_PROTECT},
    {"--fds-write-at", 1, 0, OPT_FDS_WRITE_AT},
    {"--fds-import-ips", 1, 0, OPT_FDS_IMPORT_IPS},
    {"--fds-export-ips", 1, 0, OPT_FDS_EXPORT_IPS},
    {"--no-save", 0, 0, OPT_NO_SAVE},
    {"--fds-hle", 1, 0, OPT_FDS_HLE},
    {"--realtime", 0, 1, OPT_REALTIME},
    {"--present-out", 1, 0, OPT_PRESENT_OUT},
    {"--present-every", 1, 0, OPT_PRESENT_EVERY},
    {"--present-size", 1, 0, OPT_PRESENT_SIZE},
    {"--save-state", 1, 1, OPT_SAVE_STATE},
    {"--load-state", 1, 1, OPT_LOAD_STATE},
    {"--mods-root", 1, 0, OPT_MODS_ROOT},
    {"--virtual-pad", 1, 0, OPT_WINDOW_VALUE},
    {"--exit-after", 1, 0, OPT_WINDOW_VALUE},
    {"--config", 1, 0, OPT_WINDOW_VALUE},
    {"--tcp", 1, 0, OPT_WINDOW_VALUE},
    {"--hidden", 0, 0, OPT_WINDOW_FLAG},
    {"--uncapped", 0, 0, OPT_WINDOW_FLAG},
    {"--pause-unfocused", 0, 0, OPT_WINDOW_FLAG},
    {"--miss-log", 1, 1, OPT_MISS_LOG},
    {"--capture-log", 1, 1, OPT_CAPTURE_LOG},
    {"--ram-view-list", 1, 1, OPT_RAM_VIEW_LIST},
};

// A plain comparison takes any char value, including negative ones, and does not depend on the
// locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and at least one decimal digit at *p; the value saturates
// at the 32-bit range. Advances *p past what was read; false when no digit.
bool read_decimal(const char** p, int64_t* value) {
    const char* s = *p;
    bool negative = false;
    // The sign is stepped over in a local copy, so a lone "-" fails with the caller's pointer
    // unmoved.
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (!is_digit(*s)) return false;
    int64_t v = 0;
    while (is_digit(*s)) {
        // Accumulation stops once the value passes 0xFFFFFFFF, so it never exceeds 42949672959 and
        // cannot overflow 64 bits. The remaining digits are still consumed, and callers must clamp
        // the result to the width they store.
        if (v <= 0xFFFFFFFFll) v = v * 10 + (*s - '0');
        ++s;
    }
    *value = negative ? -v : v;
    *p = s;
    return true;
}

// Out-of-range values become the nearest limit instead of wrapping: 3000000000 gives 2147483647.
int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Signed conversion: leading spaces, then leading decimal digits with an
// optional sign; anything after them is ignored; 0 when there are none.
int32_t to_signed(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // "12abc" gives 12 and "abc" gives 0, so options read this way do not report malformed
    // numbers. Those that must refuse them call read_decimal directly and check what follows.
    int64_t v = 0;
    return read_decimal(&text, &v) ? clamp32(v) : 0;
}

// Unsigned conversion, the same for unsigned values: the magnitude saturates
// at 0xFFFFFFFF and a minus sign negates modulo 2^32.
uint32_t to_unsigned(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    int64_t v = 0;
    if (!read_decimal(&text, &v)) return 0;
    // The clamp comes before the cast, so a huge value gives 0xFFFFFFFF rather than its low 32
    // bits. "-1" also gives 0xFFFFFFFF, through the modulo conversion.
    if (v > 0xFFFFFFFFll) v = 0xFFFFFFFFll;
    if (v < -0xFFFFFFFFll) v = -0xFFFFFFFFll;
    return static_cast<uint32_t>(v);
}

// One of the words of a choice option; the index of the match or -1.
int choose(const char* value, std::initializer_list<const char*> words) {
    // Callers store the index as the setting itself, so the order of the words in each list fixes
    // the stored values. {"mesen", "mesen2", "hardware"} yields 0, 1 and 2; the match is exact and
    // case-sensitive.
    int i = 0;
    for (const char* w : words) {
        if (std::strcmp(value, w) == 0) return i;
        ++i;
    }
    return -1;
}

// Carries out one recognised option. v and v2 are null unless the row takes that many values. Text
// values are stored as pointers and not copied, so the argument strings must outlive the options.
// False means a message has been printed, and the caller then stops parsing; settings made by
// earlier options stay in place.
bool apply(const option_row& row, const char* name, const char* v, const char* v2, host_options* o, FILE* err) {
    int c;
    switch (row.id) {
    case OPT_SPAM: o->spam_page = to_signed(v); o->spam_row = to_signed(v2); return true;
    case OPT_SPAM_SEED: o->spam_seed = to_unsigned(v); return true;
    case OPT_SPAM_NO_DPAD: o->spam_no_dpad = 1; return true;
    case OPT_INPUT:
    // Both options fill the same field, so the later one wins. The name is kept for
    // host_register_inputs, which uses it in messages. Only --input makes the run headless,
    // through its row.
    case OPT_WINDOW_INPUT: o->input = v; o->input_option = row.name; return true;
    case OPT_DATACH_SAVE_FILE: o->datach_save_file = v; return true;
    case OPT_BARCODE: o->barcode = v; return true;
    case OPT_BARCODE_FRAME: o->barcode_frame = to_signed(v); return true;
    case OPT_BARCODE_MODULE_CYCLES: o->barcode_module_cycles = to_unsigned(v); return true;
    case OPT_SAVE_FILE: o->save_file = v; return true;
    case OPT_ALIGN: o->align = to_signed(v); return true;
    case OPT_RAM_INIT:
        // pattern 0, zeros 1, ones ($FF) 2
        if ((c = choose(v, {"pattern", "zeros", "ones"})) < 0) {
            std::fputs("--ram-init: zeros, ones or pattern\n", err);
            return false;
        }
        // This setting is a global and not part of the options record, so host_options_init does
        // not reset it.
        cyc_ram_init = static_cast<uint32_t>(c);
        return true;
    case OPT_SCALE: o->scale = to_signed(v); return true;
    // Nothing is left to store: the row's headless flag has already set o->headless.
    case OPT_HEADLESS: return true;
    // frames_given tells an explicit count from the default of 600, even when the two are equal.
    case OPT_FRAMES: o->frames = to_signed(v); o->frames_given = 1; return true;
    case OPT_ZAPPER_PORT:
        // Exactly one digit is accepted. An empty word fails on its first character, and "10"
        // fails on its second.
        if (v[0] < '0' || v[0] > '2' || v[1] != 0) {
            std::fputs("--zapper-port: 0, 1 or 2\n", err);
            return false;
        }
        o->zapper_port = v[0] - '0';
        return true;
    case OPT_ZAPPER_INPUT: o->zapper_input = v; return true;
    case OPT_REGION:
        if ((c = choose(v, {"ntsc", "pal"})) < 0) {
            std::fputs("--region: ntsc or pal\n", err);
            return false;
        }
        o->region = c;
        return true;
    case OPT_EXTRA_SCANLINES: {
        const char* p = v;
        int64_t n = 0;
        // The whole word must be a number within range, so "12x", "-1" and "300" are refused
        // instead of being cut short or clamped.
        if (!read_decimal(&p, &n) || *p != 0 || n < 0 || n > 262) {
            std::fputs("--extra-scanlines: 0..262\n", err);
            return false;
        }
        o->extra_scanlines = static_cast<int32_t>(n);
        return true;
    }
    case OPT_ACCCOIN: o->acccoin = 1; return true;
    case OPT_HASH_OUT: o->hash_out = v; return true;
    case OPT_TRACE_FRAME: o->trace_frame = to_signed(v); return true;
    case OPT_TRACE_OUT: o->trace_out = v; return true;
    case OPT_SCREENSHOT: o->screenshot = v; return true;
    case OPT_SHOT_EVERY: o->shot_every = to_signed(v); return true;
    case OPT_STATE_FRAME: o->state_frame = to_signed(v); return true;
    case OPT_STATE_OUT: o->state_out = v; return true;
    case OPT_WAV_OUT: o->wav_out = v; return true;
    case OPT_CONSOLE:
        // "default" comes first so that it is 0, the value the record has after host_options_init.
        // console_given records that the option was written at all.
        if ((c = choose(v, {"default", "nes", "famicom"})) < 0) {
            std::fputs("--console: nes, famicom or default\n", err);
            return false;
        }
        o->console = c;
        o->console_given = 1;
        return true;
    case OPT_MEM_FRAME: o->mem_frame = to_signed(v); return true;
    case OPT_MEM_OUT: o->mem_out = v; return true;
    // Another global outside the options record; it also keeps its value when a record is
    // initialised again.
    case OPT_INTERP_ONLY: cyc_run_native = 0; return true;
    case OPT_RING_OUT: o->ring_out = v; return true;
    case OPT_FRAME_LOG: o->frame_log = v; return true;
    case OPT_FRAME_LOG_AT:
        if ((c = choose(v, {"vblank", "mesen"})) < 0) {
            std::fputs("--frame-log-at: vblank or mesen\n", err);
            return false;
        }
        o->frame_log_at = c;
        return true;
    case OPT_RING_FRAMES:
    case OPT_FRAME_LOG_FRAMES: {
        // The two options differ only in which pair of fields receives the range; the message uses
        // the name as written.
        bool ring = row.id == OPT_RING_FRAMES;
        if (!parse_range(v, ring ? &o->ring_first : &o->frame_log_first, ring ? &o->ring_last : &o->frame_log_last)) {
            std::fprintf(err, "%s: expected FIRST:LAST\n", name);
            return false;
        }
        return true;
    }
    case OPT_FDS_BIOS: o->fds_bios = v; return true;
    case OPT_FDS_BOOT_DISK:
        if (std::strcmp(v, "none") == 0) {
            // -1 stands for no disk, which cannot clash with a side because parse_side's negative
            // results are refused below.
            o->fds.boot_side = -1;
            return true;
        }
        if ((c = parse_side(v)) < 0) {
            std::fputs("--fds-boot-disk: none or a side\n", err);
            return false;
        }
        o->fds.boot_side = c;
        return true;
    case OPT_FDS_EVENT:
        // Nothing is stored in the options record here; only the parser's verdict is used.
        if (!parse_disk_event_arg(v)) {
            std::fputs("--fds-event: FRAME:eject, FRAME:insert[=SIDE] or FRAME:select=SIDE\n", err);
            return false;
        }
        return true;
    case OPT_FDS_PROFILE:
        if ((c = choose(v, {"mesen", "mesen2", "hardware"})) < 0) {
            std::fputs("--fds-profile: mesen, mesen2 or hardware\n", err);
            return false;
        }
        o->fds.profile = c;
        return true;
    case OPT_FDS_CRC:
        if ((c = choose(v, {"computed", "mesen"})) < 0) {
            std::fputs("--fds-crc: computed or mesen\n", err);
            return false;
        }
        o->fds.crc_mode = c;
        return true;
    case OPT_FDS_CRC_CHECK: o->fds.crc_check = 1; return true;
    case OPT_FDS_WRITE_PROTECT: o->fds.write_protect = 1; return true;
    case OPT_FDS_WRITE_AT:
        if ((c = choose(v, {"head", "mesen"})) < 0) {
            std::fputs("--fds-write-at: head or mesen\n", err);
            return false;
        }
        o->fds.write_at = c;
        return true;
    case OPT_FDS_IMPORT_IPS: o->fds_import_ips = v; return true;
    case OPT_FDS_EXPORT_IPS: o->fds_export_ips = v; return true;
    case OPT_NO_SAVE: o->no_save = 1; return true;
    case OPT_FDS_HLE: o->fds_hle = v; return true;
    case OPT_REALTIME: o->realtime = 1; return true;
    case OPT_PRESENT_OUT: o->present_out = v; return true;
    case OPT_PRESENT_EVERY: o->present_every = to_signed(v); return true;
    case OPT_PRESENT_SIZE: {
        // "%dx%d": both numbers with leading spaces allowed, trailing text ignored.
        const char* p = v;
        int64_t w = 0, h = 0;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        // p moves on even when the character is not 'x', but it is not read again in that case.
        // "640x480" leaves it at the 4 of 480.
        bool ok = read_decimal(&p, &w) && *p++ == 'x';
        if (ok) {
            while (std::isspace(static_cast<unsigned char>(*p))) ++p;
            ok = read_decimal(&p, &h);
        }
        // The sizes are tested before clamping, so zero and negative values are refused, while a
        // very large one is limited to the 32-bit maximum.
        if (!ok || w <= 0 || h <= 0) {
            std::fputs("--present-size: WxH\n", err);
            return false;
        }
        o->present_w = clamp32(w);
        o->present_h = clamp32(h);
        return true;
    }
    case OPT_SAVE_STATE:
        // The request goes into the file-level array and not into the options record.
        if (!add_state_save(v)) {
            std::fputs("--save-state: FRAME:FILE\n", err);
            return false;
        }
        return true;
    case OPT_LOAD_STATE: o->load_state = v; return true;
    case OPT_MODS_ROOT: o->mods_root = v; return true;
    // The window receives the name too, since one id covers all its value options.
    case OPT_WINDOW_VALUE: window_option(name, v); return true;
    // Flags have no value word, so v is null here and an empty string is passed in its place.
    case OPT_WINDOW_FLAG: window_option(name, ""); return true;
    case OPT_MISS_LOG: o->miss_log = v; return true;
    case OPT_CAPTURE_LOG: o->capture_log = v; return true;
    case OPT_RAM_VIEW_LIST: o->ram_view_list = v; return true;
    }
    return true;
}

}  // namespace

// Reads FIRST:LAST, both inclusive of an optional sign but with no spaces before FIRST. The
// outputs are written before the order is checked: "20:10" returns false yet leaves 20 and 10
// behind, so a caller must not use them after a failure.
bool parse_range(const char* text, int32_t* first, int32_t* last) {
    const char* p = text;
    int64_t a = 0, b = 0;
    if (!read_decimal(&p, &a) || *p++ != ':') return false;
    // LAST must end the text, so "10:20x" is refused.
    if (!read_decimal(&p, &b) || *p != 0) return false;
    *first = clamp32(a);
    *last = clamp32(b);
    // An accepted range is never negative or reversed; "5:5" is valid and names a single frame. A
    // last frame of -1, as set by host_options_init, therefore cannot come from here.
    return *first >= 0 && *last >= *first;
}

// Adds one FRAME:FILE request. Only the first colon separates, so the file name may contain
// others: "60:C:/a.state" is frame 60 and "C:/a.state". The stored path points into text, which
// must stay valid as long as the request.
bool add_state_save(const char* text) {
    const char* p = text;
    int64_t frame = 0;
    // The order matters: p is moved past the colon before the test for an empty file name, and
    // afterwards it points at the name to store.
    if (!read_decimal(&p, &frame) || *p++ != ':' || *p == 0 || frame < 0) return false;
    // The result goes into a separate variable because a failed realloc leaves the old block
    // allocated; the requests made so far then remain usable.
    auto* grown = static_cast<state_save_request*>(
        std::realloc(s_state_saves, (static_cast<size_t>(s_state_save_count) + 1) * sizeof *s_state_saves));
    if (!grown) return false;
    s_state_saves = grown;
    s_state_saves[s_state_save_count++] = {clamp32(frame), p};
    return true;
}

// Must run before host_parse_options, which relies on a null rom and only sets the fields whose
// options appear. Zero is the default for whatever is not set below.
void host_options_init(host_options* o) {
    std::memset(o, 0, sizeof *o);
    o->spam_page = -1;
    o->spam_seed = 1;
    o->barcode_module_cycles = 1000;
    o->frames = 600;
    // -1 means not given, since 0 is already a valid choice for the port, the region (ntsc) and
    // the extra scanlines.
    o->zapper_port = -1;
    o->region = -1;
    o->extra_scanlines = -1;
    // host_outputs_check treats a negative frame as not given and then leaves the matching output
    // file out of its checks.
    o->trace_frame = -1;
    o->state_frame = -1;
    o->mem_frame = -1;
    o->ring_last = -1;
    o->frame_log_last = -1;
    // Has to follow the memset, which would otherwise wipe the disk defaults.
    cyc_fds_default_options(&o->fds);
    o->assist[0] = o->assist[1] = -1;
}

// Offers each word to the option table first, then takes the first word without a dash as the
// image, and hands what remains to the session extras. Returns 0, or 2 after printing one message
// for the first fault. Later options override earlier ones that set the same field.
int host_parse_options(int argc, char** argv, host_options* o, FILE* err) {
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        const option_row* row = nullptr;
        for (const option_row& r : OPTIONS) {
            if (std::strcmp(word, r.name) == 0) {
                row = &r;
                break;
            }
        }
        // A value option written without its value(s) is no option at all.
        if (row && i + row->values < argc) {
            // The following words are taken as they are, even when they look like options:
            // "--frames --headless" uses "--headless" as the count, which reads as 0. With
            // "--frames" as the last word this point is not reached, and the word goes on to the
            // extras.
            const char* v = row->values >= 1 ? argv[i + 1] : nullptr;
            const char* v2 = row->values >= 2 ? argv[i + 2] : nullptr;
            // Skips the values only; the loop steps over the option word. "--spam 1 4" at index 2
            // moves i to 4, and the next word read is at 5.
            i += row->values;
            // The flag is only ever switched on, so one headless option decides for the whole
            // command line, whatever its position.
            if (row->headless) o->headless = 1;
            if (!apply(*row, word, v, v2, o, err)) return 2;
            continue;
        }
        // Only the first bare word becomes the image; a second one is left to the extras, which
        // may refuse it.
        if (word[0] != '-' && !o->rom) {
            o->rom = word;
            continue;
        }
        // A copy goes to the extras so that they can move past the values they consume; i takes it
        // over only once the option is accepted.
        int index = i;
        bool missing = false;
        if (!cyc_session_take_option(argc, argv, &index, &missing)) {
            std::fprintf(err, "unknown argument: %s\n", word);
            return 2;
        }
        // The extras can recognise an option and still find its value absent, which gets a message
        // different from that of an unknown word.
        if (missing) {
            std::fprintf(err, "%s needs a value\n", word);
            return 2;
        }
        i = index;
    }
    return 0;
}

// Records the files the run reads, so that the output checks can refuse to write over one of them.
// For that it has to run before host_outputs_check. Options that were not given are passed on with
// a null path.
void host_register_inputs(const host_options& o, const char* image) {
    // Each with how it was named, for the message of a writer it refuses.
    const struct {
        const char* what;
        const char* path;
        // The roles of the saves and the two logs are the same ones these options carry as outputs
        // in host_outputs_check, since each of these files is listed on both sides.
        file_role role;
    } inputs[] = {
        {"the image", image, FILE_ROLE_NONE},
        {"--load-state", o.load_state, FILE_ROLE_NONE},
        {o.input_option ? o.input_option : "--input", o.input, FILE_ROLE_NONE},
        {"--zapper-input", o.zapper_input, FILE_ROLE_NONE},
        {"--fds-bios", o.fds_bios, FILE_ROLE_NONE},
        {"--fds-import-ips", o.fds_import_ips, FILE_ROLE_NONE},
        {"--save-file", o.save_file, FILE_ROLE_SAVE},
        {"--datach-save-file", o.datach_save_file, FILE_ROLE_DATACH_SAVE},
        {"--miss-log", o.miss_log, FILE_ROLE_MISS_LOG},
        {"--capture-log", o.capture_log, FILE_ROLE_CAPTURE_LOG},
    };
    for (const auto& in : inputs) run_input_add_path(in.path, in.what, in.role);
    // The side file is named by no option of its own; its path is derived from the BIOS path and
    // registered too, so that no output lands on it.
    if (o.fds_bios) {
        char toml[1100];
        cyc_fds_bios_toml_path(o.fds_bios, toml, sizeof toml);
        run_input_add_path(toml, "the disk BIOS's side file", FILE_ROLE_NONE);
    }
}

namespace {

// One output of the run: how the messages name it, its path, the kind of file
// it writes and what it needs of its target (file_out_flags).
struct run_output {
    // The strings are borrowed, not copied. A null path means the output was not asked for and
    // must be filtered out before check is called.
    const char* what;
    const char* path;
    file_role role;
    unsigned flags;
};

// The line its writer would print for a target it refuses: the sentence that
// names an input, else "cannot write PATH: reason" in the words of a plain
// output or of a file written whole.
void print_refusal(const run_output& out, const file_why& why, FILE* err) {
    if (run_input_refusal(why.text))
        std::fprintf(err, "%s\n", why.text);
    else if (out.flags & FILE_OUT_WHOLE)
        std::fprintf(err, "cannot write %s: %s\n", out.path, why.text);
    else
        std::fprintf(err, "%s\n", plat_out_message(out.path, why.error ? why.error : EIO));
}

// Claims the output for its option; false after printing the other writer.
bool claim(const run_output& out, FILE* err) {
    char why[2600];
    if (run_output_claim(out.path, out.what, out.role, why, sizeof why)) return true;
    std::fprintf(err, "%s\n", why);
    return false;
}

// Whether the output can be written as its writer will write it; false with
// the reason in why.
bool writable(const run_output& out, file_why* why) {
    char shown[1300];
    // Builds the output's name for messages, such as "--hash-out run.txt"; an overlong path is cut
    // to fit the buffer.
    std::snprintf(shown, sizeof shown, "%s %s", out.what, out.path);
    return file_output_check(out.path, out.role, out.flags, shown, why);
}

// Checked, then claimed (a target refused for another reason is not claimed,
// so one fault gives one line). False after printing why.
bool check(const run_output& out, FILE* err) {
    file_why why;
    // print_refusal depends on why, which is filled in only when the test fails.
    if (!writable(out, &why)) {
        print_refusal(out, why, err);
        return false;
    }
    return claim(out, err);
}

}  // namespace

// Checks one save file and claims it. A null path means no save and passes. A target that cannot
// be written stops a headless run, but a window run only gets a warning, unless the target is an
// input of the run. False therefore means that the run must not start.
bool host_save_check(const char* what, const char* path, file_role role, bool window, FILE* err) {
    if (!path) return true;
    const run_output save{what, path, role, FILE_OUT_WHOLE};
    file_why why;
    if (writable(save, &why)) return claim(save, err);
    // A save over an input of the run is never written, window or not.
    if (!window || run_input_refusal(why.text)) {
        print_refusal(save, why, err);
        return false;
    }
    // The player may still play: told now, the save is written at exit if it
    // can be by then.
    std::fprintf(err, "cannot write %s: %s (the game runs on; the save is tried again at exit)\n", path, why.text);
    // The notice is optional, because a program without a window leaves the hook null; the line on
    // standard error has been printed either way.
    if (cyc_host_front.window_notice) cyc_host_front.window_notice("CANNOT SAVE", why.text);
    // The path is claimed although it cannot be written now, since the save is tried again at exit
    // and another output must not take the same file in the meantime.
    return claim(save, err);
}

// Only reports the failure; it returns nothing, so the decision to run without a save stays with
// the caller. An error of 0 has a meaning of its own here: the path did not fit, and no system
// call failed.
void host_save_folder_refused(const char* kind, int error, FILE* err) {
    const char* reason = error ? std::strerror(error) : "the path is too long";
    std::fprintf(err, "cannot create %s save path: %s (the game runs on; nothing is saved)\n", kind, reason);
    if (cyc_host_front.window_notice) cyc_host_front.window_notice("CANNOT SAVE", reason);
}

// Checks every output before the run starts. Claims are made in order and the later of two
// clashing outputs is the one refused, so the order of the groups decides which option a message
// is about. A fault does not end the function: it goes on, so that one start shows all the faults,
// and returns false at the end.
bool host_outputs_check(const host_options& o, const char* image, FILE* err) {
    const bool window = !o.headless;
    bool ok = true;
    // The numbered pictures first, on every name they can make (a window's
    // frames have no end): an output named like one of them is then refused
    // naming them, and one of them that is an input of the run is refused now
    // rather than when its frame comes.
    const struct {
        const char* what;
        const char* path;
    } numbered[] = {
        {"--screenshot", o.shot_every > 0 ? o.screenshot : nullptr},
        {"--present-out", o.present_every > 0 ? o.present_out : nullptr},
    };
    for (const auto& pictures : numbered) {
        if (!pictures.path) continue;
        size_t stem = 0;
        const char* extension = nullptr;
        // This is the split numbered_path uses, so the claimed names match the ones written later:
        // "shots/a.png" gives the base "shots/a" and the extension ".png".
        numbered_parts(pictures.path, &stem, &extension);
        char base[1024];
        std::snprintf(base, sizeof base, "%.*s", int(stem), pictures.path);
        char why[2600];
        if (run_output_claim_numbered(base, extension, pictures.what, pictures.path, FILE_ROLE_NONE, why,
                                      sizeof why))
            continue;
        std::fprintf(err, "%s\n", why);
        ok = false;
    }
    // The saves first: a save on the image, or the two saves on one file,
    // have messages of their own once the image is read.
    if (!o.no_save) {
        // Local copies are set to null when a path clashes, which makes host_save_check pass over
        // it; the options themselves are unchanged.
        const char* save = o.save_file;
        const char* datach = o.datach_save_file;
        if (save && image && !save_paths_distinct(save, image)) save = nullptr;
        // The comparison is with o.save_file and not with the local copy, which may just have been
        // set to null because of a clash with the image.
        if (datach && ((image && !save_paths_distinct(datach, image)) || !save_paths_distinct(datach, o.save_file)))
            datach = nullptr;
        if (!host_save_check("--save-file", save, FILE_ROLE_SAVE, window, err)) ok = false;
        if (!host_save_check("--datach-save-file", datach, FILE_ROLE_DATACH_SAVE, window, err)) ok = false;
    }
    // Outputs asked for at a frame are written only when the frame is given.
    const run_output outputs[] = {
        {"--hash-out", o.hash_out, FILE_ROLE_NONE, FILE_OUT_PLAIN},
        {"--trace-out", o.trace_frame >= 0 ? o.trace_out : nullptr, FILE_ROLE_NONE, FILE_OUT_PLAIN},
        {"--screenshot", o.screenshot, FILE_ROLE_NONE, FILE_OUT_PLAIN},
        {"--state-out", o.state_frame >= 0 ? o.state_out : nullptr, FILE_ROLE_NONE, FILE_OUT_PLAIN},
        {"--wav-out", o.wav_out, FILE_ROLE_NONE, FILE_OUT_SEEKS},
        {"--mem-out", o.mem_frame >= 0 ? o.mem_out : nullptr, FILE_ROLE_NONE, FILE_OUT_PLAIN},
        {"--ring-out", o.ring_out, FILE_ROLE_NONE, FILE_OUT_PLAIN},
        {"--frame-log", o.frame_log, FILE_ROLE_NONE, FILE_OUT_PLAIN},
        {"--present-out", o.present_out, FILE_ROLE_NONE, FILE_OUT_PLAIN},
        {"--ram-view-list", o.ram_view_list, FILE_ROLE_NONE, FILE_OUT_PLAIN},
        {"--miss-log", o.miss_log, FILE_ROLE_MISS_LOG, FILE_OUT_WHOLE},
        {"--capture-log", o.capture_log, FILE_ROLE_CAPTURE_LOG, FILE_OUT_WHOLE},
        {"--fds-export-ips", o.fds_export_ips, FILE_ROLE_NONE, FILE_OUT_WHOLE},
        {"CARVALLEX_CYC_RING_DUMP", cyc_ring_exit_dump_path(), FILE_ROLE_NONE, FILE_OUT_PLAIN},
    };
    // Null paths, including those nulled above for want of a frame, are skipped here because check
    // needs a real path.
    for (const run_output& out : outputs)
        if (out.path && !check(out, err)) ok = false;
    // Each request is claimed separately, so two requests for one file meet in the claim and not
    // here.
    for (int32_t i = 0; i < s_state_save_count; ++i)
        if (!check(run_output{"--save-state", s_state_saves[i].path, FILE_ROLE_STATE, FILE_OUT_WHOLE}, err))
            ok = false;
    // Both are filled in anew by each call below; the index rises until the extras report that
    // there are no more file options.
    const char* name = nullptr;
    const char* path = nullptr;
    // An empty value names no file: the extras refuse it themselves.
    for (size_t i = 0; cyc_session_file_option(i, &name, &path); ++i)
        if (*path && !check(run_output{name, path, FILE_ROLE_NONE, FILE_OUT_PLAIN}, err)) ok = false;
    return ok;
}
