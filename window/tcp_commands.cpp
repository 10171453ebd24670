// The window's control commands: each reads its members from the request
// line, acts on the window, the machine or the session, and sends one reply.
//
// Files are written only inside the runtime's working folder: the control
// port is open to every account on the machine, so a request must not be able
// to make the player's account write anywhere else.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extensions/hooks.h"
#include "extensions/mod_api.h"
#include "extensions/presentation.h"
#include "extensions/session.h"
#include "extensions/state_file.h"
#include "extensions/video_modes.h"
#include "cart/fds_media.h"
#include "host/disk_action.h"
#include "host/fds_hle_host.h"
#include "host/fds_save.h"
#include "host/png.h"
#include "host/scripts.h"
#include "machine/console.h"
#include "machine/ring.h"
#include "machine/zapper.h"
#include "native/module.h"
#include "native/run.h"
#include "platform/file_out.h"
#include "platform/platform.h"
#include "platform/run_outputs.h"
#include "window/menu.h"
#include "window/tcp.h"
#include "window/window_state.h"

namespace {

// Length limit of a path as a request spells it, shared by path_member and s_ui_given, so a path
// that passed the one always fits the other.
constexpr size_t PATH_TEXT = 1024;  // path members: at most 1023 characters
constexpr size_t RESOLVED = 4096;

// The pending "ui" screenshot and the client that asked for it.
bool s_ui_pending = false;
// Serial of the asking client, LOCAL_CAPTURE for a capture nobody is to be told about, or 0 for
// none. It is compared again when the shot is taken, because another client may have connected
// meanwhile.
uint32_t s_ui_client = 0;
// The path as the request spelled it, kept beside the resolved one in s_ui_shot because claims are
// made under the given spelling.
char s_ui_given[PATH_TEXT];

// How many frames an injected key, button or action is held. A missing member leaves the default
// of 3, and the rest is clamped: 0 becomes 1 and 50000 becomes 36000.
int32_t frames_member(const char* line) {
    int32_t frames = 3;
    cyc_tcp_long(line, "frames", &frames);
    return frames < 1 ? 1 : frames > 36000 ? 36000 : frames;
}

// A path member that is present and not longer than its buffer.
bool path_member(const char* line, char* path) {
    // A cut path would name some other file, so it counts as missing, and so does an empty one.
    bool cut = false;
    return cyc_tcp_str(line, "path", path, PATH_TEXT, &cut) && !cut && path[0];
}

// The absolute form of a path to be written, when it lies inside the working
// folder with links followed. A name that is itself a link whose target does
// not exist yet is refused too, since writing would follow it. A runtime
// started from the root folder has no folder to keep peers in ("inside" would
// be the whole system), so it writes nothing for them.
bool writable_path(const char* path, char* out, size_t size) {
    char cwd[RESOLVED];
    // Both paths go through the same call, so that the prefix comparison below works on two
    // absolute forms.
    if (!plat_absolute_path(".", cwd, sizeof cwd) || !plat_absolute_path(path, out, size)) return false;
    const size_t n = std::strlen(cwd);
    if (n <= 1) return false;
    // The character after the prefix must be a slash, or a neighbour with a longer name would
    // pass. With cwd "/srv/run", n is 8: "/srv/run/a.png" is accepted, "/srv/runner/a.png" fails
    // at out[8], and "/srv/run/" fails because no name follows.
    if (std::strncmp(out, cwd, n) != 0 || out[n] != '/' || out[n + 1] == 0) return false;
    return !plat_path_is_link(out);
}

// The writers of the commands as the run's output claims name them
// (platform/run_outputs.h): a file one of them has written is theirs, and
// no other output of the run writes it; a client may write its own file again
// with the same command.
constexpr char SCREENSHOT[] = "the control port's screenshot";
constexpr char RING_DUMP[] = "the control port's ring_dump";
constexpr char SAVE_STATE[] = "the control port's save_state";

// Whether the command may write the file: false, after the error answer
// naming both writers, when another output of the run claimed it. The file is
// claimed once written (a write that fails claims nothing).
bool claimable(int32_t id, const char* path, const char* what, file_role role) {
    char why[2600];
    if (run_output_claimable(path, what, role, why, sizeof why)) return true;
    cyc_tcp_err(id, why);
    return false;
}
// Called after the file is on disk, so the text the claim leaves in why is dropped: there is no
// longer a write to refuse.
void written(const char* path, const char* what, file_role role) {
    char why[2600];
    run_output_claim(path, what, role, why, sizeof why);
}

const char* truth(bool value) { return value ? "true" : "false"; }

// Column of a wide picture at which the 256 native columns begin. A rendered picture asks the
// renderer; otherwise the native part is taken as centred, so a width of 426 gives (426 - 256) / 2
// = 85.
int picture_origin(int width) {
    if (width <= 256) return 0;
    return s_picture_rendered ? cyc_render_native_origin(width) : (width - 256) / 2;
}

// The position in NAMES is the mode number, the same numbering as the WORDS table in tcp_video; a
// new mode has to be added to both, and to the range check here.
const char* mode_name(int mode) {
    static const char* const NAMES[] = {"stock", "16:9", "21:9", "32:9", "fit"};
    return mode >= 0 && mode < 5 ? NAMES[mode] : "?";
}

}  // namespace

