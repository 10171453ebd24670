// Input bindings: name tables, text forms, defaults, controller assignment and
// evaluation. Names come from SDL's own scancode and game-controller tables so
// that config.ini reads the same words SDL uses; none of these lookups needs
// SDL to be initialised.
#include "window/bindings.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

// These tie the header's plain constants, which are declared without SDL, to the SDL headers in
// use. If SDL's tables had another size, the build would stop here instead of letting scancodes or
// axis numbers run past the arrays.
static_assert(SDL_NUM_SCANCODES == CYC_KEY_COUNT, "key state table is indexed by scancode");
static_assert(SDL_CONTROLLER_BUTTON_MAX == CYC_PAD_BUTTONS, "controller buttons 0..20");
static_assert(SDL_CONTROLLER_AXIS_MAX == CYC_PAD_AXES, "six controller axes");

// The order matters: index i here is also index i in the button bindings and bit 0x80 >> i of the
// result byte, so Start, at index 3, is 0x10.
static const char* const BUTTON_KEYS[CYC_BUTTONS] = {"a", "b", "select", "start", "up", "down", "left", "right"};
static const char* const BUTTON_LABELS[CYC_BUTTONS] = {"A", "B", "Select", "Start", "Up", "Down", "Left", "Right"};
// Same order as the CYC_SC_ constants and as the default shortcut table below.
static const char* const SHORTCUT_KEYS[CYC_SHORTCUTS] = {"disk",       "menu",       "fast_forward", "screenshot",
                                                          "fullscreen", "save_state", "load_state"};
static const char* const SHORTCUT_LABELS[CYC_SHORTCUTS] = {
    "Disk (show / swap side)", "Menu", "Fast-forward (hold)", "Screenshot", "Fullscreen", "Save state", "Load state"};

// An index out of range gives an empty string, not null, so callers can print or compare the
// result directly.
const char* cyc_button_key(int index) { return index >= 0 && index < CYC_BUTTONS ? BUTTON_KEYS[index] : ""; }
const char* cyc_button_label(int index) { return index >= 0 && index < CYC_BUTTONS ? BUTTON_LABELS[index] : ""; }
const char* cyc_shortcut_key(int index) { return index >= 0 && index < CYC_SHORTCUTS ? SHORTCUT_KEYS[index] : ""; }
const char* cyc_shortcut_label(int index) {
    return index >= 0 && index < CYC_SHORTCUTS ? SHORTCUT_LABELS[index] : "";
}

// Controller codes.
static int32_t pad_button(int button) { return button + 1; }
// The base is even, so the low bit of a code is the direction. The right trigger is axis 5, so its
// plus direction is 100 + 2 * 5 + 1 = 111.
static int32_t pad_axis(int axis, bool plus) { return CYC_PAD_AXIS_BASE + 2 * axis + (plus ? 1 : 0); }
// Button n is stored as n + 1 because 0 means no binding. The range reaches 99 although real
// buttons end at code 21, so users of the code still check the button number.
static bool is_button(int32_t code) { return code >= 1 && code < CYC_PAD_AXIS_BASE; }
// Accepts 100 to 999, but real axes end at 111. Code that indexes the axis array must check the
// axis number as well.
static bool is_axis(int32_t code) { return code >= CYC_PAD_AXIS_BASE && code < CYC_PAD_CHORD_BASE; }
static bool is_chord(int32_t code) { return code >= CYC_PAD_CHORD_BASE; }
// Bit n of the mask is button n. A and B together are bits 0 and 1, mask 3, code 1003.
static uint32_t chord_mask(int32_t code) { return (uint32_t)(code - CYC_PAD_CHORD_BASE); }

