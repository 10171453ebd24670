// The window front-end's entry points: window options, the pre-launch step
// (settings, legacy key file, mods, launcher hand-off, view mode), error
// boxes, and cyc_sdl_main's start-up and shut-down around the frame loop.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extensions/presentation.h"
#include "extensions/session.h"
#include "extensions/video_modes.h"
#include "host/diagnostics.h"
#include "host/disk_action.h"
#include "host/fds_bios.h"
#include "cart/cart.h"
#include "machine/audio_out.h"
#include "machine/console.h"
#include "machine/ppu.h"
#include "machine/ring.h"
#include "machine/zapper.h"
#include "native/module.h"
#include "native/run.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "window/menu.h"
#include "window/sdl_entry.h"
#include "window/tcp.h"
#include "window/window_state.h"

// These globals have external linkage so that other window code can share them. cyc_sdl_option and
// its neighbours set the options, cyc_sdl_prelaunch turns them into settings, and cyc_sdl_main
// clears the SDL handles and loop state at each start. cyc_sdl_reset puts the options and held
// inputs back, so it belongs between runs, not inside one.
char s_image[1024];
// A borrowed pointer, unlike s_set_path: the caller's string must stay alive until cyc_sdl_main
// has started the virtual pad.
const char* s_vpad_path;
char s_set_path[1024];
// Zero means no port was given, which lets start_tcp look at the environment and debug.ini.
int32_t s_tcp_port;
uint8_t s_hidden, s_uncapped, s_pause_unfocused;
const char* s_present_out;
int32_t s_present_every;
int32_t s_exit_after = -1;
const cyc_extras* s_extras;
cyc_settings s_set;
uint8_t s_fds;
uint8_t cyc_sdl_force_launcher;
// Reads the other way round from its name: cyc_sdl_main sets it to 0 and loops until it becomes 1.
uint8_t s_running;
uint32_t s_frames_done;
SDL_Window* s_win;
SDL_Renderer* s_ren;
SDL_Texture* s_tex;
// The picture size of the current texture. It is also the renderer's logical size and the base
// that window_scale multiplies.
int32_t s_tex_w, s_tex_h;
// Supported means the renderer proved it can switch both ways. Active records the last switch it
// accepted.
uint8_t s_vsync_supported, s_vsync_active;
uint8_t s_have_menu;
// 1 when the picture last returned by window_picture belongs to the game's own renderer, 0 when
// the extras supplied one of their own.
uint8_t s_picture_rendered;
SDL_GameController* s_pads[CYC_MAX_PADS];
int32_t s_pad_count;
char s_pad_guid[CYC_MAX_PADS][40];
cyc_vpad_step* s_vpad;
int32_t s_vpad_count, s_vpad_next;
SDL_Joystick* s_vpad_joy;
int32_t s_key_hold[CYC_KEY_COUNT];
int32_t s_pad_hold[CYC_PAD_BUTTONS];
int32_t s_act_hold[2][CYC_BUTTONS];
int32_t s_sc_hold[CYC_SHORTCUTS];
uint8_t s_zapper_override, s_zapper_release;
int32_t s_aim_x = -1, s_aim_y = -1;
uint64_t s_note_until;
char s_note_title[64], s_note_body[128];
uint8_t s_toast_up;
char s_toast_title[64], s_toast_body[256];
char s_ui_shot[1024];
int32_t s_ui_shot_id = -1;
window_loop_state s_loop;