// The "client" of a capture the window's own tests ask for: nobody to answer.
constexpr uint32_t LOCAL_CAPTURE = UINT32_MAX;

// Takes the request at most once. The outputs are written only when the result is true, and
// *given_path then points into s_ui_given, whose text lasts until the next ui request overwrites
// it.
bool tcp_ui_shot_take(int32_t* id, const char** given_path, bool* answer) {
    // The test against 0 matters because the serial is 0 while no client is connected: without it,
    // an empty request would match an empty connection. A request from a client that has since
    // been replaced fails the comparison and is dropped, so its id is never answered to the
    // newcomer.
    bool due = s_ui_pending && s_ui_client != 0 &&
               (s_ui_client == LOCAL_CAPTURE || s_ui_client == cyc_tcp_client_serial());
    s_ui_pending = false;
    if (!due) {
        s_ui_shot_id = -1;
        return false;
    }
    *id = s_ui_shot_id;
    *given_path = s_ui_given;
    *answer = s_ui_client != LOCAL_CAPTURE;
    s_ui_shot_id = -1;
    s_ui_client = 0;
    return true;
}

// Fills the same slot as a client's ui request, but with the path unresolved and an id of -1,
// since no reply will carry it.
bool tcp_ui_shot_local(const char* path) {
    const size_t n = std::strlen(path);
    // Using >= keeps room for the terminating zero, which the n + 1 copies include.
    if (n >= sizeof s_ui_shot || n >= sizeof s_ui_given) return false;
    std::memcpy(s_ui_shot, path, n + 1);
    std::memcpy(s_ui_given, path, n + 1);
    s_ui_shot_id = -1;
    s_ui_client = LOCAL_CAPTURE;
    s_ui_pending = true;
    return true;
}

// Claims under the same writer name as the picture layer, so a client may write one file with
// either layer.
void tcp_ui_shot_written(const char* given_path) { written(given_path, SCREENSHOT, FILE_ROLE_NONE); }

void tcp_ui_shot_forget() {
    s_ui_pending = false;
    s_ui_client = 0;
    s_ui_shot_id = -1;
}

void tcp_ping(int32_t id, const char*) {
    char members[64];
    std::snprintf(members, sizeof members, "\"frame\":%ld", (long)s_frames_done);
    cyc_tcp_ok(id, members);
}

