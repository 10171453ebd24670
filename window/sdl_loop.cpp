// The window's frame loop: virtual pad, control server, SDL events (menu
// first), input through the bindings, shortcuts, toast, one machine frame,
// the audio queue, presenting with crosshair and menu, window captures and
// pacing to the console's frame period.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extensions/presentation.h"
#include "extensions/session.h"
#include "extensions/state_file.h"
#include "extensions/video_modes.h"
#include "host/disk_action.h"
#include "host/scripts.h"
#include "host/numbered_path.h"
#include "host/outputs.h"
#include "host/png.h"
#include "host/text_line.h"
#include "cart/cart.h"
#include "machine/audio_out.h"
#include "machine/console.h"
#include "machine/ppu.h"
#include "machine/ring.h"
#include "machine/zapper.h"
#include "native/run.h"
#include "platform/file_io.h"
#include "platform/file_out.h"
#include "platform/platform.h"
#include "window/menu.h"
#include "window/tcp.h"
#include "window/window_state.h"

namespace {

// Working buffer of move_audio: each block read from the console is mixed and scaled in place here
// before it is queued, so its contents last for one pass of that loop.
int16_t s_audio_block[4096];
// The keyboard as the bindings see it, after injected holds and keys taken by capture. read_frame
// rewrites it and points the snapshot at it, so an older snapshot's keys change with the next
// read_frame, including the one axis_event_player makes.
uint8_t s_keys[CYC_KEY_COUNT];
// Keys whose press was taken by the menu's key capture: they read as up until
// released, so the same press is not also a shortcut (the menu key ending the
// capture would close the menu).
uint8_t s_key_taken[CYC_KEY_COUNT];
// Keys pressed down during this iteration's events: a tap that is released
// before the keyboard state is read still counts as a shortcut press.
uint8_t s_key_pressed[CYC_KEY_COUNT];

bool menu_open() { return s_have_menu && cyc_ui_menu_open(); }

// Without a window the focus counts as lost. The result withholds most session events in
// handle_events and stops the machine in window_loop_iteration.
bool focus_paused() {
    bool focus = s_win && (SDL_GetWindowFlags(s_win) & SDL_WINDOW_INPUT_FOCUS) != 0;
    return window_focus_paused(s_pause_unfocused != 0, s_hidden != 0, focus);
}

// The screen's words for the slot note: the note itself goes to the console
// and to the control port's "state".
const char* s_note_shown_title = "";
// Both are borrowed pointers, not copies: what they point to has to live as long as the note can
// be shown. notice_toast points them at the note buffers themselves.
const char* s_note_shown_body = "";

// note() fills the buffers and sets the expiry but leaves the shown pointers alone, so the
// screen's words have to be chosen here as well; otherwise the previous message's pointers would
// stay in use.
void slot_note(bool load, bool ok, const char* message, const char* detail) {
    note(message, detail);
    window_slot_toast(load, ok, &s_note_shown_title, &s_note_shown_body);
}

// Builds the slot's file path in a "saves" folder beside the settings file, from the image path
// and whether it is a disk game. False means a path did not fit its buffer, which callers report
// before touching any file.
bool state_slot(char* out, size_t size) {
    char dir[1100];
    if (!window_sibling_path(cyc_settings_default_path(), "saves", dir, sizeof dir)) return false;
    plat_make_dir(dir);  // errors show up when the file is written
    return window_state_slot_path(dir, s_image, s_fds != 0, out, size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Callbacks shared with the menu

void request_quit() { s_running = 1; }
uint32_t frames_done() { return s_frames_done; }
uint64_t now_ms() { return SDL_GetTicks64(); }

// The note lives 2.5 s. A null detail becomes an empty body and drops the ": " from the console
// line. The screen's words are not set here; a caller that wants them goes through slot_note.
void note(const char* message, const char* detail) {
    if (!detail) detail = "";
    std::snprintf(s_note_title, sizeof s_note_title, "%s", message);
    std::snprintf(s_note_body, sizeof s_note_body, "%s", detail);
    s_note_until = SDL_GetTicks64() + 2500;
    std::printf("[cyc state] f=%ld %s%s%s\n", (long)s_frames_done, message, detail[0] ? ": " : "", detail);
    std::fflush(stdout);
}

// Shows the same words on the screen and in the control port's state, for 6 s rather than 2.5, and
// prints no console line. A null body is shown as empty.
void notice_toast(const char* title, const char* body) {
    std::snprintf(s_note_title, sizeof s_note_title, "%s", title);
    std::snprintf(s_note_body, sizeof s_note_body, "%s", body ? body : "");
    s_note_shown_title = s_note_title;
    s_note_shown_body = s_note_body;
    s_note_until = SDL_GetTicks64() + 6000;
}

bool save_state_slot() {
    char path[1200];
    char error[256] = "";
    if (!state_slot(path, sizeof path)) {
        slot_note(false, false, "STATE NOT SAVED", "the state path is too long");
        return false;
    }
    // Failure text ends up in `error`, which starts empty so that the note prints no detail if
    // nothing was written to it.
    bool ok = cyc_state_save_file(path, error, sizeof error);
    if (ok) slot_note(false, true, "STATE SAVED", nullptr);
    else slot_note(false, false, "STATE NOT SAVED", error);
    return ok;
}

bool load_state_slot() {
    char path[1200];
    char error[256] = "";
    if (!state_slot(path, sizeof path)) {
        slot_note(true, false, "STATE NOT LOADED", "the state path is too long");
        return false;
    }
    if (!cyc_state_load_file(path, error, sizeof error)) {
        slot_note(true, false, "STATE NOT LOADED", error);
        return false;
    }
    // The frame count follows the loaded state, so it can jump either way. It is set before the
    // scripts are told, because they receive the new number. A failed load returns earlier and
    // leaves the count and the session untouched.
    s_frames_done = cyc_ring_frame;
    scripts_state_loaded(long(s_frames_done));
    cyc_session_state_loaded();
    slot_note(true, true, "STATE LOADED", nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Controllers and input

void open_pads() {
    // The list is rebuilt from nothing on each device change, so a controller's slot can move when
    // another one is plugged in or removed. The old handles are closed first, or they would leak
    // when overwritten.
    for (int i = 0; i < s_pad_count; i++) SDL_GameControllerClose(s_pads[i]);
    s_pad_count = 0;
    int joysticks = SDL_NumJoysticks();
    for (int i = 0; i < joysticks && s_pad_count < CYC_MAX_PADS; i++) {
        if (!SDL_IsGameController(i)) continue;
        SDL_GameController* pad = SDL_GameControllerOpen(i);
        if (!pad) continue;
        // The slot is claimed only once the controller is open, which keeps s_pads free of gaps:
        // with device 0 a plain joystick and device 1 a controller, device 1 gets slot 0.
        int slot = s_pad_count++;
        s_pads[slot] = pad;
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), s_pad_guid[slot], sizeof s_pad_guid[slot]);
        const char* name = SDL_GameControllerName(pad);
        std::printf("[cyc input] controller %d: %s (%s)\n", slot, name ? name : "", s_pad_guid[slot]);
    }
    std::fflush(stdout);
}

void read_frame(cyc_input_snapshot* snapshot) {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    // A key is down when SDL or an injected hold says so, and a taken key overrides both.
    // Scancodes beyond SDL's own array read as up unless held.
    for (int i = 0; i < CYC_KEY_COUNT; i++)
        s_keys[i] = ((i < count && state[i]) || s_key_hold[i] > 0) && !s_key_taken[i];
    std::memset(snapshot, 0, sizeof *snapshot);
    snapshot->keys = s_keys;
    snapshot->key_count = CYC_KEY_COUNT;
    snapshot->pad_count = s_pad_count;
    // Bit b stands for SDL button b and axes keep SDL's numbering. Slots from pad_count on stay
    // zero from the memset above.
    for (int p = 0; p < s_pad_count; p++) {
        uint32_t bits = 0;
        for (int b = 0; b < CYC_PAD_BUTTONS; b++)
            if (SDL_GameControllerGetButton(s_pads[p], (SDL_GameControllerButton)b)) bits |= 1u << b;
        snapshot->pad_buttons[p] = bits;
        for (int a = 0; a < CYC_PAD_AXES; a++)
            snapshot->pad_axes[p][a] = SDL_GameControllerGetAxis(s_pads[p], (SDL_GameControllerAxis)a);
        snapshot->pad_guid[p] = s_pad_guid[p];
    }
}

// Column of the picture where the console's 256-pixel-wide image starts. A picture 400 wide that
// did not come from the renderer is centred: (400 - 256) / 2 = 72. For a rendered one the renderer
// gives the origin.
static int native_origin(int width) {
    if (width <= 256) return 0;
    return s_picture_rendered ? cyc_render_native_origin(width) : (width - 256) / 2;
}

// Goes from window to logical coordinates first, which undoes SDL's scaling and letterbox bars,
// and then to two results: the console's own coordinates for the light gun and the picture's for
// the crosshair.
void zapper_window_point(int window_x, int window_y, int* native_x, int* native_y, int* picture_x, int* picture_y) {
    float lx = 0, ly = 0;
    SDL_RenderWindowToLogical(s_ren, window_x, window_y, &lx, &ly);
    int w = 0, h = 0;
    window_picture(&w, &h);
    window_zapper_map(lx, ly, w, h, native_origin(w), native_x, native_y, picture_x, picture_y);
}

// ---------------------------------------------------------------------------
// Virtual controller and its script

bool window_vpad_attach() {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = CYC_PAD_AXES;
    desc.nbuttons = CYC_PAD_BUTTONS;
    // One bit per button, from bit 0 up: a count of 4 would give 0xF. The axis mask is built the
    // same way.
    desc.button_mask = (1u << CYC_PAD_BUTTONS) - 1;
    desc.axis_mask = (1u << CYC_PAD_AXES) - 1;
    desc.name = "Carvallex virtual controller";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0) {
        s_vpad_joy = SDL_JoystickOpen(index);
        if (s_vpad_joy) return true;
        std::fprintf(stderr, "virtual controller: %s\n", SDL_GetError());
        // A device that cannot be opened is detached again, so that no controller stays in SDL's
        // list without a handle to drive it.
        SDL_JoystickDetachVirtual(index);
        return false;
    }
    std::fprintf(stderr, "virtual controller: %s\n", SDL_GetError());
    return false;
}

// Loads the whole script before attaching the controller. An unknown input or a failed allocation
// discards all steps read so far and attaches nothing, so a script never runs in part.
void window_vpad_start(const char* path) {
    // A controller script: a line per step, far below 64 MiB.
    file_why why;
    FILE* f = file_open_read(path, uint64_t(64) << 20, nullptr, &why, "--virtual-pad");
    if (!f) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, why.text);
        return;
    }
    int32_t capacity = 0;
    char line[TEXT_LINE_MAX_CHARS + 1];
    bool ok = true;
    while (ok && read_text_line(f, line)) {
        cyc_vpad_step step;
        char bad[256];
        // Negative means an unknown input, named in `bad`; positive a filled step; zero a line
        // that yields no step and is passed over.
        int r = window_vpad_line(line, &step, bad, sizeof bad);
        if (r < 0) {
            std::fprintf(stderr, "%s: unknown controller input %s\n", path, bad);
            ok = false;
        } else if (r > 0) {
            // Capacity goes 32, 64, 128 and so on. When realloc fails the old block is still owned
            // by s_vpad and is freed after the loop.
            if (s_vpad_count == capacity) {
                int32_t grown = capacity ? capacity * 2 : 32;
                void* p = std::realloc(s_vpad, (size_t)grown * sizeof *s_vpad);
                if (!p) {
                    std::fprintf(stderr, "cannot read %s\n", path);
                    ok = false;
                    break;
                }
                s_vpad = (cyc_vpad_step*)p;
                capacity = grown;
            }
            s_vpad[s_vpad_count++] = step;
        }
    }
    std::fclose(f);
    if (!ok) {
        std::free(s_vpad);
        s_vpad = nullptr;
        s_vpad_count = 0;
        return;
    }
    s_vpad_next = 0;
    if (window_vpad_attach()) {
        std::printf("[cyc input] virtual controller attached (%d steps)\n", s_vpad_count);
        std::fflush(stdout);
    }
}