// Clearing first leaves both preferred devices empty, meaning any controller, and leaves player
// 2's keys at 0, since the loop below gives that player controller codes but no keys.
void cyc_bindings_default(cyc_bindings* b) {
    std::memset(b, 0, sizeof *b);
    b->source[0] = 1;
    b->source[1] = 2;
    b->deadzone[0] = 30;
    b->deadzone[1] = 30;
    static const int32_t keys[CYC_BUTTONS] = {
        SDL_SCANCODE_Z,  SDL_SCANCODE_X,    SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_RETURN,
        SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,      SDL_SCANCODE_RIGHT};
    // These hold controller codes, not raw SDL button numbers, so they go through pad_button. The
    // second button sits on the controller's X, not on its B.
    static const int32_t pads[CYC_BUTTONS] = {
        pad_button(SDL_CONTROLLER_BUTTON_A),         pad_button(SDL_CONTROLLER_BUTTON_X),
        pad_button(SDL_CONTROLLER_BUTTON_BACK),      pad_button(SDL_CONTROLLER_BUTTON_START),
        pad_button(SDL_CONTROLLER_BUTTON_DPAD_UP),   pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN),
        pad_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), pad_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)};
    for (int i = 0; i < CYC_BUTTONS; i++) {
        b->button[0][i].key = keys[i];
        b->button[0][i].pad = pads[i];
        b->button[1][i].pad = pads[i];
    }
    // Indexed by the CYC_SC_ constants, so a new shortcut must take the same place here. A pad
    // value of 0 leaves the shortcut on the keyboard alone.
    static const cyc_binding shortcuts[CYC_SHORTCUTS] = {
        {SDL_SCANCODE_D, pad_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)},
        {SDL_SCANCODE_ESCAPE, pad_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)},
        {SDL_SCANCODE_TAB, pad_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, true)},
        {SDL_SCANCODE_F12, 0},
        {SDL_SCANCODE_F11, 0},
        {SDL_SCANCODE_F8, 0},
        {SDL_SCANCODE_F9, 0},
    };
    for (int i = 0; i < CYC_SHORTCUTS; i++) b->shortcut[i] = shortcuts[i];
}

// Cuts text that does not fit and still ends it with a zero. A size of 0 has no room even for
// that, so nothing is written.
static void put(char* buf, size_t size, const char* text) {
    if (size == 0) return;
    std::snprintf(buf, size, "%s", text);
}

static const char* scancode_name(int32_t scancode) {
    if (scancode < 1 || scancode >= SDL_NUM_SCANCODES) return "";
    const char* name = SDL_GetScancodeName((SDL_Scancode)scancode);
    return name ? name : "";
}

// A scancode that is out of range or has no SDL name is written as None, which cyc_key_parse reads
// back as 0.
void cyc_key_text(int32_t scancode, char* buf, size_t size) {
    const char* name = scancode_name(scancode);
    put(buf, size, name[0] ? name : "None");
}

// Leading blanks are skipped, but trailing ones stay part of the name. Empty text and "none"
// succeed with 0; an unknown name returns false and leaves *out as it was.
bool cyc_key_parse(const char* text, int32_t* out) {
    static const struct {
        const char* name;
        int32_t scancode;
    } ALIAS[] = {{"enter", 40}, {"esc", 41}, {"lshift", 225}, {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228}};
    while (*text == ' ' || *text == '\t') text++;
    if (!*text || SDL_strcasecmp(text, "none") == 0) {
        *out = 0;
        return true;
    }
    // SDL's own names are tried before the aliases, so an alias cannot hide one. Text read through
    // an alias is later written with SDL's name: "esc" gives 41, which comes back as "Escape".
    SDL_Scancode sc = SDL_GetScancodeFromName(text);
    if (sc != SDL_SCANCODE_UNKNOWN) {
        *out = (int32_t)sc;
        return true;
    }
    for (const auto& a : ALIAS) {
        if (SDL_strcasecmp(text, a.name) == 0) {
            *out = a.scancode;
            return true;
        }
    }
    return false;
}

// Returns null outside SDL's button range, which happens for codes 22 to 99; callers that pass an
// unchecked number must handle it.
static const char* button_name(int button) {
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return nullptr;
    return SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button);
}

static const char* axis_name(int axis) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return nullptr;
    return SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)axis);
}

// Writes the form cyc_pad_parse reads: code 1 gives "a", 111 gives "righttrigger+" and 1003 gives
// "a+b".
void cyc_pad_text(int32_t code, char* buf, size_t size) {
    if (size == 0) return;
    buf[0] = 0;
    if (is_button(code)) {
        const char* name = button_name(code - 1);
        put(buf, size, name ? name : "none");
    } else if (is_axis(code)) {
        int axis = (code - CYC_PAD_AXIS_BASE) / 2;
        const char* name = axis_name(axis);
        // An axis SDL has no name for could not be read back; write it as none.
        if (name) std::snprintf(buf, size, "%s%c", name, (code & 1) ? '+' : '-');
        else put(buf, size, "none");
    } else if (is_chord(code)) {
        uint32_t mask = chord_mask(code);
        size_t len = 0;
        // Walks from the lowest bit up, so the same chord has the same text whatever order its
        // buttons were typed in.
        for (int b = 0; b < CYC_PAD_BUTTONS; b++) {
            if (!(mask & (1u << b))) continue;
            const char* name = button_name(b);
            int n = std::snprintf(buf + len, size - len, "%s%s", len ? "+" : "", name ? name : "?");
            // snprintf returns the length it wanted, not what it wrote. Adding that after a cut
            // would push len past size and make size - len wrap round to a huge value.
            if (n < 0 || (size_t)n >= size - len) break;  // cut at the buffer's end (already terminated)
            len += (size_t)n;
        }
    } else {
        put(buf, size, "none");
    }
}