// Serves as both setter and query: without members it changes nothing and only reports. Setting an
// aim or trigger also sets s_zapper_override, which is reported inverted as "mouse".
void tcp_zapper(int32_t id, const char* line) {
    cyc_zapper_info z;
    cyc_zapper_state(&z);
    if (z.port == 0) {
        cyc_tcp_err(id, "no Zapper attached");
        return;
    }
    // Starting from the current state lets a request give only some members: "trigger" alone fires
    // at the present aim, and "x" alone keeps y.
    int32_t x = z.x, y = z.y;
    uint8_t trigger = z.trigger;
    bool have_x = cyc_tcp_long(line, "x", &x);
    bool have_y = cyc_tcp_long(line, "y", &y);
    bool have_trigger = cyc_tcp_bool(line, "trigger", &trigger);
    int32_t wx = 0, wy = 0;
    // Window coordinates count only as a pair and then win over x and y. They are converted to
    // native ones first, since cyc_set_zapper is given native coordinates in both branches.
    if (cyc_tcp_long(line, "window_x", &wx) && cyc_tcp_long(line, "window_y", &wy)) {
        int px = -1, py = -1, nx = -1, ny = -1;
        zapper_window_point(wx, wy, &nx, &ny, &px, &py);
        s_zapper_override = 1;
        cyc_set_zapper((unsigned)nx, ny, trigger);
    } else if (have_x || have_y || have_trigger) {
        s_zapper_override = 1;
        cyc_set_zapper((unsigned)x, y, trigger);
    }
    // Handled last, so "mouse":true hands control back to the mouse even when the same request
    // also set an aim.
    uint8_t mouse = 0;
    if (cyc_tcp_bool(line, "mouse", &mouse)) s_zapper_override = mouse ? 0 : 1;
    // Read again so that the reply is built from the state after the change, not from the values
    // the request started with.
    cyc_zapper_state(&z);
    int w = 0, h = 0;
    window_picture(&w, &h);
    char members[512];
    std::snprintf(members, sizeof members,
                  "\"port\":%u,\"aim\":[%d,%d],\"trigger\":%s,\"light\":%s,\"mouse\":%s,\"mouse_enabled\":%s,"
                  "\"crosshair\":%s,\"picture_width\":%d,\"native_origin\":%d",
                  (unsigned)z.port, z.x, z.y, truth(z.trigger), truth(z.light), truth(!s_zapper_override),
                  truth(s_set.zapper_mouse != 0), truth(s_set.zapper_crosshair != 0), w, picture_origin(w));
    cyc_tcp_ok(id, members);
}

// Builds one JSON object in a fixed buffer. The texts pass through cyc_tcp_quote first, which is
// why the format has bare %s for them, and disk values fall back to -1, 0 or false for a program
// without a disk.
void tcp_state(int32_t id, const char*) {
    char title[160], body[400], hle[96], disk_save[96], binding[96], hint[64];
    cyc_tcp_quote(s_toast_up ? s_toast_title : "", title, sizeof title);
    cyc_tcp_quote(s_toast_up ? s_toast_body : "", body, sizeof body);
    cyc_tcp_quote(s_fds ? cyc_host_hle_text() : "", hle, sizeof hle);
    cyc_tcp_quote(s_fds ? cyc_host_disk_save_status() : "", disk_save, sizeof disk_save);
    cyc_binding_hint(&s_set.bindings.shortcut[CYC_SC_DISK], hint, sizeof hint);
    cyc_tcp_quote(hint, binding, sizeof binding);
    int w = 0, h = 0;
    window_picture(&w, &h);
    bool vsync_now = false;
    SDL_RendererInfo info;
    // The renderer is asked for its real flag, because a driver may not grant vsync. The reply
    // carries this beside the setting, so a client can tell requested from active.
    if (s_ren && SDL_GetRendererInfo(s_ren, &info) == 0) vsync_now = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    bool menu = s_have_menu && cyc_ui_menu_open();
    const bool disk = s_fds != 0;
    char text[2300];
    int n = std::snprintf(
        text, sizeof text,
        "\"frame\":%ld,\"menu_open\":%s,\"fds\":%s,\"side\":%d,\"sides\":%u,\"motor\":%s,\"writing\":%s,"
        "\"toast\":{\"visible\":%s,\"title\":%s,\"body\":%s},\"hle\":%s,\"disk_save\":%s,\"disk_binding\":%s,"
        "\"picture\":[%d,%d],\"dev_ui\":false,\"recomp_ui\":true,\"native\":%s,\"vsync_requested\":%s,"
        "\"vsync_active\":%s,\"pads\":[",
        (long)s_frames_done, truth(menu), truth(disk), disk ? cyc_fds_side() : -1,
        disk ? cyc_fds_side_count() : 0u, truth(disk && cyc_fds_motor_on()), truth(disk && cyc_fds_writing()),
        truth(s_toast_up != 0),
        title, body, hle, disk_save, binding, w, h, truth(cyc_run_native != 0), truth(s_set.vsync != 0),
        truth(vsync_now));
    size_t used = n > 0 ? (size_t)n : 0;
    // A pad is added only while fewer than 1984 of the 2300 bytes are used, which leaves at least
    // 317 for that pad and the closing bracket.
    for (int i = 0; i < s_pad_count && used < 1984; i++) {
        uint32_t bits = 0;
        // Bit b stands for SDL controller button b, so A (0) and Start (6) held together are
        // reported as 1 + 64 = 65.
        for (int b = 0; b < CYC_PAD_BUTTONS; b++)
            if (SDL_GameControllerGetButton(s_pads[i], (SDL_GameControllerButton)b)) bits |= 1u << b;
        int k = std::snprintf(text + used, sizeof text - used, "%s{\"guid\":\"%s\",\"buttons\":%u}", i ? "," : "",
                              s_pad_guid[i], bits);
        if (k > 0) used += (size_t)k;
    }
    std::snprintf(text + used, sizeof text - used, "]");
    cyc_tcp_ok(id, text);
}