static void vpad_steps() {
    if (!s_vpad_joy) return;
    bool applied = false;
    // Steps are taken in file order, and one whose frame is still ahead holds back those behind
    // it. If the count jumps from 9 to 12, steps for frames 10 and 12 are both applied at once and
    // the last one stands. s_vpad_next never moves back, so loading an earlier state does not
    // replay steps.
    while (s_vpad_next < s_vpad_count && s_vpad[s_vpad_next].frame <= (int64_t)s_frames_done) {
        const cyc_vpad_step& step = s_vpad[s_vpad_next++];
        for (int b = 0; b < CYC_PAD_BUTTONS; b++)
            SDL_JoystickSetVirtualButton(s_vpad_joy, b, (step.buttons >> b) & 1 ? SDL_PRESSED : SDL_RELEASED);
        for (int a = 0; a < CYC_PAD_AXES; a++) SDL_JoystickSetVirtualAxis(s_vpad_joy, a, step.axes[a]);
        applied = true;
    }
    if (applied) {
        std::printf("[cyc input] f=%ld virtual controller step %d\n", (long)s_frames_done, s_vpad_next);
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------------------
// One iteration

static void count_down_holds() {
    for (int sc = 0; sc < CYC_KEY_COUNT; sc++) {
        // A count of 3 found here leaves the key down for this iteration and the next, then
        // releases it in the third. The made-up key-up event lets handle_events, which runs next,
        // treat it like a real release and clear the key's taken mark.
        if (s_key_hold[sc] > 0 && --s_key_hold[sc] == 0) {
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_KEYUP;
            e.key.state = SDL_RELEASED;
            e.key.windowID = s_win ? SDL_GetWindowID(s_win) : 0;
            e.key.keysym.scancode = (SDL_Scancode)sc;
            e.key.keysym.sym = SDL_GetKeyFromScancode((SDL_Scancode)sc);
            SDL_PushEvent(&e);
        }
    }
    // A virtual button stays pressed by itself, so the end of its hold has to release it. The
    // action and shortcut holds below need no release: window_loop_iteration merges them into the
    // input while they are above zero.
    for (int b = 0; b < CYC_PAD_BUTTONS; b++)
        if (s_pad_hold[b] > 0 && --s_pad_hold[b] == 0 && s_vpad_joy)
            SDL_JoystickSetVirtualButton(s_vpad_joy, b, SDL_RELEASED);
    for (auto& player : s_act_hold)
        for (int32_t& hold : player)
            if (hold > 0) hold--;
    for (int32_t& hold : s_sc_hold)
        if (hold > 0) hold--;
}

// Finds which player the moved controller serves by evaluating the bindings on the present input;
// -1 when it serves neither. The event carries SDL's instance id, not a slot number, hence the
// comparison through the joystick handle.
static int axis_event_player(const SDL_ControllerAxisEvent& axis) {
    cyc_input_snapshot snapshot;
    cyc_input_result result;
    read_frame(&snapshot);
    cyc_input_eval(&s_set.bindings, &snapshot, &result);
    int player = -1;
    for (int p = 0; p < 2; p++) {
        int index = result.controller[p];
        if (index >= 0 && index < s_pad_count &&
            SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(s_pads[index])) == axis.which)
            player = p;  // player 2 wins when both
    }
    return player;
}

static void handle_events() {
    // Sampled once for the whole batch: when a key closes the menu, later events of the same batch
    // still go to the menu and are still kept from the session.
    bool m = menu_open();
    std::memset(s_key_pressed, 0, sizeof s_key_pressed);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Has to precede the key handling below, since cyc_ui_key_taken answers for the event last
        // passed in here.
        cyc_ui_process_event(&e);
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            int sc = e.key.keysym.scancode;
            if (sc >= 0 && sc < CYC_KEY_COUNT) {
                // Release ends a taken mark. An auto-repeat that is not taken changes nothing, so
                // a key still held after the capture stays masked, and a long press is not counted
                // as several taps.
                if (e.type == SDL_KEYUP) {
                    s_key_taken[sc] = 0;
                } else if (cyc_ui_key_taken()) {
                    s_key_taken[sc] = 1;
                } else if (!e.key.repeat) {
                    s_key_taken[sc] = 0;
                    s_key_pressed[sc] = 1;
                }
            }
        }
        // A removal reaches the session even while the menu is open or the focus is lost, and
        // before open_pads closes the handles. Other events are withheld in those states.
        if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
            cyc_session_event(&e, -1);
        } else if (!m && !focus_paused()) {
            cyc_session_event(&e, e.type == SDL_CONTROLLERAXISMOTION ? axis_event_player(e.caxis) : -1);
        }
        switch (e.type) {
        case SDL_QUIT: s_running = 1; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                int ow = 0, oh = 0;
                SDL_GetRendererOutputSize(s_ren, &ow, &oh);
                // Decided anew for each size, from the output and the texture dimensions, and
                // given to SDL only when it differs from the current mode.
                bool want = window_integer_scale(s_set.integer_scale, ow, oh, s_tex_w, s_tex_h);
                if ((SDL_RenderGetIntegerScale(s_ren) == SDL_TRUE) != want)
                    SDL_RenderSetIntegerScale(s_ren, want ? SDL_TRUE : SDL_FALSE);
                cyc_video_window_resized(ow, oh);
            }
            break;
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED: open_pads(); break;
        case SDL_KEYDOWN:
            if (m) {
                // A negative kind means the key does not navigate. The menu shortcut's key is
                // passed along because its binding can change what a key does in the menu.
                int kind = window_menu_key_nav(e.key.keysym.scancode, s_set.bindings.shortcut[CYC_SC_MENU].key);
                if (kind >= 0) cyc_ui_nav(kind, e.key.repeat != 0);
            }
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            if (m) {
                int kind = window_menu_button_nav(e.cbutton.button, s_set.bindings.shortcut[CYC_SC_MENU].pad);
                if (kind >= 0) cyc_ui_nav(kind, false);
            }
            break;
        default: break;
        }
    }
}