// Reads one entry and stops at a comma or the end. *out is written just before a successful
// return, so a refused text leaves the old code in place.
bool cyc_pad_parse(const char* text, int32_t* out) {
    while (*text == ' ' || *text == '\t') text++;
    // At most 127 characters are kept. They are lowered because the comparisons with "none" and
    // with SDL's axis names below are exact.
    char s[128];
    size_t n = 0;
    while (text[n] && text[n] != ',' && n < sizeof s - 1) {
        s[n] = (char)std::tolower((unsigned char)text[n]);
        n++;
    }
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
    s[n] = 0;
    if (n == 0 || std::strcmp(s, "none") == 0) {
        *out = 0;
        return true;
    }
    // A sign at the end marks an axis, since a chord must end in a button name. "righttrigger+"
    // loses its sign and becomes code 111, while "a+" is looked up as an axis and refused.
    if (s[n - 1] == '+' || s[n - 1] == '-') {
        bool plus = s[n - 1] == '+';
        s[n - 1] = 0;
        SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(s);
        // SDL tolerates a leading sign; only its exact axis names count here.
        if (axis == SDL_CONTROLLER_AXIS_INVALID || std::strcmp(axis_name(axis), s) != 0) return false;
        *out = pad_axis(axis, plus);
        return true;
    }
    // Collects button names split at plus signs into one mask: "a+b" and "b+a" both give 3. Blanks
    // around the plus sign are not removed, so "a + b" is refused.
    uint32_t mask = 0;
    char* part = s;
    for (;;) {
        char* end = std::strchr(part, '+');
        if (end) *end = 0;
        // An empty part comes from a leading or doubled plus sign, as in "+a" or "a++b".
        if (!*part) return false;
        SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(part);
        if (button == SDL_CONTROLLER_BUTTON_INVALID) return false;
        mask |= 1u << button;
        if (!end) break;
        part = end + 1;
    }
    // Clearing the lowest bit leaves 0 when just one is set, so "a+a" becomes plain button code 1
    // and not a chord. The mask cannot be 0 here because a part has set a bit, so the search below
    // ends.
    if ((mask & (mask - 1)) == 0) {  // one distinct button
        int button = 0;
        while (!(mask & (1u << button))) button++;
        *out = pad_button(button);
    } else {
        *out = CYC_PAD_CHORD_BASE + (int32_t)mask;
    }
    return true;
}

// Builds an upper-case label such as "D / LB" for the default disk shortcut. With one half bound,
// that half stands alone; with neither giving a text, the label is "DISK".
void cyc_binding_hint(const cyc_binding* binding, char* buf, size_t size) {
    if (size == 0) return;
    char key[64] = "";
    char pad[128] = "";
    if (binding->key != 0) {
        // A key outside the scancode range shows as "NONE". One in range without an SDL name gives
        // an empty string and is treated below as if no key were bound.
        const char* name = binding->key > 0 && binding->key < SDL_NUM_SCANCODES ? scancode_name(binding->key) : "None";
        put(key, sizeof key, name);
    }
    int32_t code = binding->pad;
    if (code != 0) {
        static const struct {
            int32_t code;
            const char* text;
        } SHORT[] = {
            {pad_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), "LB"},
            {pad_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), "RB"},
            {pad_button(SDL_CONTROLLER_BUTTON_LEFTSTICK), "L3"},
            {pad_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK), "R3"},
            {pad_button(SDL_CONTROLLER_BUTTON_BACK), "BACK"},
            {pad_button(SDL_CONTROLLER_BUTTON_START), "START"},
            {pad_button(SDL_CONTROLLER_BUTTON_GUIDE), "GUIDE"},
            {pad_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, true), "RT"},
            {pad_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, true), "LT"},
        };
        for (const auto& s : SHORT)
            if (s.code == code) put(pad, sizeof pad, s.text);
        // Codes without a short label fall back to the config text, so a chord of A and B shows as
        // "A+B" after the upper-casing below.
        if (!pad[0]) cyc_pad_text(code, pad, sizeof pad);
    }
    if (key[0] && pad[0]) std::snprintf(buf, size, "%s / %s", key, pad);
    else if (key[0]) put(buf, size, key);
    else if (pad[0]) put(buf, size, pad);
    else put(buf, size, "DISK");
    for (char* p = buf; *p; p++) *p = (char)std::toupper((unsigned char)*p);
}