namespace {

char s_title[256];  // window title, also lent to the menu
// Lives at file scope because cyc_ui_init is handed its address, while the struct itself points at
// s_set, s_title and s_image.
cyc_ui_host s_ui_host;

void copy_text(char* out, size_t size, const char* text) {
    // snprintf cuts text that is too long and still terminates it; a null text becomes an empty
    // string.
    std::snprintf(out, size, "%s", text ? text : "");
}

bool boxes_suppressed() { return window_boxes_suppressed(s_hidden != 0, std::getenv("SDL_VIDEODRIVER")); }

// A start-up failure after SDL is up: the text on standard error and in a box.
void cannot_start(const char* text) {
    cyc_diagnostics_error("%s\n", text);
    cyc_sdl_error_box("Cannot start game", text);
}

SDL_Renderer* create_renderer() {
    // Falls back to software rendering when no accelerated renderer can be made. The result is
    // null if both fail, which cyc_sdl_main checks for.
    SDL_Renderer* r = SDL_CreateRenderer(s_win, -1, SDL_RENDERER_ACCELERATED);
    return r ? r : SDL_CreateRenderer(s_win, -1, SDL_RENDERER_SOFTWARE);
}

// Can the renderer switch vsync? Probed by switching it on and off again;
// a renderer that switched on but not off again is made anew.
void probe_vsync() {
    s_vsync_supported = 0;
    s_vsync_active = 0;
    if (!s_set.vsync || !s_ren) return;
    if (SDL_RenderSetVSync(s_ren, 1) != 0) return;
    // Success leaves vsync switched off, so s_vsync_active stays 0 and the caller decides whether
    // to turn it on.
    if (SDL_RenderSetVSync(s_ren, 0) == 0) {
        s_vsync_supported = 1;
        return;
    }
    // Destroying a renderer also frees its textures, so the probe has to run before
    // ensure_texture. If no new renderer can be made, s_ren is null and start-up stops at the
    // window check.
    SDL_DestroyRenderer(s_ren);
    s_ren = create_renderer();
}

void set_integer_scale() {
    int ow = 0, oh = 0;
    // Asks for the output size in pixels, which on a high-DPI display can be larger than the
    // window size.
    if (SDL_GetRendererOutputSize(s_ren, &ow, &oh) != 0) return;
    bool want = window_integer_scale(s_set.integer_scale, ow, oh, s_tex_w, s_tex_h);
    if ((SDL_RenderGetIntegerScale(s_ren) == SDL_TRUE) != want)
        SDL_RenderSetIntegerScale(s_ren, want ? SDL_TRUE : SDL_FALSE);
}

void open_audio() {
    // The callback stays null, so SDL plays what is queued to the device instead of calling back
    // for samples. A buffer of 1024 samples at 48000 Hz lasts about 21 ms.
    SDL_AudioSpec want{}, have{};
    want.freq = cyc_session_audio_rate(48000);
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = 1024;
    s_loop.audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    s_loop.audio_rate = 0;
    if (s_loop.audio_device) {
        s_loop.audio_rate = have.freq;
        // SDL opens a device paused. It is started only once cyc_audio_enable accepts the rate,
        // otherwise it stays open and silent.
        if (cyc_audio_enable(have.freq)) SDL_PauseAudioDevice(s_loop.audio_device, 0);
    } else {
        // A missing device does not stop the game: audio_device stays 0, and release_sdl then has
        // nothing to close.
        cyc_diagnostics_error("SDL audio: %s (continuing without sound)\n", SDL_GetError());
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    cyc_diagnostics_note("audio device=%u driver=%s rate=%d game_controllers=%d", (unsigned)s_loop.audio_device,
                         driver ? driver : "none", s_loop.audio_rate, SDL_NumJoysticks());
}

void start_tcp() {
    int32_t port = s_tcp_port;
    // A port from the option wins outright. A negative one skips this lookup as well and then ends
    // at the port <= 0 test, so it keeps the server off whatever the environment says.
    if (port == 0) {
        char debug_ini[1100];
        bool readable = false;
        // Looks beside the default settings file, even when --config names a file elsewhere.
        if (window_sibling_path(cyc_settings_default_path(), "debug.ini", debug_ini, sizeof debug_ini)) {
            // Only its presence counts: a regular file that can be opened.
            if (FILE* f = file_open_read(debug_ini, UINT64_MAX, nullptr, nullptr, "debug.ini")) {
                readable = true;
                std::fclose(f);
            }
        }
        port = window_tcp_port(0, std::getenv("CARVALLEX_CYC_TCP"), readable);
    }
    if (port <= 0) return;
    static const struct {
        const char* name;
        const char* summary;
        cyc_tcp_handler handler;
    } COMMANDS[] = {
        {"ping", "liveness; the frame counter", tcp_ping},
        {"zapper", "aim x/y, trigger, mouse true; optional window_x/window_y", tcp_zapper},
        {"state", "frame, menu, drive, toast, HLE, disk save, bindings, build", tcp_state},
        {"key", "hold an SDL key through the bindings: name, frames", tcp_key},
        {"pad", "hold virtual game controller buttons: buttons (a+start), frames", tcp_pad},
        {"action", "hold an action: name (a..right, disk, menu, ...), player, frames", tcp_action},
        {"disk", "the drive: do press|choose|eject|insert, side", tcp_disk},
        {"menu", "the runtime menu: open true|false, nav up|down|left|right|accept|back|toggle", tcp_menu},
        {"hle", "an HLE axis as the menu sets it: axis, value on|off|default", tcp_hle},
        {"screenshot", "layer picture (the game) | ui (what the window presents), path", tcp_screenshot},
        {"read_ram", "CPU address space bytes: addr, len", tcp_read_ram},
        {"ring_dump", "the always-on event ring to a file: path, first, last", tcp_ring_dump},
        {"save_state", "write a save state (cyc_state): path", tcp_save_state},
        {"load_state", "load a save state: path", tcp_load_state},
        {"video", "the presented width: mode stock|16:9|21:9|32:9|fit (optional)", tcp_video},
        {"window_size", "resize the window (Fit follows its drawable): w, h", tcp_window_size},
        {"mod_stats", "hook sites, isolated calls, compositor counts", tcp_mod_stats},
        {"quit", "close the window (the disk save is written first)", tcp_quit},
    };
    // Commands are registered before the server starts, so the first client finds the whole table.
    // The extras' hook runs between the two.
    for (const auto& c : COMMANDS) cyc_tcp_register(c.name, c.summary, c.handler);
    if (s_extras && s_extras->tcp_hook) s_extras->tcp_hook(s_extras->user);
    if (cyc_tcp_start(port)) std::printf("[cyc tcp] listening on 127.0.0.1:%d\n", port);
    else std::fprintf(stderr, "[cyc tcp] cannot listen on port %d\n", port);
    // Flushed so that a script reading standard output through a pipe sees the listening line at
    // once.
    std::fflush(stdout);
}

// The texture, renderer and window, then SDL itself.
void close_window() {
    // Each handle is tested because cyc_sdl_main also comes here after a partly failed start, for
    // example with a window but no renderer. Nulling them makes apply_settings a no-op afterwards.
    if (s_tex) SDL_DestroyTexture(s_tex);
    if (s_ren) SDL_DestroyRenderer(s_ren);
    if (s_win) SDL_DestroyWindow(s_win);
    s_tex = nullptr;
    s_ren = nullptr;
    s_win = nullptr;
    SDL_Quit();
}

void release_sdl() {
    // Undoes the start-up roughly in reverse. The menu must go before close_window, since it was
    // given the window and renderer, and SDL_Quit must come last.
    cyc_tcp_stop();
    if (s_have_menu) cyc_ui_shutdown();
    s_have_menu = 0;
    if (s_loop.audio_device) SDL_CloseAudioDevice(s_loop.audio_device);
    s_loop.audio_device = 0;
    for (int i = 0; i < s_pad_count; i++) SDL_GameControllerClose(s_pads[i]);
    s_pad_count = 0;
    if (s_vpad_joy) {
        // The instance ID is read before the close, because the handle is invalid afterwards.
        // Detaching needs a device index instead, so the loop searches for the index that carries
        // this ID.
        SDL_JoystickID id = SDL_JoystickInstanceID(s_vpad_joy);
        SDL_JoystickClose(s_vpad_joy);
        for (int i = 0; i < SDL_NumJoysticks(); i++)
            if (SDL_JoystickIsVirtual(i) && SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        s_vpad_joy = nullptr;
    }
    std::free(s_vpad);
    s_vpad = nullptr;
    s_vpad_count = s_vpad_next = 0;
    close_window();
}

}  // namespace

// ---------------------------------------------------------------------------
// Options and host hand-over

void cyc_sdl_option(const char* option, const char* value) {
    if (!option) return;
    // Only the pointer is kept here, while --config is copied. Options that match no name are
    // ignored, and the flag options never read value.
    if (std::strcmp(option, "--virtual-pad") == 0) s_vpad_path = value;
    else if (std::strcmp(option, "--exit-after") == 0) s_exit_after = window_parse_int(value);
    else if (std::strcmp(option, "--config") == 0) copy_text(s_set_path, sizeof s_set_path, value);
    else if (std::strcmp(option, "--tcp") == 0) s_tcp_port = window_parse_int(value);
    else if (std::strcmp(option, "--hidden") == 0) s_hidden = 1;
    else if (std::strcmp(option, "--uncapped") == 0) s_uncapped = 1;
    else if (std::strcmp(option, "--pause-unfocused") == 0) s_pause_unfocused = 1;
}

void cyc_sdl_present_out(const char* path, int32_t every) {
    // The path is kept as a pointer, so the caller's string must outlive the run.
    s_present_out = path;
    s_present_every = every;
}

void cyc_sdl_image_path(const char* path) { copy_text(s_image, sizeof s_image, path); }

// The start-up notice waiting for the window to open; "" none.
static char s_notice_title[64], s_notice_body[128];

void cyc_sdl_notice(const char* title, const char* body) {
    // The first notice wins: later ones are dropped until cyc_sdl_reset empties the title. A
    // notice without a title is ignored.
    if (s_notice_title[0] || !title || !*title) return;
    copy_text(s_notice_title, sizeof s_notice_title, title);
    copy_text(s_notice_body, sizeof s_notice_body, body);
}

// Returns true only if a box was really shown. The text goes to the diagnostics first, so it is
// kept even when boxes are suppressed.
bool cyc_sdl_error_box(const char* title, const char* text) {
    cyc_diagnostics_note("error title=%s text=%s", title, text);
    if (boxes_suppressed()) return false;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
}

// The settings file was there but could not be read: it stays the user's,
// never written over with the defaults this run goes on with.
static bool s_set_refused;

void save_settings() {
    // Does nothing without a path or after a refused read. Failure is only reported, never
    // returned, so callers carry on.
    if (!s_set_path[0] || s_set_refused) return;
    char why[1300] = "";
    if (cyc_settings_save(&s_set, s_set_path, &GAME_KEYS, why, sizeof why)) return;
    // A refusal by the run-input check is already a full message and is printed alone; other
    // reasons need the file name put in front.
    if (run_input_refusal(why))
        std::fprintf(stderr, "%s\n", why);
    else
        std::fprintf(stderr, "cannot write the settings file %s: %s\n", s_set_path, why);
}

// ---------------------------------------------------------------------------
// Pre-launch

static bool disk_program(const char* image) { return cyc_native_fds_bios_crc32 != 0 || cyc_fds_image_file(image); }

// Prints nothing to standard error because both callers have done so already. The 2 it returns
// becomes the result of cyc_sdl_prelaunch.
static int mods_failed(const char* text) {
    cyc_diagnostics_note("error title=%s text=%s", "Mods", text);
    if (!boxes_suppressed()) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Mods", text, nullptr);
    return 2;
}

// Returns 0 to go on, 2 when the settings path is refused or the mods fail, or else the launcher's
// own non-zero result. It must run before cyc_sdl_main, which uses the s_extras and s_set filled
// here. The launcher may replace *image_path.
int cyc_sdl_prelaunch(const char** image_path, const char* cli_bios, uint16_t* assist, const char** bios) {
    s_extras = cyc_session_extras();
    const char* default_path = cyc_settings_default_path();
    // A path from --config is kept. Filling s_set_path also tells cyc_sdl_main that the settings
    // are loaded and must not be reset to defaults.
    if (!s_set_path[0]) copy_text(s_set_path, sizeof s_set_path, default_path);
    // The window's own inputs are known before the settings are first saved:
    // neither the settings file nor any later output may replace them.
    if (s_vpad_path) run_input_add_path(s_vpad_path, "--virtual-pad", FILE_ROLE_NONE);
    char why[1300];
    if (!run_input_may_write_path(s_set_path, FILE_ROLE_SETTINGS, why, sizeof why)) {
        std::fprintf(stderr, "%s\n", why);
        return 2;
    }
    // Defaults go in before the load, so a missing file still leaves usable settings to run with
    // and to save.
    cyc_settings_default(&s_set);
    bool read = cyc_settings_load(&s_set, s_set_path, stderr, &GAME_KEYS, &s_set_refused);
    if (s_set_refused)
        std::fprintf(stderr, "settings %s left as they are: this run uses the defaults and does not save them\n",
                     s_set_path);

    char path[1100];
    if (window_sibling_path(default_path, "keybinds.ini", path, sizeof path)) {
        static cyc_settings legacy;
        cyc_settings_default(&legacy);
        // The old key file is read into its own struct and merged before the save below, so a
        // newly created settings file already holds the merged keys.
        if (cyc_settings_load(&legacy, path, nullptr, nullptr)) window_merge_legacy_keys(&s_set, &legacy);
    }
    // A refused file also gives read == false, but save_settings then returns early and leaves
    // that file untouched.
    if (!read) save_settings();  // a missing config.ini is created with defaults

    const char* image = image_path && *image_path ? *image_path : "";
    s_fds = disk_program(image);

    char error[600] = "";
    // An empty path is passed on when no sibling path can be formed. The mods are set up before
    // the launcher because the launcher is given their provider.
    if (!window_sibling_path(default_path, "mods", path, sizeof path)) path[0] = 0;
    if (!cyc_session_mods_init(path, error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        return mods_failed(error);
    }

    if (window_launcher_wanted(cyc_sdl_force_launcher != 0, std::getenv("CARVALLEX_NO_LAUNCHER"),
                               s_set.skip_launcher)) {
        // The request counts once: the next pre-launch follows the environment variable and
        // skip_launcher again.
        cyc_sdl_force_launcher = 0;
        fds_bios_sources sources{cli_bios, nullptr, nullptr, cyc_native_fds_bios_crc32};
        int result = cyc_ui_launcher(&s_set, s_set_path, s_extras, image_path, s_fds, &sources,
                                     cyc_session_mods_provider());
        cyc_diagnostics_note("launcher handoff result=%d", result);
        // Saved before the result is looked at, so changes made in the launcher survive even when
        // the user leaves without playing.
        save_settings();
        if (result != 0) return result;
        // The launcher may have picked another image, so the path and the disk flag are worked out
        // again before the mods start on it.
        image = image_path && *image_path ? *image_path : "";
        s_fds = disk_program(image);
    }

    if (!cyc_session_mods_start(image, error, sizeof error)) {
        cyc_diagnostics_error("%s\n", error);
        return mods_failed(error);
    }

    SDL_version v;
    SDL_GetVersion(&v);
    cyc_diagnostics_note(
        "settings scale=%d fullscreen=%d integer=%d linear=%d audio=%d volume=%d skip_launcher=%d view=%d "
        "SDL=%u.%u.%u platform=%s",
        s_set.window_scale, s_set.fullscreen, s_set.integer_scale, s_set.linear_filter, s_set.audio_enabled,
        s_set.volume, s_set.skip_launcher, s_set.view_mode, v.major, v.minor, v.patch, SDL_GetPlatform());

    if (s_extras && s_extras->set_view && s_set.view_mode != 0) s_extras->set_view(s_extras->user, s_set.view_mode);

    // Packs two settings into one word, the first in the low byte and the second in the high byte:
    // 1 and 2 give 0x0201. The uint8_t casts keep a negative value from spilling into the other
    // byte.
    if (assist) *assist = (uint16_t)((uint8_t)s_set.fds_hle[0] | (uint8_t)s_set.fds_hle[1] << 8);
    // The returned pointer refers into s_set, so it follows later changes to that setting; an
    // empty one is passed as null.
    if (bios) *bios = s_set.fds_bios[0] ? s_set.fds_bios : nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Settings applied to the window, and the texture

void apply_settings() {
    // The menu calls this through s_ui_host.apply. Without a window or renderer there is nothing
    // to change.
    if (!s_win || !s_ren) return;
    Uint32 want = s_set.fullscreen == 1 ? SDL_WINDOW_FULLSCREEN_DESKTOP
                  : s_set.fullscreen == 2 ? SDL_WINDOW_FULLSCREEN
                                          : 0;
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this one mask tells
    // all three states apart, and the mode is switched only when it differs.
    if ((SDL_GetWindowFlags(s_win) & SDL_WINDOW_FULLSCREEN_DESKTOP) != want) SDL_SetWindowFullscreen(s_win, want);
    // Only a windowed game is resized: a 256x240 picture at scale 3 gives 768x720. A size the user
    // dragged is replaced by this.
    if (want == 0) SDL_SetWindowSize(s_win, s_tex_w * s_set.window_scale, s_tex_h * s_set.window_scale);
    SDL_RenderSetLogicalSize(s_ren, s_tex_w, s_tex_h);
    set_integer_scale();
    if (s_tex) SDL_SetTextureScaleMode(s_tex, s_set.linear_filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

bool ensure_texture(int width, int height) {
    // An unchanged size returns at once, so asking again for the same size costs almost nothing.
    if (s_tex && s_tex_w == width && s_tex_h == height) return true;
    if (s_tex) SDL_DestroyTexture(s_tex);
    s_tex = SDL_CreateTexture(s_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    // The size is recorded even if creation failed. The null s_tex then makes the next call try
    // again.
    s_tex_w = width;
    s_tex_h = height;
    // A new texture does not inherit the old one's filter, so the setting is applied again, and
    // the logical size and integer scaling follow the new dimensions.
    if (s_tex) SDL_SetTextureScaleMode(s_tex, s_set.linear_filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    SDL_RenderSetLogicalSize(s_ren, width, height);
    set_integer_scale();
    return s_tex != nullptr;
}

const uint32_t* window_picture(int* width, int* height) {
    if (s_extras && s_extras->present) {
        int w = 0, h = 0;
        const uint32_t* pixels = s_extras->present(s_extras->user, &w, &h);
        // An invalid picture from the extras is not an error: control falls through to the game's
        // own picture below.
        if (window_picture_valid(pixels, w, h)) {
            // The extras may hand back the presentation's own picture, whose
            // native origin the compositor may have moved.
            s_picture_rendered = cyc_render_owns(pixels) ? 1 : 0;
            *width = w;
            *height = h;
            return pixels;
        }
    }
    s_picture_rendered = 1;
    return cyc_render_present(width, height);
}

// ---------------------------------------------------------------------------
// cyc_sdl_main

int cyc_sdl_main(const char* title, int32_t scale) {
    // An uncapped run must have an end, so a limit below 1 is refused with 2 before SDL is
    // touched.
    if (s_uncapped && s_exit_after < 1) {
        std::fprintf(stderr, "--uncapped requires a positive --exit-after frame limit\n");
        return 2;
    }
    s_running = 0;
    // Continues from the ring's frame number rather than zero, which is why the benchmark
    // subtracts start_frame.
    s_frames_done = cyc_ring_frame;
    s_tex = nullptr;
    s_pad_count = 0;
    s_vpad_joy = nullptr;
    s_vpad_count = s_vpad_next = 0;
    s_loop = window_loop_state{};

    window_title(title, s_title);
    SDL_SetMainReady();
    // Must be set before SDL_Init. A hidden window has no focus, and SDL would otherwise drop its
    // controller events.
    if (s_hidden) SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");

    cyc_diagnostics_note("initializing SDL video/controllers/audio");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        char text[700];
        std::snprintf(text, sizeof text, "SDL initialization failed: %s", SDL_GetError());
        cannot_start(text);
        return 1;
    }
    // With no display SDL falls back to a driver that shows nothing; the game
    // would run unseen. Such a driver is taken only when asked for by name.
    // The message names what a user without a display wants instead: a run
    // without the window, or the window on a virtual display.
    const char* video = SDL_GetCurrentVideoDriver();
    if (!window_video_driver_allowed(video, std::getenv("SDL_VIDEODRIVER"))) {
        char text[400];
        std::snprintf(text, sizeof text,
                      "The window cannot be opened: no display (SDL's %s video driver shows nothing). To run "
                      "without a window add --headless or --frames N; to run the window on a virtual display "
                      "put xvfb-run -a before the command",
                      video ? video : "unknown");
        // The text is already copied, so SDL can be shut down first; SDL's simple message box does
        // not need SDL to be initialized.
        SDL_Quit();
        cannot_start(text);
        return 1;
    }

    if (!s_set_path[0]) cyc_settings_default(&s_set);
    // A positive scale replaces the loaded one in s_set, so the save at the end of the run writes
    // it too.
    if (scale > 0) s_set.window_scale = scale;
    s_fds = cyc_is_fds();

    int pw = 0, ph = 0;
    // Fetched only for its size, since the extras may present a picture of other dimensions and
    // the window has to fit it.
    window_picture(&pw, &ph);
    s_tex_w = pw;
    s_tex_h = ph;

    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | (s_hidden ? SDL_WINDOW_HIDDEN : 0);
    s_win = SDL_CreateWindow(s_title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, pw * s_set.window_scale,
                             ph * s_set.window_scale, flags);
    s_ren = s_win ? create_renderer() : nullptr;
    probe_vsync();
    // The probe left vsync off, so it is switched on here if wanted. s_vsync_active changes only
    // when the renderer accepts the switch.
    bool want_vsync = window_vsync_wanted(s_set.vsync, false, s_uncapped != 0);
    if (s_ren && s_vsync_supported && want_vsync != (s_vsync_active != 0) &&
        SDL_RenderSetVSync(s_ren, want_vsync ? 1 : 0) == 0)
        s_vsync_active = want_vsync;

    if (!s_win || !s_ren || !ensure_texture(pw, ph)) {
        char text[700];
        // SDL_GetError is read before close_window, as the clean-up calls could replace the
        // message and SDL_Quit ends SDL.
        std::snprintf(text, sizeof text, "Could not create the game window or renderer: %s", SDL_GetError());
        cannot_start(text);
        close_window();
        return 1;
    }
    if (s_set.vsync)
        std::fprintf(stderr, "vsync %s\n",
                     s_vsync_supported ? "available: disabled while fast-forwarding or uncapped"
                                       : "unavailable: presenting without synchronization");

    apply_settings();
    SDL_RendererInfo info{};
    bool have_info = SDL_GetRendererInfo(s_ren, &info) == 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    cyc_diagnostics_note("game window ready driver=%s renderer=%s flags=%u texture=%dx%d displays=%d",
                         driver ? driver : "unknown", have_info && info.name ? info.name : "unknown",
                         have_info ? (unsigned)info.flags : 0u, s_tex_w, s_tex_h, SDL_GetNumVideoDisplays());
    cyc_video_window_ready();
    int ow = 0, oh = 0;
    // Reports the real output size in pixels before the loop starts, because full screen or high
    // DPI can make it differ from the size asked for.
    SDL_GetRendererOutputSize(s_ren, &ow, &oh);
    cyc_video_window_resized(ow, oh);

    s_ui_host = cyc_ui_host{};
    s_ui_host.settings = &s_set;
    s_ui_host.extras = s_extras;
    s_ui_host.fds = s_fds;
    s_ui_host.apply = apply_settings;
    s_ui_host.save = save_settings;
    s_ui_host.quit = request_quit;
    s_ui_host.frames_done = frames_done;
    s_ui_host.now = now_ms;
    s_ui_host.title = s_title;
    s_ui_host.save_slot = save_state_slot;
    s_ui_host.load_slot = load_state_slot;
    s_ui_host.mods_provider = cyc_session_mods_provider();
    s_ui_host.image_path = s_image;
    s_ui_host.mods_reapply = cyc_session_mods_reapply;
    // The menu is optional: if this fails the game still runs, and release_sdl skips the menu's
    // shut-down.
    s_have_menu = cyc_ui_init(s_win, s_ren, &s_ui_host);

    open_audio();
    if (s_vpad_path) window_vpad_start(s_vpad_path);
    start_tcp();
    open_pads();

    if (s_notice_title[0]) notice_toast(s_notice_title, s_notice_body);

    uint64_t frequency = plat_perf_frequency();
    // Turns the frame time into counter ticks, dropping any fraction: 0.02 seconds at 10,000,000
    // ticks per second gives 200,000.
    s_loop.period = (uint64_t)(cyc_host_frame_seconds() * (double)frequency);
    uint64_t start = plat_perf_counter();
    uint32_t start_frame = s_frames_done;
    // Both times begin at the present counter value, which has an arbitrary origin; starting from
    // zero would make the first frame look hugely late.
    s_loop.deadline = start;
    s_loop.last_present = start;
    SDL_SetWindowTitle(s_win, s_title);
    while (s_running != 1) window_loop_iteration();

    if (s_uncapped) {
        // Time is taken before any clean-up, so only the loop is measured. 600 frames in 2 seconds
        // print as fps=300.000, and a zero duration prints 0 instead of dividing.
        double seconds = (double)(plat_perf_counter() - start) / (double)frequency;
        long frames = (long)(s_frames_done - start_frame);
        std::printf(
            "window benchmark: ppu=%s frames=%ld seconds=%.6f fps=%.3f cycles=%llu native_cycles=%llu "
            "audio_device=%u audio_enabled=%u produced_samples=%llu queued_samples=%llu\n",
            cyc_ppu_implementation(), frames, seconds, seconds > 0 ? frames / seconds : 0.0,
            (unsigned long long)cyc_cycle_count(), (unsigned long long)cyc_run_native_cycles,
            s_loop.audio_device ? 1u : 0u, s_set.audio_enabled ? 1u : 0u,
            (unsigned long long)s_loop.produced_samples, (unsigned long long)s_loop.queued_samples);
        std::fflush(stdout);
    }
    cyc_diagnostics_note("game loop ended; releasing SDL resources");
    // Keeps what the menu changed during play. An early start-up failure returns before this and
    // writes nothing.
    save_settings();
    release_sdl();
    return 0;
}

// Clears options and held inputs only. The window, audio and pads are released by release_sdl, and
// s_set is filled again by the next pre-launch.
void cyc_sdl_reset() {
    s_image[0] = 0;
    s_vpad_path = nullptr;
    // With the path empty, the next pre-launch takes the default file again unless --config is
    // given once more.
    s_set_path[0] = 0;
    // Lifts the ban on saving, which applied only to the file that could not be read.
    s_set_refused = false;
    s_tcp_port = 0;
    s_hidden = s_uncapped = s_pause_unfocused = 0;
    s_present_out = nullptr;
    s_present_every = 0;
    s_exit_after = -1;
    s_extras = nullptr;
    cyc_sdl_force_launcher = 0;
    std::memset(s_key_hold, 0, sizeof s_key_hold);
    std::memset(s_pad_hold, 0, sizeof s_pad_hold);
    std::memset(s_act_hold, 0, sizeof s_act_hold);
    std::memset(s_sc_hold, 0, sizeof s_sc_hold);
    s_zapper_override = s_zapper_release = 0;
    s_aim_x = s_aim_y = -1;
    s_note_until = 0;
    s_notice_title[0] = s_notice_body[0] = 0;
    s_toast_up = 0;
    tcp_ui_shot_forget();
}
