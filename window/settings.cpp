// config.ini: the window's settings, read line by line into cyc_settings and
// written back whole by atomic replacement (platform/save_atomic.h): the old
// file is replaced only once the new one is complete and on the disk.
#include "window/settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "extensions/session.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/save_atomic.h"

// ---------------------------------------------------------------------------
// Small text helpers

bool eq_ci(const char* a, const char* b) {
    // Walks both strings in step and ends at the first difference or at a shared terminator, so a
    // prefix is not a match: "on" against "one" fails when 0 meets 'e'. The casts matter because
    // tolower is undefined for negative char values.
    for (;; a++, b++) {
        int ca = std::tolower((unsigned char)*a);
        int cb = std::tolower((unsigned char)*b);
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

// Accepts one decimal int32 with optional blanks around it and nothing else; *out is written only
// on success, so a caller's old value survives bad text. " 42 " gives 42, while "", "+", "4x" and
// "0x10" are refused.
bool parse_int(const char* text, int32_t* out) {
    const char* p = text;
    while (std::isspace((unsigned char)*p)) p++;
    const char* digits = p;
    // Looks past the sign only to require a digit right after it. strtol would return 0 for text
    // without digits, which could not be told from a real zero.
    if (*digits == '+' || *digits == '-') digits++;
    if (!std::isdigit((unsigned char)*digits)) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // Both tests are needed because long differs between platforms: where it is 32 bits wide only
    // ERANGE shows an overflow, and where it is 64 bits wide 3000000000 converts without an error
    // and the range test refuses it.
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    while (std::isspace((unsigned char)*end)) end++;
    if (*end) return false;
    *out = (int32_t)v;
    return true;
}

// Case matters here, unlike in eq_ci: "[display]" is recognised, but "[keyboard.Player1]" is not.
static bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Cuts src to size - 1 bytes and always terminates dst. size must be at least 1, or size - 1 would
// wrap around; the callers pass the sizeof of an array field.
static void copy_text(char* dst, size_t size, const char* src) {
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Trims in place and returns a pointer into the same buffer, so the result lives only as long as
// the buffer. For lines from fgets this also removes the line ending, CR included.
static char* trim(char* s) {
    while (std::isspace((unsigned char)*s)) s++;
    size_t n = std::strlen(s);
    while (n > 0 && std::isspace((unsigned char)s[n - 1])) n--;
    s[n] = 0;
    return s;
}

static int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---------------------------------------------------------------------------
// Defaults and the default path

void cyc_settings_default(cyc_settings* s) {
    // Clears the text fields to empty strings as well, so the assignments below need only cover
    // the numbers and the bindings.
    std::memset(s, 0, sizeof *s);
    s->window_scale = 3;
    s->fullscreen = 0;
    s->integer_scale = 1;
    s->linear_filter = 0;
    s->vsync = 0;
    s->audio_enabled = 1;
    s->volume = 100;
    s->skip_launcher = 0;
    s->view_mode = 0;
    s->zapper_mouse = 1;
    s->zapper_crosshair = 1;
    s->zapper_seen = 0;
    s->hd_pack_enabled = 1;
    // -1 leaves the choice to the default; the 0 left by memset would mean an explicit "off".
    s->fds_hle[0] = -1;
    s->fds_hle[1] = -1;
    cyc_bindings_default(&s->bindings);
}

// Builds the path beside the executable, or in the current directory when the module path is not
// available or holds no separator. The result sits in a static buffer that each call rewrites, so
// callers must not free it.
const char* cyc_settings_default_path() {
    static char path[1024];
    char exe[900];
    const char* dir = ".";
    if (plat_module_path(exe, sizeof exe)) {
        char* slash = std::strrchr(exe, '/');
        char* back = std::strrchr(exe, '\\');
        // Takes whichever separator comes last, since a path may mix both: "C:\games/app.exe" is
        // cut at the '/', leaving "C:\games".
        char* cut = back > slash ? back : slash;
        if (cut) {
            *cut = 0;
            dir = exe;
        }
    }
    std::snprintf(path, sizeof path, "%s/config.ini", dir);
    return path;
}

// ---------------------------------------------------------------------------
// Reading

enum section_kind {
    SEC_NONE,  // before the first section line, or an unknown section
    SEC_DISPLAY,
    SEC_ZAPPER,
    SEC_AUDIO,
    SEC_INPUT,
    SEC_LAUNCHER,
    SEC_NETPLAY,
    SEC_FDS,
    SEC_GAME,
    SEC_KEYS_PLAYER,
    SEC_PADS_PLAYER,
    SEC_KEYS_SHORTCUTS,
    SEC_PADS_SHORTCUTS,
};

struct section {
    section_kind kind;
    int player;  // 0 or 1 for the player sections
};

// Takes the text between '[' and the first ']', or the rest of the line when there is no ']'.
// Blanks inside the brackets are kept, so "[ Audio ]" is an unknown section. line must start with
// '['.
static section parse_section(const char* line) {
    char name[1024];
    const char* start = line + 1;
    const char* close = std::strchr(start, ']');
    size_t n = close ? (size_t)(close - start) : std::strlen(start);
    if (n >= sizeof name) n = sizeof name - 1;
    std::memcpy(name, start, n);
    name[n] = 0;

    static const struct {
        const char* name;
        section_kind kind;
    } NAMED[] = {{"Display", SEC_DISPLAY}, {"Zapper", SEC_ZAPPER},   {"Audio", SEC_AUDIO}, {"Input", SEC_INPUT},
                 {"Launcher", SEC_LAUNCHER}, {"Netplay", SEC_NETPLAY}, {"FDS", SEC_FDS},     {"Game", SEC_GAME}};
    for (const auto& s : NAMED)
        if (eq_ci(name, s.name)) return {s.kind, 0};

    bool keys = starts_with(name, "Keyboard.");
    bool pads = starts_with(name, "Gamepad.");
    if (keys || pads) {
        const char* rest = std::strchr(name, '.') + 1;
        if (eq_ci(rest, "Shortcuts")) return {keys ? SEC_KEYS_SHORTCUTS : SEC_PADS_SHORTCUTS, 0};
        // The checks run left to right and stop at the first failure, so rest[6] and rest[7] are
        // never read past the terminator. Requiring the end at rest[7] refuses "Player12";
        // "Player2" gives index 1.
        if (starts_with(rest, "Player") && (rest[6] == '1' || rest[6] == '2') && rest[7] == 0)
            return {keys ? SEC_KEYS_PLAYER : SEC_PADS_PLAYER, rest[6] - '1'};
    }
    return {SEC_NONE, 0};
}

// A [Zapper] value: true/on, false/off, or a decimal number (non-zero is on).
static bool parse_truth(const char* v, int32_t* out) {
    if (eq_ci(v, "true") || eq_ci(v, "on")) {
        *out = 1;
        return true;
    }
    if (eq_ci(v, "false") || eq_ci(v, "off")) {
        *out = 0;
        return true;
    }
    int32_t n;
    if (!parse_int(v, &n)) return false;
    *out = n != 0;
    return true;
}

// An [FDS] assist word: on/1, off/0, default or empty.
static bool parse_assist(const char* v, int8_t* out) {
    // Numbers are compared as text, so only exactly "1" and "0" count; "2" or "01" is refused and
    // leaves *out as it was.
    if (eq_ci(v, "on") || std::strcmp(v, "1") == 0) *out = 1;
    else if (eq_ci(v, "off") || std::strcmp(v, "0") == 0) *out = 0;
    else if (!*v || eq_ci(v, "default")) *out = -1;
    else return false;
    return true;
}

// The integer keys: field, range, and whether any non-zero value reads as 1.
struct int_key {
    const char* key;
    size_t offset;
    int32_t lo, hi;
    bool flag;
};

static const int_key DISPLAY_INTS[] = {
    {"WindowScale", offsetof(cyc_settings, window_scale), 1, 8, false},
    {"Fullscreen", offsetof(cyc_settings, fullscreen), 0, 2, false},
    {"IntegerScale", offsetof(cyc_settings, integer_scale), 0, 1, true},
    {"LinearFilter", offsetof(cyc_settings, linear_filter), 0, 1, true},
    {"VSync", offsetof(cyc_settings, vsync), 0, 1, true},
    {"HdPackEnabled", offsetof(cyc_settings, hd_pack_enabled), 0, 1, true},
};
static const int_key AUDIO_INTS[] = {
    {"Enabled", offsetof(cyc_settings, audio_enabled), 0, 1, true},
    {"Volume", offsetof(cyc_settings, volume), 0, 100, false},
};
static const int_key LAUNCHER_INTS[] = {{"SkipLauncher", offsetof(cyc_settings, skip_launcher), 0, 1, true}};
static const int_key GAME_INTS[] = {{"ViewMode", offsetof(cyc_settings, view_mode), 0, 2, false}};

// Flags skip the range, because clamping would turn -1 into 0 while any non-zero value has to read
// as on. Other values are pulled to the nearest end: WindowScale = 20 becomes 8.
static int32_t reduce(int32_t v, int32_t lo, int32_t hi, bool flag) { return flag ? (v != 0) : clamp(v, lo, hi); }

// KEY_BAD makes the loader print a message; KEY_UNKNOWN passes silently. KEY_UNKNOWN also lets
// set_key go on to try keys that are not in an integer table.
enum key_result { KEY_UNKNOWN, KEY_SET, KEY_BAD };

template <size_t N>
static key_result set_int_key(cyc_settings* s, const int_key (&table)[N], const char* key, const char* value) {
    for (const auto& k : table) {
        if (!eq_ci(key, k.key)) continue;
        int32_t v;
        // A number that does not parse leaves the field untouched, whereas one that is merely out
        // of range is clamped and counts as set.
        if (!parse_int(value, &v)) return KEY_BAD;
        *(int32_t*)((char*)s + k.offset) = reduce(v, k.lo, k.hi, k.flag);
        return KEY_SET;
    }
    return KEY_UNKNOWN;
}

static key_result set_input_key(cyc_settings* s, const char* key, const char* value) {
    // The prefix match guarantees that key[6] exists, if only as the terminator. A bare "Player1"
    // passes this test, gets an empty remainder and ends as KEY_UNKNOWN below.
    if (!starts_with(key, "Player") || (key[6] != '1' && key[6] != '2')) return KEY_UNKNOWN;
    int p = key[6] - '1';
    const char* what = key + 7;
    cyc_bindings& b = s->bindings;
    int32_t v;
    if (eq_ci(what, "Source")) {
        if (!parse_int(value, &v)) return KEY_BAD;
        b.source[p] = clamp(v, 0, 2);
    } else if (eq_ci(what, "Deadzone")) {
        if (!parse_int(value, &v)) return KEY_BAD;
        b.deadzone[p] = clamp(v, 0, 100);
    } else if (eq_ci(what, "Device")) {
        copy_text(b.device[p], sizeof b.device[p], value);
    } else {
        return KEY_UNKNOWN;
    }
    return KEY_SET;
}

// Finds the binding by the key's name, then parses the value as a key or pad name according to the
// section. One cyc_binding holds both codes, so the Keyboard and Gamepad sections each fill their
// own half and leave the other alone.
static key_result set_binding_key(cyc_settings* s, section sec, const char* key, const char* value) {
    cyc_binding* bind = nullptr;
    if (sec.kind == SEC_KEYS_PLAYER || sec.kind == SEC_PADS_PLAYER) {
        for (int i = 0; i < CYC_BUTTONS; i++)
            if (eq_ci(key, cyc_button_key(i))) bind = &s->bindings.button[sec.player][i];
    } else {
        for (int i = 0; i < CYC_SHORTCUTS; i++)
            if (eq_ci(key, cyc_shortcut_key(i))) bind = &s->bindings.shortcut[i];
    }
    if (!bind) return KEY_UNKNOWN;
    bool keyboard = sec.kind == SEC_KEYS_PLAYER || sec.kind == SEC_KEYS_SHORTCUTS;
    int32_t code;
    // The code goes through a local variable, so a name that does not parse cannot disturb the
    // existing binding.
    if (!(keyboard ? cyc_key_parse(value, &code) : cyc_pad_parse(value, &code))) return KEY_BAD;
    (keyboard ? bind->key : bind->pad) = code;
    return KEY_SET;
}

static key_result set_key(cyc_settings* s, section sec, const char* key, const char* value,
                          const cyc_settings_hook* hook) {
    switch (sec.kind) {
    case SEC_NONE:
        return KEY_UNKNOWN;
    case SEC_DISPLAY: {
        key_result r = set_int_key(s, DISPLAY_INTS, key, value);
        // Only an unknown key reaches this comparison; KEY_BAD from the table is passed on
        // unchanged so that it is still reported.
        if (r == KEY_UNKNOWN && eq_ci(key, "HdPackDir")) {
            copy_text(s->hd_pack_dir, sizeof s->hd_pack_dir, value);
            r = KEY_SET;
        }
        return r;
    }
    case SEC_AUDIO:
        return set_int_key(s, AUDIO_INTS, key, value);
    case SEC_LAUNCHER:
        return set_int_key(s, LAUNCHER_INTS, key, value);
    case SEC_NETPLAY:
        if (!eq_ci(key, "PlayerName")) return KEY_UNKNOWN;
        copy_text(s->player_name, sizeof s->player_name, value);
        return KEY_SET;
    case SEC_INPUT:
        return set_input_key(s, key, value);
    case SEC_ZAPPER: {
        // The value is judged first; an unknown key here is reported too.
        int32_t v;
        if (!parse_truth(value, &v)) return KEY_BAD;
        if (eq_ci(key, "Mouse")) {
            s->zapper_mouse = v;
            // Records that the file itself gave this value, which a value equal to the default
            // could not show. Bits are only added here; cyc_settings_default clears them.
            s->zapper_seen |= CYC_SEEN_MOUSE;
        } else if (eq_ci(key, "Crosshair")) {
            s->zapper_crosshair = v;
            s->zapper_seen |= CYC_SEEN_CROSSHAIR;
        } else {
            return KEY_BAD;
        }
        return KEY_SET;
    }
    case SEC_FDS: {
        int axis = eq_ci(key, "AutoSwap") ? 0 : eq_ci(key, "FastLoad") ? 1 : -1;
        if (axis >= 0) return parse_assist(value, &s->fds_hle[axis]) ? KEY_SET : KEY_BAD;
        if (!eq_ci(key, "Bios")) return KEY_UNKNOWN;
        copy_text(s->fds_bios, sizeof s->fds_bios, value);
        return KEY_SET;
    }
    case SEC_GAME: {
        key_result r = set_int_key(s, GAME_INTS, key, value);
        // Keys the window does not know go to the hook. Its answer is not used, so a [Game] key is
        // reported only when one of the window's own integers fails to parse.
        if (r == KEY_UNKNOWN && hook && hook->load) hook->load(hook->user, key, value);
        return r == KEY_BAD ? KEY_BAD : KEY_SET;
    }
    case SEC_KEYS_PLAYER:
    case SEC_PADS_PLAYER:
    case SEC_KEYS_SHORTCUTS:
    case SEC_PADS_SHORTCUTS:
        return set_binding_key(s, sec, key, value);
    }
    return KEY_UNKNOWN;
}

// The largest settings file read: a few hundred lines are written; a file
// far past that is not a settings file.
constexpr uint64_t SETTINGS_MAX_BYTES = 1u << 20;

// Changes only the fields the file names, so s must already hold usable values, normally from
// cyc_settings_default. When the file cannot be opened, s is left as it was. A key that appears
// twice takes its last valid value.
bool cyc_settings_load(cyc_settings* s, const char* path, FILE* err, const cyc_settings_hook* hook, bool* refused) {
    if (refused) *refused = false;
    file_why why;
    FILE* f = file_open_read(path, SETTINGS_MAX_BYTES, nullptr, &why, "the settings file", FILE_ROLE_SETTINGS);
    if (!f) {
        if (!why.missing && err) std::fprintf(err, "cannot read settings %s: %s\n", path, why.text);
        if (refused) *refused = !why.missing;
        return false;
    }
    char buf[1024];
    int line_no = 0;
    section sec = {SEC_NONE, 0};
    while (std::fgets(buf, sizeof buf, f)) {
        line_no++;
        char* line = trim(buf);
        // Comments are recognised only at the start of a line; a '#' or ';' after a value is part
        // of that value.
        if (!*line || *line == '#' || *line == ';') continue;
        if (*line == '[') {
            // An unknown header gives SEC_NONE, so the keys under it are ignored instead of
            // landing in the section before it.
            sec = parse_section(line);
            continue;
        }
        // Splits at the first '=', so a path may contain more of them: "HdPackDir = a=b" gives the
        // value "a=b".
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        char* key = trim(line);
        char* value = trim(eq + 1);
        // Unknown keys are skipped without a message. They are also gone after the next save,
        // which writes only the known fields and what the hook adds.
        if (set_key(s, sec, key, value, hook) == KEY_BAD && err)
            std::fprintf(err, "%s:%d: cannot read %s = %s (kept the default)\n", path, line_no, key, value);
    }
    std::fclose(f);
    return true;
}

// ---------------------------------------------------------------------------
// Writing

static const char* assist_word(int8_t v) { return v > 0 ? "on" : v == 0 ? "off" : "default"; }

// Must stay in step with the readers above: each section and key name here has to be one that
// parse_section and set_key accept, or the setting would be lost on the next load.
static void write_contents(const cyc_settings* s, FILE* f, const cyc_settings_hook* hook) {
    const cyc_bindings& b = s->bindings;
    std::fputs("# Carvallex cycle-backend settings: the launcher, the in-game menu and the\n"
               "# window write this file. Keys are SDL key and controller names.\n",
               f);
    std::fprintf(f, "[Display]\nWindowScale = %d\nFullscreen = %d\nIntegerScale = %d\nLinearFilter = %d\nVSync = %d\n",
                 s->window_scale, s->fullscreen, s->integer_scale, s->linear_filter, s->vsync);
    std::fprintf(f, "HdPackEnabled = %d\nHdPackDir = %s\n", s->hd_pack_enabled, s->hd_pack_dir);
    std::fprintf(f, "[Audio]\nEnabled = %d\nVolume = %d\n", s->audio_enabled, s->volume);
    std::fputs("[Input]\n", f);
    for (int p = 0; p < 2; p++)
        std::fprintf(f, "Player%dSource = %d\nPlayer%dDevice = %s\nPlayer%dDeadzone = %d\n", p + 1, b.source[p], p + 1,
                     b.device[p], p + 1, b.deadzone[p]);
    std::fprintf(f, "[Launcher]\nSkipLauncher = %d\n", s->skip_launcher);
    std::fprintf(f, "[Netplay]\nPlayerName = %s\n", s->player_name);
    std::fprintf(f, "[Zapper]\nMouse = %d\nCrosshair = %d\n", s->zapper_mouse, s->zapper_crosshair);
    std::fputs("[FDS]\n# on, off, or default (the game's own setting)\n", f);
    // The array index ties these names to set_key, where AutoSwap is axis 0 and FastLoad is axis
    // 1.
    std::fprintf(f, "%s = %s\n", "AutoSwap", assist_word(s->fds_hle[0]));
    std::fprintf(f, "%s = %s\n", "FastLoad", assist_word(s->fds_hle[1]));
    std::fprintf(f,
                 "# the FDS BIOS file, any name (checked by size and CRC); empty: the launcher asks for it\n"
                 "Bios = %s\n",
                 s->fds_bios);
    char text[256];
    for (int p = 0; p < 2; p++) {
        std::fprintf(f, "[Keyboard.Player%d]\n", p + 1);
        for (int i = 0; i < CYC_BUTTONS; i++) {
            cyc_key_text(b.button[p][i].key, text, sizeof text);
            std::fprintf(f, "%s = %s\n", cyc_button_key(i), text);
        }
        std::fprintf(f, "[Gamepad.Player%d]\n", p + 1);
        for (int i = 0; i < CYC_BUTTONS; i++) {
            cyc_pad_text(b.button[p][i].pad, text, sizeof text);
            std::fprintf(f, "%s = %s\n", cyc_button_key(i), text);
        }
    }
    std::fputs("[Keyboard.Shortcuts]\n", f);
    for (int i = 0; i < CYC_SHORTCUTS; i++) {
        cyc_key_text(b.shortcut[i].key, text, sizeof text);
        std::fprintf(f, "%s = %s\n", cyc_shortcut_key(i), text);
    }
    std::fputs("[Gamepad.Shortcuts]\n", f);
    for (int i = 0; i < CYC_SHORTCUTS; i++) {
        cyc_pad_text(b.shortcut[i].pad, text, sizeof text);
        std::fprintf(f, "%s = %s\n", cyc_shortcut_key(i), text);
    }
    // [Game] has to be the last section, because the hook appends bare key lines without a header;
    // anything written after them would fall under [Game] as well.
    std::fprintf(f, "[Game]\nViewMode = %d\n", s->view_mode);
    if (hook && hook->save) hook->save(hook->user, f);
}

// Carries both pointers through the single user argument of the stream callback. It owns neither.
struct settings_text {
    const cyc_settings* settings;
    const cyc_settings_hook* hook;
};

// user must be the settings_text that cyc_settings_save passes, as the cast does not check it.
static void write_settings(FILE* f, void* user) {
    const settings_text* t = static_cast<const settings_text*>(user);
    write_contents(t->settings, f, t->hook);
}

bool cyc_settings_save(const cyc_settings* s, const char* path, const cyc_settings_hook* hook, char* why,
                       size_t why_size) {
    // Replaced as every save is: a target that is read-only for this user, a
    // folder or a device is left alone, the new file is written beside it
    // under a name of its own (created exclusively, never an existing file,
    // link or pipe) and takes over the old one's permissions.
    settings_text text{s, hook};
    return save_atomic_stream(path, write_settings, &text, why, why_size, FILE_ROLE_SETTINGS);
}

// ---------------------------------------------------------------------------
// The extras' own [Game] keys

static bool game_keys_load(void*, const char* key, const char* value) {
    // The extras are looked up on each call rather than kept, so a change of session extras takes
    // effect at once. This is also why the user argument goes unused and GAME_KEYS holds a null
    // there.
    const cyc_extras* x = cyc_session_extras();
    if (!x || !x->load) return false;
    return x->load(x->user, key, value);
}

static void game_keys_save(void*, FILE* file) {
    const cyc_extras* x = cyc_session_extras();
    if (x && x->save) x->save(x->user, file);
}

const cyc_settings_hook GAME_KEYS = {nullptr, game_keys_load, game_keys_save};