// Keeps the reported count within 0 to CYC_MAX_PADS, so that assignment and evaluation cannot
// index past the per-controller arrays.
static int pad_limit(const cyc_input_snapshot* in) {
    int n = in->pad_count;
    if (n < 0) n = 0;
    return n < CYC_MAX_PADS ? n : CYC_MAX_PADS;
}

static int first_free(const bool* used, int count) {
    for (int i = 0; i < count; i++)
        if (!used[i]) return i;
    return -1;
}

// Named controllers are handed out first. If player 2 names controller 0, a keyboard player 1 gets
// controller 1. With the defaults and one controller, player 1 takes it and player 2 has none.
void cyc_input_assign(const cyc_bindings* b, const cyc_input_snapshot* in, int32_t out[2]) {
    int count = pad_limit(in);
    bool used[CYC_MAX_PADS] = {};
    out[0] = -1;
    out[1] = -1;
    // Marks the controller as used so that two players cannot share it. An index of -1, from
    // first_free finding nothing, leaves the player without one.
    auto take = [&](int player, int index) {
        if (index < 0) return;
        out[player] = index;
        used[index] = true;
    };
    // Players that name a controller get exactly that one first.
    for (int p = 0; p < 2; p++) {
        if (b->source[p] != 2 || !b->device[p][0]) continue;
        for (int i = 0; i < count; i++) {
            // The used test lets two controllers with the same GUID go to two players who both
            // name it: player 1 gets the lower index, player 2 the next.
            if (!used[i] && in->pad_guid[i] && std::strcmp(in->pad_guid[i], b->device[p]) == 0) {
                take(p, i);
                break;
            }
        }
    }
    // A keyboard player 1 also plays with the first free controller.
    if (b->source[0] == 1) take(0, first_free(used, count));
    // A named controller that is not connected leaves out at -1, so the player falls back to the
    // first free one.
    if (b->source[0] == 2 && out[0] < 0) take(0, first_free(used, count));
    if (b->source[1] == 2 && out[1] < 0) take(1, first_free(used, count));
}

// What the shortcuts consumed this iteration, so the same input does not also
// press a player button.
struct taken_inputs {
    bool key[CYC_KEY_COUNT];
    uint32_t buttons[CYC_MAX_PADS];
    int32_t axis[CYC_MAX_PADS];  // the controller's taken axis code, 0 none
};

static bool key_down(const cyc_input_snapshot* in, int32_t key) {
    // Checks both the snapshot's length and CYC_KEY_COUNT, since callers go on to index
    // taken_inputs::key with the same scancode.
    return key > 0 && key < in->key_count && key < CYC_KEY_COUNT && in->keys && in->keys[key];
}

// The low bit picks the side. With a threshold of 9830, code 101 fires at 9830 and above, and code
// 100 at -9830 and below.
static bool axis_beyond(const cyc_input_snapshot* in, int pad, int32_t code, int threshold) {
    int axis = (code - CYC_PAD_AXIS_BASE) / 2;
    if (axis >= CYC_PAD_AXES) return false;
    int v = in->pad_axes[pad][axis];
    return (code & 1) ? v >= threshold : v <= -threshold;
}

static bool chord_held(uint32_t held, int32_t code) {
    uint32_t mask = chord_mask(code);
    // Extra held buttons do not prevent a chord. An empty mask is ruled out first because it would
    // match whatever is held.
    return mask != 0 && (held & mask) == mask;
}

static bool button_held(uint32_t held, int32_t code) {
    int button = code - 1;
    // is_button lets codes up to 99 through, and shifting a 32-bit value by 32 or more is
    // undefined, so the range test must come first. Callers make sure the code is at least 1.
    return button < 32 && (held & (1u << button));
}

// Does a player's controller binding fire on this controller, given what the
// shortcuts took?
static bool pad_fires(const cyc_input_snapshot* in, const taken_inputs* t, int pad, int32_t code, int threshold) {
    uint32_t held = in->pad_buttons[pad];
    // A button or axis is blocked when a shortcut took that same code on this controller. The
    // other direction of a taken axis still works, but a chord is blocked as soon as one of its
    // buttons was taken.
    if (is_button(code)) return button_held(held, code) && !button_held(t->buttons[pad], code);
    if (is_axis(code)) return code != t->axis[pad] && axis_beyond(in, pad, code, threshold);
    if (is_chord(code)) return chord_held(held, code) && (t->buttons[pad] & chord_mask(code)) == 0;
    return false;
}