// A key press has two parts: a key-down event pushed to SDL's queue and a frame count in
// s_key_hold. The parsed code must lie from 1 to CYC_KEY_COUNT - 1, as it serves both as index and
// as scancode.
void tcp_key(int32_t id, const char* line) {
    char name[64];
    int32_t sc = 0;
    if (!cyc_tcp_str(line, "name", name, sizeof name) || !cyc_key_parse(name, &sc) || sc <= 0 ||
        sc >= CYC_KEY_COUNT) {
        cyc_tcp_err(id, "key: name must be an SDL key name (\"D\", \"Return\", \"Escape\", \"F1\")");
        return;
    }
    // A key that is still held gets no second key-down event. The request only replaces the
    // remaining time, so 10 frames left and "frames":3 becomes 3, not 13.
    if (s_key_hold[sc] <= 0) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.repeat = 0;
        e.key.windowID = s_win ? SDL_GetWindowID(s_win) : 0;
        e.key.keysym.scancode = (SDL_Scancode)sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode((SDL_Scancode)sc);
        SDL_PushEvent(&e);
    }
    s_key_hold[sc] = frames_member(line);
    cyc_tcp_ok(id, nullptr);
}

void tcp_pad(int32_t id, const char* line) {
    char buttons[128];
    if (!cyc_tcp_str(line, "buttons", buttons, sizeof buttons)) {
        cyc_tcp_err(id, "pad: buttons is SDL controller button names joined by + (\"leftshoulder\", \"a+start\")");
        return;
    }
    int32_t code = 0;
    uint32_t mask = 0;
    // A code below the axis range is one button, stored as its number plus 1; a chord code carries
    // a bit mask above its base, so base + 65 means buttons 0 and 6. Axis codes match neither
    // branch, leave the mask at 0 and end in the error below.
    if (cyc_pad_parse(buttons, &code)) {
        if (code >= 1 && code < CYC_PAD_AXIS_BASE) mask = 1u << (code - 1);
        else if (code >= CYC_PAD_CHORD_BASE) mask = (uint32_t)(code - CYC_PAD_CHORD_BASE);
    }
    // Drops bits beyond the last button before the test for 0. Otherwise a mask with only such
    // bits would be answered ok although the loop below pressed nothing.
    mask &= (1u << CYC_PAD_BUTTONS) - 1;
    if (mask == 0) {
        cyc_tcp_err(id, "pad: unknown button names");
        return;
    }
    // The virtual controller is attached on demand, after the names were checked, so a malformed
    // request does not create one. Events are pumped before open_pads runs so that SDL can
    // register the new device.
    if (!s_vpad_joy) {
        bool attached = window_vpad_attach();
        SDL_PumpEvents();
        open_pads();
        if (!attached) {
            cyc_tcp_err(id, "pad: no virtual controller");
            return;
        }
    }
    int32_t frames = frames_member(line);
    // Each button has its own count, so a later request for other buttons does not shorten or
    // release those already held.
    for (int b = 0; b < CYC_PAD_BUTTONS; b++)
        if (mask >> b & 1) {
            SDL_JoystickSetVirtualButton(s_vpad_joy, b, SDL_PRESSED);
            s_pad_hold[b] = frames;
        }
    cyc_tcp_ok(id, nullptr);
}

