// Input bindings: keyboard keys and game-controller inputs mapped to the two
// players' controller buttons and to the seven window shortcuts, their text
// forms in config.ini, the defaults, the assignment of connected controllers
// to players and the once-per-iteration evaluation of an input snapshot.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int CYC_BUTTONS = 8;     // A, B, Select, Start, Up, Down, Left, Right
constexpr int CYC_SHORTCUTS = 7;   // disk, menu, fast_forward, screenshot, fullscreen, save_state, load_state
constexpr int CYC_MAX_PADS = 8;
constexpr int CYC_PAD_BUTTONS = 21;  // controller buttons 0..20
constexpr int CYC_PAD_AXES = 6;      // left x, left y, right x, right y, left trigger, right trigger
constexpr int CYC_KEY_COUNT = 512;

enum {
    CYC_SC_DISK = 0,
    CYC_SC_MENU,
    CYC_SC_FAST_FORWARD,
    CYC_SC_SCREENSHOT,
    CYC_SC_FULLSCREEN,
    CYC_SC_SAVE_STATE,
    CYC_SC_LOAD_STATE,
};

// Controller codes of cyc_binding::pad.
constexpr int32_t CYC_PAD_NONE = 0;
constexpr int32_t CYC_PAD_AXIS_BASE = 100;    // 100 + 2 * axis (+1 for the plus direction)
constexpr int32_t CYC_PAD_CHORD_BASE = 1000;  // 1000 + mask of buttons held together

struct cyc_binding {
    int32_t key;  // SDL scancode, 0 = none
    int32_t pad;  // controller code (see above), 0 = none
};

struct cyc_bindings {
    int32_t source[2];    // per player: 0 off, 1 keyboard, 2 controller
    char device[2][40];   // GUID text of the preferred controller, "" any
    int32_t deadzone[2];  // percent
    cyc_binding button[2][CYC_BUTTONS];
    cyc_binding shortcut[CYC_SHORTCUTS];
};

struct cyc_input_snapshot {
    const uint8_t* keys;  // key states by scancode, 1 = down
    int32_t key_count;
    int32_t pad_count;    // at most 8
    uint32_t pad_buttons[CYC_MAX_PADS];            // bit n = button n held
    int16_t pad_axes[CYC_MAX_PADS][CYC_PAD_AXES];
    const char* pad_guid[CYC_MAX_PADS];
};

struct cyc_input_result {
    uint8_t pad[2];  // controller bytes: bit 7 A, 6 B, 5 Select, 4 Start, 3 Up, 2 Down, 1 Left, 0 Right
    uint8_t shortcut[CYC_SHORTCUTS];
    int32_t controller[2];  // assigned controller index, -1 none
};

const char* cyc_button_key(int index);
const char* cyc_button_label(int index);
const char* cyc_shortcut_key(int index);
const char* cyc_shortcut_label(int index);

void cyc_bindings_default(cyc_bindings* b);

void cyc_key_text(int32_t scancode, char* buf, size_t size);
bool cyc_key_parse(const char* text, int32_t* out);
void cyc_pad_text(int32_t code, char* buf, size_t size);
bool cyc_pad_parse(const char* text, int32_t* out);
void cyc_binding_hint(const cyc_binding* binding, char* buf, size_t size);

void cyc_input_assign(const cyc_bindings* b, const cyc_input_snapshot* in, int32_t out[2]);
void cyc_input_eval(const cyc_bindings* b, const cyc_input_snapshot* in, cyc_input_result* out);