// Screenshot shortcut: the presented picture as the first free
// cyc_shot_NNNN.png of the working folder. The name is taken by creating the
// file exclusively, so screenshots of earlier runs are never overwritten.
static void take_screenshot() {
    int w = 0, h = 0;
    const uint32_t* pixels = window_picture(&w, &h);
    // The counter lives in s_loop and moves on with each try, so the next screenshot starts behind
    // the last name used. With 0000 and 0001 already on disk, the first one lands on 0002. Only an
    // existing file leads to another try; any other error gives up.
    for (int tries = 0; tries < 10000; tries++) {
        char name[64];
        std::snprintf(name, sizeof name, "cyc_shot_%04d.png", s_loop.shot_counter);
        s_loop.shot_counter++;
        bool exists = false;
        int handle = plat_create_exclusive(name, &exists, 0666);
        if (handle < 0) {
            if (exists) continue;
            return;
        }
        // The empty file has reserved the name; the PNG writer then opens it by path. If writing
        // fails, the file is removed so that no empty or partial picture stays behind.
        plat_close_handle(handle);
        int error = 0;
        if (cyc_write_png(name, pixels, w, h, &error)) {
            std::printf("saved %s\n", name);
            std::fflush(stdout);
        } else {
            output_failed(name, error);
            plat_remove_file(name);
        }
        return;
    }
}

