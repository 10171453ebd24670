/*
 * Makes the window's decisions from plain arguments: names and paths, start options, when to
 * present and how long to wait, sound limits, and what keys, pads and pointer positions mean.
 * Nothing is remembered between calls; the caller passes in clocks, settings and flags and gets
 * results back by value or in its own buffers. The path functions share the three text helpers
 * below. For timing, window_should_present judges the current frame against a deadline, and
 * window_pace_next yields the following deadline with its wait.
 */
#include "window/window_logic.h"

#include <SDL.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Start of the last path component (after the last '/' or '\').
const char* base_name(const char* path) {
    // Without a separator the result is the path itself, which window_title relies on; a path
    // ending in one gives an empty name.
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

void copy_text(char* out, size_t size, const char* text) {
    if (!size) return;
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Cuts the text at its last '.' unless that dot is the first character.
void cut_extension(char* text) {
    char* dot = std::strrchr(text, '.');
    if (dot && dot != text) *dot = 0;
}

}  // namespace

// The extension is cut only when the text had a folder part: "roms/game.nes" becomes "game", while
// a plain title such as "Vol. 2" stays whole. The buffer must hold 256 bytes.
void window_title(const char* text, char* out) {
    if (!text) text = "";
    const char* base = base_name(text);
    copy_text(out, 256, base);
    if (base != text) cut_extension(out);
}

int32_t window_parse_int(const char* text) {
    if (!text) return 0;
    bool minus = false;
    if (*text == '+' || *text == '-') minus = *text++ == '-';
    int64_t v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = v * 10 + (*text - '0');
        // Clamping at each digit keeps long input from overflowing. The limit is one above
        // INT32_MAX so that "-2147483648" still comes out exactly; without the minus it is lowered
        // to 2147483647 below.
        if (v > (int64_t)INT32_MAX + 1) v = (int64_t)INT32_MAX + 1;
    }
    if (minus) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return (int32_t)v;
}

bool window_sibling_path(const char* settings_path, const char* name, char* out, size_t size) {
    // Keeps the folder with its separator: "cfg/a.ini" and "b.ini" give "cfg/b.ini". The result is
    // false when the path was cut.
    size_t dir = (size_t)(base_name(settings_path) - settings_path);
    int n = std::snprintf(out, size, "%.*s%s", (int)dir, settings_path, name);
    return n >= 0 && (size_t)n < size;
}

bool window_launcher_wanted(bool force, const char* no_launcher_env, int32_t skip_launcher) {
    if (force) return true;
    bool env_off = !no_launcher_env || !no_launcher_env[0] || no_launcher_env[0] == '0';
    return env_off && skip_launcher == 0;
}

void window_merge_legacy_keys(cyc_settings* settings, const cyc_settings* legacy) {
    // A legacy value is taken only if the current settings never had that key and the legacy ones
    // did.
    if (!(settings->zapper_seen & CYC_SEEN_MOUSE) && (legacy->zapper_seen & CYC_SEEN_MOUSE))
        settings->zapper_mouse = legacy->zapper_mouse;
    if (!(settings->zapper_seen & CYC_SEEN_CROSSHAIR) && (legacy->zapper_seen & CYC_SEEN_CROSSHAIR))
        settings->zapper_crosshair = legacy->zapper_crosshair;
}

int32_t window_tcp_port(int32_t option_port, const char* env, bool debug_ini_readable) {
    int32_t port = option_port;
    // 0 means "not given" and passes to the next source. A negative option is returned as it is,
    // which keeps the later sources out.
    if (port == 0 && env) port = window_parse_int(env);
    if (port == 0 && debug_ini_readable) port = 4370;
    return port;
}

bool window_boxes_suppressed(bool hidden, const char* video_driver) {
    if (hidden) return true;
    return video_driver && (std::strcmp(video_driver, "dummy") == 0 || std::strcmp(video_driver, "offscreen") == 0);
}