// Looks the name up first among the shortcuts, then among the console buttons, and only stores a
// hold count. A shortcut ignores "player", and a name found in both tables would be taken as the
// shortcut.
void tcp_action(int32_t id, const char* line) {
    char name[32];
    if (!cyc_tcp_str(line, "name", name, sizeof name)) {
        cyc_tcp_err(id, "action: name");
        return;
    }
    int32_t player = 1;
    cyc_tcp_long(line, "player", &player);
    int32_t frames = frames_member(line);
    for (int sc = 0; sc < CYC_SHORTCUTS; sc++)
        if (std::strcmp(name, cyc_shortcut_key(sc)) == 0) {
            s_sc_hold[sc] = frames;
            cyc_tcp_ok(id, nullptr);
            return;
        }
    // The player is checked before it is used as an index. A valid button name with player 3
    // therefore matches nothing here and falls through to the error.
    for (int b = 0; b < CYC_BUTTONS; b++)
        if (std::strcmp(name, cyc_button_key(b)) == 0 && (player == 1 || player == 2)) {
            s_act_hold[player - 1][b] = frames;
            cyc_tcp_ok(id, nullptr);
            return;
        }
    cyc_tcp_err(id, "action: a shortcut (disk, menu, fast_forward, screenshot, fullscreen) or a button (a ... right)");
}

void tcp_disk(int32_t id, const char* line) {
    if (!s_fds) {
        cyc_tcp_err(id, "disk: not a disk program");
        return;
    }
    // The default stands when "do" is absent, so a bare request is a press. A longer word is cut
    // to 15 characters and matches none of the four.
    char what[16] = "press";
    int32_t side = -1;
    cyc_tcp_str(line, "do", what, sizeof what);
    cyc_tcp_long(line, "side", &side);
    // Stays 0 until the drive accepts something; the bool results of eject and insert are turned
    // into 1 or 0 to fit the same test.
    int result = 0;
    if (std::strcmp(what, "press") == 0) {
        result = cyc_host_disk_press(now_ms(), (long)s_frames_done);
    } else if (std::strcmp(what, "choose") == 0) {
        // Without a side the drive is not called at all, and the result of 0 leads to the refusal
        // below.
        if (side >= 0) result = cyc_host_disk_choose(now_ms(), (long)s_frames_done, side);
    } else if (std::strcmp(what, "eject") == 0) {
        result = cyc_host_disk_eject((long)s_frames_done) ? 1 : 0;
    } else if (std::strcmp(what, "insert") == 0) {
        if (side >= 0) result = cyc_host_disk_insert((long)s_frames_done, side) ? 1 : 0;
    } else {
        cyc_tcp_err(id, "disk: do is press, choose, eject or insert");
        return;
    }
    if (result == 0 || ((std::strcmp(what, "choose") == 0 || std::strcmp(what, "insert") == 0) && side < 0)) {
        cyc_tcp_err(id, "disk: refused (see the drive state)");
        return;
    }
    cyc_tcp_ok(id, nullptr);
}

void tcp_menu(int32_t id, const char* line) {
    if (!s_have_menu) {
        cyc_tcp_err(id, "menu: this window has no runtime menu");
        return;
    }
    // The index is the number handed to cyc_ui_nav, and window_menu_key_nav and
    // window_menu_button_nav return the same numbers (back 1, up 2, accept 6). Reordering this
    // list would break that match.
    static const char* const NAV[] = {"toggle", "back", "up", "down", "left", "right", "accept"};
    char nav[16];
    int kind = -1;
    // An unknown nav word is refused before "open" is acted on, so a faulty request leaves the
    // menu as it was.
    if (cyc_tcp_str(line, "nav", nav, sizeof nav)) {
        for (int k = 0; k < 7; k++)
            if (std::strcmp(nav, NAV[k]) == 0) kind = k;
        if (kind < 0) {
            cyc_tcp_err(id, "menu: nav is toggle, back, up, down, left, right or accept");
            return;
        }
    }
    uint8_t open = 0;
    // The menu call is a toggle, so it is made only when the wanted state differs from the present
    // one. It comes before the navigation step, so "open":true with "nav":"down" opens first and
    // then moves.
    if (cyc_tcp_bool(line, "open", &open) && (open != 0) != cyc_ui_menu_open()) cyc_ui_toggle_menu();
    if (kind >= 0) cyc_ui_nav(kind, false);
    cyc_tcp_ok(id, cyc_ui_menu_open() ? "\"open\":true" : "\"open\":false");
}