// A shortcut is pressed when its flag rises, or when its key went down during
// this iteration's events (a tap already released by now); a press seen both
// ways counts once.
static void shortcut_presses(const cyc_input_result& in) {
    // The range check keeps an unbound shortcut (0 or below) and a scancode beyond the table from
    // indexing s_key_pressed.
    auto tapped = [&](int sc) {
        const int32_t key = s_set.bindings.shortcut[sc].key;
        return key > 0 && key < CYC_KEY_COUNT && s_key_pressed[key];
    };
    auto pressed = [&](int sc) { return (in.shortcut[sc] && !s_loop.prev_shortcut[sc]) || tapped(sc); };
    // The menu comes first, so the save and load tests below see its new state: a press that opens
    // the menu together with a save press does not save.
    if (pressed(CYC_SC_MENU) && s_have_menu) {
        cyc_ui_toggle_menu();
        std::printf("[cyc ui] f=%ld menu %s\n", (long)s_frames_done, cyc_ui_menu_open() ? "open" : "closed");
        std::fflush(stdout);
    }
    if (pressed(CYC_SC_DISK) && s_fds) cyc_host_disk_press(now_ms(), (long)s_frames_done);
    if (pressed(CYC_SC_FULLSCREEN)) {
        s_set.fullscreen = s_set.fullscreen == 0 ? 1 : 0;
        apply_settings();
        save_settings();
    }
    if (pressed(CYC_SC_SAVE_STATE) && !menu_open()) save_state_slot();
    if (pressed(CYC_SC_LOAD_STATE) && !menu_open()) load_state_slot();
    if (pressed(CYC_SC_SCREENSHOT)) take_screenshot();
    // Updated even while the menu is open, so a shortcut held down as the menu closes does not
    // count as a new press.
    for (int sc = 0; sc < CYC_SHORTCUTS; sc++) s_loop.prev_shortcut[sc] = in.shortcut[sc];
}