// Percentages outside 5 to 95 act as those limits: 5 * 32767 / 100 is 1638 and 95 gives 31128. The
// default 30 gives 9830. The result stays positive, or a centred stick would fire in both
// directions.
static int axis_threshold(int32_t deadzone) {
    if (deadzone < 5) return 1638;
    if (deadzone > 95) return 31128;
    return deadzone * 32767 / 100;
}

// Shortcuts run first because they fill the taken record that the player loop reads. That record
// starts empty on each call, so nothing stays taken into the next iteration.
void cyc_input_eval(const cyc_bindings* b, const cyc_input_snapshot* in, cyc_input_result* out) {
    std::memset(out, 0, sizeof *out);
    taken_inputs t;
    std::memset(&t, 0, sizeof t);
    int count = pad_limit(in);

    for (int s = 0; s < CYC_SHORTCUTS; s++) {
        const cyc_binding& sc = b->shortcut[s];
        bool fired = false;
        if (key_down(in, sc.key)) {
            t.key[sc.key] = true;
            fired = true;
        }
        // Shortcuts listen to all connected controllers within the limit, including those assigned
        // to no player. They do not look at the taken record, so two shortcuts bound to the same
        // input both fire.
        for (int p = 0; p < count; p++) {
            uint32_t held = in->pad_buttons[p];
            if (is_button(sc.pad) && button_held(held, sc.pad)) {
                t.buttons[p] |= 1u << (sc.pad - 1);
                fired = true;
            } else if (is_axis(sc.pad) && axis_beyond(in, p, sc.pad, 16384)) {
                t.axis[p] = sc.pad;
                fired = true;
            } else if (is_chord(sc.pad) && chord_held(held, sc.pad)) {
                // A chord takes each of its buttons, so none of them also presses a player button
                // on this controller.
                t.buttons[p] |= chord_mask(sc.pad);
                fired = true;
            }
        }
        // This reports the input as held, not as newly pressed: it stays 1 in each evaluation
        // while the input is down.
        out->shortcut[s] = fired ? 1 : 0;
    }

    cyc_input_assign(b, in, out->controller);

    for (int player = 0; player < 2; player++) {
        int source = b->source[player];
        int pad = out->controller[player];
        int threshold = axis_threshold(b->deadzone[player]);
        uint8_t byte = 0;
        if (pad >= 0 && source != 0) {
            for (int i = 0; i < CYC_BUTTONS; i++) {
                const cyc_binding& bind = b->button[player][i];
                // key_down must stay in front of the t.key lookup, as it is what keeps the index
                // in range. Keys count for source 1; a keyboard player with a controller can use
                // either.
                bool on = source == 1 && key_down(in, bind.key) && !t.key[bind.key];
                if (!on) on = pad_fires(in, &t, pad, bind.pad, threshold);
                if (on) byte |= (uint8_t)(0x80 >> i);
            }
            // The left stick always works as a d-pad.
            const int16_t* axes = in->pad_axes[pad];
            // SDL's vertical axis grows downwards, so a negative value is Up.
            if (axes[SDL_CONTROLLER_AXIS_LEFTY] <= -threshold) byte |= 0x08;
            if (axes[SDL_CONTROLLER_AXIS_LEFTY] >= threshold) byte |= 0x04;
            if (axes[SDL_CONTROLLER_AXIS_LEFTX] <= -threshold) byte |= 0x02;
            if (axes[SDL_CONTROLLER_AXIS_LEFTX] >= threshold) byte |= 0x01;
        } else if (source == 1) {
            // Reached by a keyboard player without a controller, which includes a player 2 on
            // source 1, since assignment gives that player none.
            for (int i = 0; i < CYC_BUTTONS; i++) {
                const cyc_binding& bind = b->button[player][i];
                if (key_down(in, bind.key) && !t.key[bind.key]) byte |= (uint8_t)(0x80 >> i);
            }
        }
        // A pad cannot report opposite directions at once.
        if ((byte & 0x0C) == 0x0C) byte &= (uint8_t)~0x0C;
        // Key, button and stick can disagree, so both directions are dropped: 0x83 becomes 0x80,
        // leaving A pressed.
        if ((byte & 0x03) == 0x03) byte &= (uint8_t)~0x03;
        out->pad[player] = byte;
    }
}