void tcp_hle(int32_t id, const char* line) {
    char axis[32], value[16];
    if (!cyc_tcp_str(line, "axis", axis, sizeof axis) || !cyc_tcp_str(line, "value", value, sizeof value)) {
        cyc_tcp_err(id, "hle: axis (auto-swap, fast-load, ...) and value (on, off, default)");
        return;
    }
    int index = -1;
    for (int a = 0; a < 2; a++)
        if (std::strcmp(axis, nes_fds_hle_axes.axes[a].word) == 0) index = a;
    if (index < 0) {
        cyc_tcp_err(id, "hle: unknown axis");
        return;
    }
    // "on" is 1, "off" is 0, and every other word, "default" among them, is -1.
    const int8_t word = (int8_t)(std::strcmp(value, "on") == 0 ? 1 : std::strcmp(value, "off") == 0 ? 0 : -1);
    // The choice goes both into the settings and to the running host, and the reply text is read
    // only after that, so it is taken with the new choice in place.
    s_set.fds_hle[index] = word;
    cyc_host_hle_user_set(index, word);
    save_settings();
    char text[96], members[128];
    cyc_tcp_quote(cyc_host_hle_text(), text, sizeof text);
    std::snprintf(members, sizeof members, "\"hle\":%s", text);
    cyc_tcp_ok(id, members);
}

// The two layers answer at different times. A picture is written and answered here; a ui shot is
// only noted in the pending slot, and this call returns without a reply because the window's
// output exists only at the next present.
void tcp_screenshot(int32_t id, const char* line) {
    char layer[16] = "picture";
    char path[PATH_TEXT];
    cyc_tcp_str(line, "layer", layer, sizeof layer);
    bool is_picture = std::strcmp(layer, "picture") == 0, is_ui = std::strcmp(layer, "ui") == 0;
    char resolved[RESOLVED];
    if (!path_member(line, path) || !writable_path(path, resolved, sizeof resolved)) {
        cyc_tcp_err(id, "screenshot: path");
        return;
    }
    // An unknown layer skips the claim test so that it gets the message about layers further down.
    if ((is_picture || is_ui) && !claimable(id, path, SCREENSHOT, FILE_ROLE_NONE)) return;
    if (is_picture) {
        int w = 0, h = 0;
        const uint32_t* pixels = window_picture(&w, &h);
        int error = 0;
        // The file is written through the checked absolute path, while claims, messages and the
        // reply use the path the client sent.
        if (!cyc_write_png(resolved, pixels, w, h, &error)) {
            cyc_tcp_err(id, plat_out_message(path, error));
            return;
        }
        written(path, SCREENSHOT, FILE_ROLE_NONE);
        char quoted[2100], members[2200];
        cyc_tcp_quote(path, quoted, sizeof quoted);
        std::snprintf(members, sizeof members, "\"path\":%s,\"size\":[%d,%d]", quoted, w, h);
        cyc_tcp_ok(id, members);
        return;
    }
    if (!is_ui) {
        cyc_tcp_err(id, "screenshot: layer is picture (the game alone) or ui (what the window presents)");
        return;
    }
    // The resolved path may be up to 4095 characters long, so it is measured against the slot
    // before the unbounded-looking copy below.
    if (std::strlen(resolved) >= sizeof s_ui_shot) {
        cyc_tcp_err(id, "screenshot: path");
        return;
    }
    // There is one slot, and every request is owed one reply, so the request being displaced is
    // answered now under its own id. This is done only for the same client, since an id from an
    // earlier connection means nothing to this one.
    if (s_ui_pending && s_ui_client == cyc_tcp_client_serial())
        cyc_tcp_err(s_ui_shot_id, "screenshot: replaced by a later ui request");
    std::memcpy(s_ui_shot, resolved, std::strlen(resolved) + 1);  // fits: checked above
    std::memcpy(s_ui_given, path, std::strlen(path) + 1);
    s_ui_shot_id = id;
    s_ui_client = cyc_tcp_client_serial();
    s_ui_pending = true;
}