// The two drivers without a visible window are accepted only when the comma-separated request
// names them.
bool window_video_driver_allowed(const char* driver, const char* requested) {
    if (!driver) return false;
    if (SDL_strcasecmp(driver, "offscreen") != 0 && SDL_strcasecmp(driver, "dummy") != 0) return true;
    const size_t length = std::strlen(driver);
    for (const char* at = requested; at && *at;) {
        const char* end = std::strchr(at, ',');
        const size_t n = end ? size_t(end - at) : std::strlen(at);
        // Comparing lengths first stops a listed name that merely begins with the driver's name
        // from matching.
        if (n == length && SDL_strncasecmp(at, driver, n) == 0) return true;
        at = end ? end + 1 : nullptr;
    }
    return false;
}

bool window_integer_scale(int32_t setting, int out_w, int out_h, int picture_w, int picture_h) {
    return setting != 0 && out_w >= picture_w && out_h >= picture_h;
}

bool window_picture_valid(const uint32_t* pixels, int width, int height) {
    return pixels && width >= 1 && width <= 8192 && height >= 1 && height <= 8192;
}

bool window_focus_paused(bool pause_unfocused, bool hidden, bool has_focus) {
    return pause_unfocused && !hidden && !has_focus;
}

bool window_vsync_wanted(int32_t vsync_setting, bool fast, bool uncapped) {
    return vsync_setting != 0 && !fast && !uncapped;
}

// A tenth of a second of 16-bit samples on one channel: 44100 gives 4410 * 2 = 8820 bytes.
// Queueing stops there, which bounds the sound delay.
uint32_t window_audio_limit(int rate) { return rate > 0 ? (uint32_t)(rate / 10) * 2u : 0; }

bool window_audio_queue(bool device_open, bool fast, bool paused, int32_t enabled, uint32_t queued_bytes, int rate) {
    if (!device_open || fast || paused || !enabled) return false;
    return queued_bytes < window_audio_limit(rate);
}

void window_audio_volume(int16_t* samples, int count, int32_t volume) {
    if (volume > 99) return;
    if (volume < 0) volume = 0;
    for (int i = 0; i < count; i++) samples[i] = (int16_t)(samples[i] * volume / 100);
}

bool window_should_present(const window_present_in& in) {
    uint64_t since = in.now - in.last_present;
    // With vsync and at least one period late, only every sixth period is presented, since a
    // present may block. With period 10, deadline 100 and now 115, a last present at 60 is too
    // recent and one at 55 is due.
    if (in.vsync && !in.paused && !in.fast && !in.uncapped && in.now >= in.deadline + in.period)
        return since >= 6 * in.period;
    if (in.vsync && (in.fast || in.uncapped)) return false;
    if (in.unpaced && since < in.period) return false;
    return true;
}

window_pace window_pace_next(uint64_t deadline, uint64_t now, uint64_t period, uint64_t frequency, bool no_wait) {
    if (no_wait) return {now, 0, false};
    window_pace pace{deadline + period, 0, false};
    if (pace.deadline > now) {
        // Sleeps one millisecond less than the whole milliseconds left and spins for the rest, as
        // a sleep may overrun: 16.6 ms left gives a sleep of 15.
        uint64_t ms = (pace.deadline - now) * 1000 / frequency;
        if (ms >= 2) pace.sleep_ms = (uint32_t)(ms - 1);
        pace.spin = true;
    } else if (now - pace.deadline > frequency / 4) {
        pace.deadline = now;  // far behind: start over instead of racing to catch up
    }
    return pace;
}

bool window_state_slot_path(const char* dir, const char* image, bool fds, char* out, size_t size) {
    char name[1024];
    copy_text(name, sizeof name, image && image[0] ? base_name(image) : "");
    if (!name[0]) copy_text(name, sizeof name, "game");
    cut_extension(name);
    // Caps the path at 1199 characters even when the buffer is larger.
    size_t limit = size < 1200 ? size : 1200;
    int n = std::snprintf(out, limit, "%s/%s.%s", dir, name, fds ? "state" : "cycstate");
    return n >= 0 && (size_t)n < limit;
}