static void update_toast() {
    static char tt[64], tb[256];
    uint64_t now = now_ms();
    const char* title = nullptr;
    const char* body = nullptr;
    const char* shown_title = nullptr;
    const char* shown_body = nullptr;
    cyc_disk_toast toast{};
    // The disk message wins over a note. The note's time runs on meanwhile, so it appears
    // afterwards only if some of it is left.
    if (s_fds && cyc_disk_action_toast(cyc_host_disk_action(), now, &toast)) {
        char hint[64];
        cyc_binding_hint(&s_set.bindings.shortcut[CYC_SC_DISK], hint, sizeof hint);
        cyc_disk_toast_text(&toast, hint, tt, sizeof tt, tb, sizeof tb);
        title = shown_title = tt;
        body = shown_body = tb;
    } else if (s_note_until > now) {
        // The note in the menu's words on the screen, as it stands for the
        // control port.
        title = s_note_title;
        body = s_note_body;
        shown_title = s_note_shown_title;
        shown_body = s_note_shown_body;
    }
    // Called on every iteration; with neither message current both pointers are null, which takes
    // the expired toast down.
    cyc_ui_set_toast(shown_title, shown_body);
    s_toast_up = title != nullptr;
    std::snprintf(s_toast_title, sizeof s_toast_title, "%s", title ? title : "");
    std::snprintf(s_toast_body, sizeof s_toast_body, "%s", body ? body : "");
}