void tcp_read_ram(int32_t id, const char* line) {
    int32_t addr = 0, len = 1;
    cyc_tcp_long(line, "addr", &addr);
    cyc_tcp_long(line, "len", &len);
    // The sum is made in 64 bits because addr may be near INT32_MAX, where adding len would
    // overflow. The range may end exactly at 0x10000: addr 65535 is accepted with len 1 and
    // refused with len 2.
    if (len < 1 || len > 4096 || addr < 0 || (int64_t)addr + (int64_t)len > 0x10000) {
        cyc_tcp_err(id, "read_ram: addr, len (<= 4096)");
        return;
    }
    // The opening text takes 7 characters, each byte two digits, and the closing quote and zero
    // two more, so 9 of the 16 extra bytes are needed.
    char* text = (char*)std::malloc((size_t)len * 2 + 16);
    if (!text) return;
    static const char HEX[] = "0123456789ABCDEF";
    size_t o = (size_t)std::snprintf(text, 16, "\"hex\":\"");
    for (int32_t i = 0; i < len; i++) {
        uint8_t v = 0;
        // An address that cannot be peeked is reported as 00, which keeps two digits for each byte
        // asked for.
        if (!cyc_debug_peek((uint16_t)(addr + i), &v)) v = 0;
        // High digit first, so 0xA5 is written as "A5".
        text[o++] = HEX[v >> 4];
        text[o++] = HEX[v & 15];
    }
    text[o++] = '"';
    text[o] = 0;
    cyc_tcp_ok(id, text);
    std::free(text);
}

void tcp_ring_dump(int32_t id, const char* line) {
    char path[PATH_TEXT], resolved[RESOLVED];
    if (!path_member(line, path) || !writable_path(path, resolved, sizeof resolved)) {
        cyc_tcp_err(id, "ring_dump: path [first, last]");
        return;
    }
    // Tested before the file is opened, so a refused dump does not touch a file that belongs to
    // another output.
    if (!claimable(id, path, RING_DUMP, FILE_ROLE_NONE)) return;
    int32_t first = 0, last = -1;
    cyc_tcp_long(line, "first", &first);
    cyc_tcp_long(line, "last", &last);
    int error = 0;
    FILE* f = plat_out_open(resolved, true, &error);
    if (!f) {
        cyc_tcp_err(id, plat_out_message(path, error));
        return;
    }
    // A negative bound means open-ended: first becomes 0 and last UINT32_MAX. The defaults of 0
    // and -1 therefore select everything.
    cyc_ring_dump(f, first < 0 ? 0u : (uint32_t)first, last < 0 ? UINT32_MAX : (uint32_t)last);
    // A dump that fails leaves what was there before.
    if ((error = plat_out_close(f)) != 0) {
        cyc_tcp_err(id, plat_out_message(path, error));
        return;
    }
    written(path, RING_DUMP, FILE_ROLE_NONE);
    cyc_tcp_ok(id, nullptr);
}

// Follows the same order as the other writers (resolve, test the claim, write, claim) but under
// the state role, and answers with the frame count at which the state was saved.
void tcp_save_state(int32_t id, const char* line) {
    char path[PATH_TEXT], resolved[RESOLVED];
    if (!path_member(line, path) || !writable_path(path, resolved, sizeof resolved)) {
        cyc_tcp_err(id, "save_state: path");
        return;
    }
    if (!claimable(id, path, SAVE_STATE, FILE_ROLE_STATE)) return;
    char error[256] = "";
    if (!cyc_state_save_file(resolved, error, sizeof error)) {
        cyc_tcp_err(id, error);
        return;
    }
    written(path, SAVE_STATE, FILE_ROLE_STATE);
    char members[64];
    std::snprintf(members, sizeof members, "\"frame\":%ld", (long)s_frames_done);
    cyc_tcp_ok(id, members);
}

// The folder rule of writable_path is for writes; this command only reads and hands the path to
// the loader as given.
void tcp_load_state(int32_t id, const char* line) {
    char path[PATH_TEXT];
    if (!path_member(line, path)) {
        cyc_tcp_err(id, "load_state: path");
        return;
    }
    char error[256] = "";
    if (!cyc_state_load_file(path, error, sizeof error)) {
        cyc_tcp_err(id, error);
        return;
    }
    // The window's own frame count has to follow the loaded state, and it must do so first, as the
    // scripts are told the new count on the next line. A failed load returns earlier and leaves
    // all of this alone.
    s_frames_done = cyc_ring_frame;
    scripts_state_loaded(long(s_frames_done));
    cyc_session_state_loaded();
    char members[64];
    std::snprintf(members, sizeof members, "\"frame\":%ld", (long)s_frames_done);
    cyc_tcp_ok(id, members);
}