// Returns 1 for a step, 0 for a line to skip, and -1 with the unknown token in bad.
int window_vpad_line(const char* line, cyc_vpad_step* step, char* bad, size_t bad_size) {
    while (*line == ' ' || *line == '\t') line++;
    if (*line < '0' || *line > '9') return 0;  // empty, comment, or no frame number
    int64_t frame = 0;
    for (; *line >= '0' && *line <= '9'; line++) {
        frame = frame * 10 + (*line - '0');
        if (frame > INT32_MAX) frame = INT32_MAX;
    }
    *step = cyc_vpad_step{};
    step->frame = (int32_t)frame;
    const char* seps = " \t\r\n";
    for (;;) {
        line += std::strspn(line, seps);
        size_t n = std::strcspn(line, seps);
        if (n == 0) break;
        char token[256];
        copy_text(token, n + 1 < sizeof token ? n + 1 : sizeof token, line);
        line += n;
        // A dash ends the line, so "120 -" is a step at frame 120 with everything released.
        if (std::strcmp(token, "-") == 0) break;
        int32_t code = 0;
        if (!cyc_pad_parse(token, &code)) {
            copy_text(bad, bad_size, token);
            return -1;
        }
        if (code >= 1 && code < CYC_PAD_AXIS_BASE) {
            step->buttons |= 1u << (code - 1);
        } else if (code >= CYC_PAD_AXIS_BASE && code < CYC_PAD_CHORD_BASE) {
            // Two codes share an axis; the low bit of the code picks the end, odd for 32767 and
            // even for -32768.
            int axis = (code - CYC_PAD_AXIS_BASE) / 2;
            if (axis < CYC_PAD_AXES) step->axes[axis] = (code & 1) ? 32767 : -32768;
        } else if (code >= CYC_PAD_CHORD_BASE) {
            step->buttons |= (uint32_t)(code - CYC_PAD_CHORD_BASE);
        }
    }
    return 1;
}

void window_slot_toast(bool load, bool ok, const char** title, const char** body) {
    *title = load ? "CARREGAR" : "SALVAR";
    *body = ok ? "OK" : "FALHOU";
}

int window_menu_key_nav(int32_t scancode, int32_t menu_key) {
    switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_SPACE:
    case SDL_SCANCODE_KP_ENTER: return 6;
    // When Escape is also the menu key it is left to that binding, so one press does not act
    // twice.
    case SDL_SCANCODE_ESCAPE: return menu_key == SDL_SCANCODE_ESCAPE ? -1 : 1;
    case SDL_SCANCODE_BACKSPACE: return 1;
    case SDL_SCANCODE_UP: return 2;
    case SDL_SCANCODE_DOWN: return 3;
    case SDL_SCANCODE_LEFT: return 4;
    case SDL_SCANCODE_RIGHT: return 5;
    default: return -1;
    }
}

int window_menu_button_nav(int button, int32_t menu_pad) {
    // Bindings store the button number plus 1, hence the offset.
    if (menu_pad == button + 1) return -1;
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return 6;
    case SDL_CONTROLLER_BUTTON_B: return 1;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return 2;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return 3;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return 4;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return 5;
    default: return -1;
    }
}

void window_hold_input(bool* hold, uint8_t pads[2]) {
    if (!*hold) return;
    // Input stays blanked until a call finds both pads empty, so a button already down must be
    // released before it counts.
    if (pads[0] || pads[1]) {
        pads[0] = pads[1] = 0;
    } else {
        *hold = false;
    }
}

void window_zapper_map(float lx, float ly, int width, int height, int origin, int* native_x, int* native_y,
                       int* picture_x, int* picture_y) {
    bool inside = lx >= 0 && lx < (float)width && ly >= 0 && ly < (float)height;
    if (picture_x) *picture_x = inside ? (int)lx : -1;
    if (picture_y) *picture_y = inside ? (int)ly : -1;
    // Tested as a float, because converting -0.5 to int would give column 0. With origin 85, lx
    // 100 is native column 15, while lx 50 is in the picture but gives native -1.
    float nx = lx - (float)origin;
    if (nx >= 0 && nx < 256 && ly >= 0 && ly < 240) {
        *native_x = (int)nx;
        *native_y = (int)ly;
    } else {
        *native_x = -1;
        *native_y = -1;
    }
}