static void light_gun() {
    cyc_zapper_info z;
    cyc_zapper_state(&z);
    // With no gun on a port, or while its aim is overridden, the mouse must not touch the gun's
    // state.
    if (z.port == 0 || s_zapper_override) return;
    int mx = 0, my = 0;
    Uint32 buttons = SDL_GetMouseState(&mx, &my);
    bool left = (buttons & SDL_BUTTON_LMASK) != 0;
    // Set when the menu closes. The click that closed it may still be held, so the trigger reads
    // as up until the button has been seen released once.
    if (s_zapper_release) {
        if (!left) s_zapper_release = 0;
        left = false;
    }
    if (s_set.zapper_mouse && s_win && SDL_GetMouseFocus() == s_win) {
        int nx = -1, ny = -1;
        zapper_window_point(mx, my, &nx, &ny, &s_aim_x, &s_aim_y);
        cyc_set_zapper((unsigned)nx, ny, left ? 1 : 0);
    } else {
        // Away from the window, or with mouse aiming off, the gun points nowhere and its trigger
        // is up; the -1 aim also hides the crosshair.
        s_aim_x = s_aim_y = -1;
        cyc_set_zapper((unsigned)-1, -1, 0);
    }
}

static void move_audio(bool fast, bool paused) {
    // Empties the console's audio buffer on every iteration, even when nothing is to be heard.
    // Blocks that are not queued are dropped, so they are not played late.
    for (;;) {
        int n = cyc_audio_read(s_audio_block, 4096);
        if (n <= 0) break;
        cyc_session_audio_mix(s_audio_block, n);
        s_loop.produced_samples += (uint64_t)n;
        SDL_AudioDeviceID dev = s_loop.audio_device;
        uint32_t queued = dev ? SDL_GetQueuedAudioSize(dev) : 0;
        // Skips only this block and goes on draining. The sample was already counted as produced,
        // so produced_samples and queued_samples drift apart by what was dropped.
        if (!window_audio_queue(dev != 0, fast, paused, s_set.audio_enabled, queued, s_loop.audio_rate)) continue;
        window_audio_volume(s_audio_block, n, s_set.volume);
        // Lengths are in bytes and a sample takes two: a full block of 4096 samples is 8192 bytes.
        if (SDL_QueueAudio(dev, s_audio_block, (Uint32)n * 2) == 0) s_loop.queued_samples += (uint64_t)n;
    }
}

static void draw_crosshair(int width) {
    cyc_zapper_info z;
    cyc_zapper_state(&z);
    if (z.port == 0 || !s_set.zapper_crosshair || menu_open()) return;
    int x = -1, y = -1;
    // The mouse aim is already in picture columns. An overriding aim is in console columns and
    // needs the origin added: column 100 with an origin of 72 is drawn at 172.
    if (!s_zapper_override) {
        x = s_aim_x;
        y = s_aim_y;
    } else if (z.x >= 0) {
        x = z.x + native_origin(width);
        y = z.y;
    }
    if (x < 0 || x >= width) return;
    // A black cross 11 long and 3 thick lies under a white one 9 long and 1 thick, which leaves a
    // one-pixel dark edge and keeps it visible on light and dark pictures.
    SDL_SetRenderDrawColor(s_ren, 0, 0, 0, 255);
    SDL_Rect h{x - 5, y - 1, 11, 3}, v{x - 1, y - 5, 3, 11};
    SDL_RenderFillRect(s_ren, &h);
    SDL_RenderFillRect(s_ren, &v);
    SDL_SetRenderDrawColor(s_ren, 255, 255, 255, 255);
    SDL_RenderDrawLine(s_ren, x - 4, y, x + 4, y);
    SDL_RenderDrawLine(s_ren, x, y - 4, x, y + 4);
}