void tcp_video(int32_t id, const char* line) {
    char mode[16];
    if (cyc_tcp_str(line, "mode", mode, sizeof mode)) {
        // Brings the spellings to one form before the table search. Lower-casing comes first so
        // that a capital X also turns into a colon: "16X9", "16-9" and "16_9" all become "16:9".
        for (char* p = mode; *p; ++p) {
            if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
            if (*p == 'x' || *p == '-' || *p == '_') *p = ':';
        }
        static const struct {
            const char* word;
            int mode;
        } WORDS[] = {{"stock", 0}, {"4:3", 0}, {"off", 0},      {"0", 0},    {"16:9", 1}, {"21:9", 2},
                     {"32:9", 3},  {"fit", 4}, {"adaptive", 4}, {"auto", 4}};
        int wanted = -1;
        for (const auto& w : WORDS)
            if (std::strcmp(mode, w.word) == 0) wanted = w.mode;
        if (wanted < 0) {
            cyc_tcp_err(id, "video: mode is stock, 16:9, 21:9, 32:9 or fit");
            return;
        }
        // While the window is up the change is applied after the next present.
        cyc_video_set_mode(wanted);
    }
    // Without a "mode" member the command is a plain query and starts here. After a change these
    // values are read before the next present, so a client should ask again to see the applied
    // width.
    int width = cyc_video_width();
    int ow = 0, oh = 0;
    // Without a renderer the drawable is reported as 0 by 0.
    if (s_ren) SDL_GetRendererOutputSize(s_ren, &ow, &oh);
    char members[256];
    std::snprintf(members, sizeof members,
                  "\"mode\":\"%s\",\"width\":%d,\"native_x0\":%d,\"drawable\":[%d,%d],\"compositor\":%s",
                  mode_name(cyc_video_mode()), width, cyc_video_native_x0(), ow, oh,
                  cyc_render_has_compositor() ? "true" : "false");
    cyc_tcp_ok(id, members);
}

void tcp_window_size(int32_t id, const char* line) {
    int32_t w = 0, h = 0;
    // Both members are required: one missing fails the whole request, so the window is never
    // resized in one direction only.
    if (!cyc_tcp_long(line, "w", &w) || !cyc_tcp_long(line, "h", &h) || w < 64 || w > 8192 || h < 60 || h > 8192) {
        cyc_tcp_err(id, "window_size: w, h");
        return;
    }
    // The answer only says that the request was made; the window system may settle on another
    // size, which tcp_video's "drawable" shows.
    if (s_win) SDL_SetWindowSize(s_win, w, h);
    cyc_tcp_ok(id, nullptr);
}

void tcp_mod_stats(int32_t id, const char*) {
    uint64_t hooks[3] = {0, 0, 0}, mods[4] = {0, 0, 0, 0};
    cyc_hooks_stats(-1, hooks);
    cyc_mod_stats(mods);
    cyc_render_counts render{};
    cyc_render_stats(&render);
    char members[512];
    // The arguments do not follow the order of the mods array: "call_cycles" is mods[3] and
    // "call_failures" is mods[2]. The casts make each 64-bit count match %llu on every platform.
    std::snprintf(members, sizeof members,
                  "\"hook_sites\":%u,\"armed\":%s,\"fired\":%llu,\"handled\":%llu,\"mismatched\":%llu,"
                  "\"scopes\":%llu,\"calls\":%llu,\"call_cycles\":%llu,\"call_failures\":%llu,\"composed\":%llu,"
                  "\"pillarboxed\":%llu,\"native\":%llu",
                  (unsigned)cyc_native_hook_site_count, truth(cyc_hooks_armed != 0), (unsigned long long)hooks[0],
                  (unsigned long long)hooks[1], (unsigned long long)hooks[2], (unsigned long long)mods[0],
                  (unsigned long long)mods[1], (unsigned long long)mods[3], (unsigned long long)mods[2],
                  (unsigned long long)render.composed, (unsigned long long)render.pillarboxed,
                  (unsigned long long)render.native);
    cyc_tcp_ok(id, members);
}

void tcp_quit(int32_t id, const char*) {
    // Answered before s_running is changed, so the client has its reply whatever that change leads
    // to.
    cyc_tcp_ok(id, nullptr);
    s_running = 1;
}