// The whole renderer output as ARGB pixels (malloc'ed), or null.
static uint32_t* read_output(int* w, int* h) {
    if (SDL_GetRendererOutputSize(s_ren, w, h) != 0 || *w <= 0 || *h <= 0) return nullptr;
    uint32_t* pixels = (uint32_t*)std::malloc((size_t)*w * (size_t)*h * 4);
    if (!pixels) return nullptr;
    SDL_Rect viewport;
    SDL_RenderGetViewport(s_ren, &viewport);
    // With a null rectangle SDL reads the current viewport, which would leave out the bars around
    // a scaled picture. The viewport is lifted for the read and put back, also when the read
    // fails, because later drawing depends on it. The caller frees the returned pixels.
    SDL_RenderSetViewport(s_ren, nullptr);
    int r = SDL_RenderReadPixels(s_ren, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels, *w * 4);
    SDL_RenderSetViewport(s_ren, &viewport);
    if (r != 0) {
        std::free(pixels);
        return nullptr;
    }
    return pixels;
}

// The pending TCP window screenshot, after the menu is drawn; `drawn` is
// false when no texture could be made for the picture.
static void tcp_window_shot(bool drawn) {
    int32_t id = -1;
    const char* given = "";
    bool answer = true;
    // Taking the request clears it, so each one is handled in a single present.
    if (!tcp_ui_shot_take(&id, &given, &answer)) return;
    if (!drawn) {
        if (answer) cyc_tcp_err(id, "screenshot: the window could not draw the picture");
        return;
    }
    int w = 0, h = 0;
    uint32_t* pixels = read_output(&w, &h);
    int error = 0;
    const bool written = pixels && cyc_write_png(s_ui_shot, pixels, w, h, &error);
    // A request that wants no answer still has its file written, but neither success nor failure
    // is reported.
    if (!answer) {
        std::free(pixels);
        return;
    }
    if (written) {
        tcp_ui_shot_written(given);
        char quoted[2100];
        char members[2200];
        // The reply names the path as the client gave it, while the file itself is written to
        // s_ui_shot.
        cyc_tcp_quote(given, quoted, sizeof quoted);
        std::snprintf(members, sizeof members, "\"path\":%s,\"size\":[%d,%d]", quoted, w, h);
        cyc_tcp_ok(id, members);
    } else if (!pixels) {
        char text[600];
        std::snprintf(text, sizeof text, "screenshot: the window's picture could not be read (%s)", SDL_GetError());
        cyc_tcp_err(id, text);
    } else {
        // The file's own reason, as every output that cannot be written says it.
        char text[2300];
        std::snprintf(text, sizeof text, "%s", plat_out_message(given, error));
        cyc_tcp_err(id, text);
    }
    std::free(pixels);
}

static void present_out_capture() {
    // Counts loop iterations, not machine frames, and checks only those that present: with 3,
    // iterations 0, 3, 6 and so on. The name carries the frame number, so captures made during a
    // pause write to the same name again.
    if (!s_present_out || s_present_every <= 0 || s_loop.iteration % (uint64_t)s_present_every != 0) return;
    int w = 0, h = 0;
    uint32_t* pixels = read_output(&w, &h);
    if (!pixels) return;
    char name[1024];
    numbered_path(name, s_present_out, (long)s_frames_done);
    int error = 0;
    if (!cyc_write_png(name, pixels, w, h, &error)) output_failed(name, error);
    std::free(pixels);
}

static void present(uint64_t now) {
    int w = 0, h = 0;
    const uint32_t* pixels = window_picture(&w, &h);
    // Without a texture nothing is drawn, but the steps below still run, so a waiting screenshot
    // request gets its error instead of no reply.
    bool drawn = ensure_texture(w, h);
    if (drawn) {
        SDL_UpdateTexture(s_tex, nullptr, pixels, w * 4);
        SDL_SetRenderDrawColor(s_ren, 0, 0, 0, 255);
        SDL_RenderClear(s_ren);
        SDL_Rect dst{0, 0, w, h};
        SDL_RenderCopy(s_ren, s_tex, nullptr, &dst);
        draw_crosshair(w);
        cyc_ui_render();
    }
    // Both captures read the back buffer, whose contents are undefined after SDL_RenderPresent, so
    // they have to come before it and after the menu is drawn.
    tcp_window_shot(drawn);
    present_out_capture();
    SDL_RenderPresent(s_ren);
    s_loop.last_present = now;
    cyc_video_apply_pending();
}

void window_loop_iteration() {
    // Scripted and remote input goes in before the events are polled and the snapshot is read, so
    // it counts in this same iteration. SDL takes over virtual button changes while the events are
    // pumped.
    vpad_steps();
    cyc_tcp_poll();
    count_down_holds();
    handle_events();

    cyc_input_snapshot snapshot;
    cyc_input_result input;
    read_frame(&snapshot);
    cyc_input_eval(&s_set.bindings, &snapshot, &input);
    // Pad bit of each button index, highest bit first: index 0 gives 0x80, index 3 gives 0x10.
    // Held actions are added after the bindings are evaluated and so work whatever keys are bound.
    static const uint8_t BITS[CYC_BUTTONS] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    for (int p = 0; p < 2; p++)
        for (int b = 0; b < CYC_BUTTONS; b++)
            if (s_act_hold[p][b] > 0) input.pad[p] |= BITS[b];
    for (int sc = 0; sc < CYC_SHORTCUTS; sc++)
        if (s_sc_hold[sc] > 0) input.shortcut[sc] = 1;

    // Runs before the menu state is read below, so opening the menu already stops the machine in
    // this iteration.
    shortcut_presses(input);

    bool open = menu_open();
    // On the iteration in which the menu closes, buttons and trigger may still be down from using
    // it; both guards are set before the next machine frame reads them.
    if (s_loop.prev_menu_open && !open) {
        s_zapper_release = 1;
        s_loop.hold_input = true;
    }
    s_loop.prev_menu_open = open;

    update_toast();

    // A pause skips the machine frame and keeps s_frames_done still, while audio draining,
    // presenting and pacing go on; otherwise the menu could not be drawn or operated.
    bool paused = open || focus_paused();
    bool fast = false;
    bool unpaced = false;
    if (!paused) {
        uint8_t pads[2] = {input.pad[0], input.pad[1]};
        // Order matters: the replay may change the pads first, then the copy for the session's
        // logical input is taken, and only then does the hold after the menu act on what the
        // console receives.
        cyc_host_window_replay(s_frames_done, pads, 2);
        uint8_t logical[2] = {pads[0], pads[1]};
        window_hold_input(&s_loop.hold_input, pads);
        cyc_host_disk_frame(now_ms(), (long)s_frames_done);
        cyc_session_logical_input(logical, 2);
        cyc_session_input(pads);
        cyc_set_controller(0, pads[0]);
        cyc_set_controller(1, pads[1]);
        light_gun();
        cyc_session_frame_begin();
        cyc_run_frame();
        cyc_session_frame_end();
        // Raised after the session has closed the frame and before the host hears of it, so the
        // host gets the number of finished frames: 1 after the first.
        s_frames_done++;
        cyc_host_frame_done(s_frames_done);
        unpaced = s_fds && cyc_host_frame_unpaced();
        fast = input.shortcut[CYC_SC_FAST_FORWARD] || unpaced;
    }

    move_audio(fast, paused);

    bool want_vsync = window_vsync_wanted(s_set.vsync, fast, s_uncapped != 0);
    // The flag changes only when SDL accepts the switch, so a refused change is tried again on the
    // next iteration. Fast running needs vsync off, or presenting would hold it to the display's
    // rate.
    if (want_vsync != (s_vsync_active != 0) && s_vsync_supported && SDL_RenderSetVSync(s_ren, want_vsync) == 0)
        s_vsync_active = want_vsync;

    uint64_t now = plat_perf_counter();
    window_present_in decision{s_vsync_active != 0, paused, fast, s_uncapped != 0, unpaced, now,
                               s_loop.deadline, s_loop.period, s_loop.last_present};
    if (window_should_present(decision)) present(now);

    // A negative limit means none. Setting s_running to 1 asks the loop to stop, as request_quit
    // does; with a limit of 600 that happens once 600 frames are done.
    if (s_exit_after >= 0 && (int64_t)s_frames_done >= s_exit_after) s_running = 1;

    // Read again after presenting, so that time spent drawing or waiting for vsync is taken off
    // this frame's wait.
    uint64_t after = plat_perf_counter();
    window_pace pace =
        window_pace_next(s_loop.deadline, after, s_loop.period, plat_perf_frequency(), fast || s_uncapped);
    // The sleep covers the bulk in whole milliseconds; the busy loop below covers the remainder,
    // which a sleep could overshoot.
    if (pace.sleep_ms) plat_sleep_ms(pace.sleep_ms);
    if (pace.spin)
        while (plat_perf_counter() < pace.deadline) {
        }
    s_loop.deadline = pace.deadline;
    s_loop.iteration++;
}
