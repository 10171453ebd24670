/*
 * Checks the window's bindings from their text form to the controller byte a player ends up with.
 * The first tests turn key and pad codes into text and back and pin the default layout. The later
 * ones build an input snapshot, pass it with a set of bindings to cyc_input_eval or
 * cyc_input_assign, and compare pad bytes, shortcuts and assigned controllers. Throughout,
 * shortcuts claim their inputs before players do, and opposite directions cancel.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "window/bindings.h"

namespace bindings_test {

namespace {

// Pad codes come in three ranges. A button is its SDL number plus 1, an axis direction is 100 plus
// twice the axis number, plus 1 for the positive side, and a chord is 1000 plus a mask with one
// bit for each button.
constexpr int32_t CHORD_A_START = 1000 + 0x41;  // buttons 0 (a) and 6 (start)

std::string key_text(int32_t sc) {
    char buf[64];
    cyc_key_text(sc, buf, sizeof buf);
    return buf;
}

std::string pad_text(int32_t code) {
    char buf[256];
    cyc_pad_text(code, buf, sizeof buf);
    return buf;
}

std::string hint(int32_t key, int32_t pad) {
    cyc_binding b = {key, pad};
    char buf[128];
    cyc_binding_hint(&b, buf, sizeof buf);
    return buf;
}

TEST(BindingNames, TablesAndOutOfRange) {
    EXPECT_STREQ(cyc_button_key(2), "select");
    EXPECT_STREQ(cyc_button_label(7), "Right");
    EXPECT_STREQ(cyc_shortcut_key(2), "fast_forward");
    EXPECT_STREQ(cyc_shortcut_label(0), "Disk (show / swap side)");
    // One below and one past the eight buttons: an index out of range gives an empty string, not a
    // null pointer.
    for (int i : {-1, 8}) {
        EXPECT_STREQ(cyc_button_key(i), "");
        EXPECT_STREQ(cyc_button_label(i), "");
    }
    for (int i : {-1, 7}) {
        EXPECT_STREQ(cyc_shortcut_key(i), "");
        EXPECT_STREQ(cyc_shortcut_label(i), "");
    }
}

// Blank text is a valid way to say "no key" and gives 0. Surrounding blanks and letter case do not
// matter, but the whole text must match, so "none x" fails.
TEST(BindingText, KeyParse) {
    struct {
        const char* text;
        bool ok;
        int32_t code;
    } cases[] = {
        {"Esc", true, 41},     {"ESC", true, 41},       {"enter", true, 40},    {"Return", true, 40},
        {"  \tz", true, 29},   {"F12", true, 69},       {"lshift", true, 225},  {"RCTRL", true, 228},
        {"Left Shift", true, 225}, {"none", true, 0},   {"NONE", true, 0},      {"", true, 0},
        {"   ", true, 0},      {"none x", false, 0},    {"NoSuchKey", false, 0},
    };
    for (const auto& c : cases) {
        // No case yields -7, so finding it afterwards proves that a failed parse left the output
        // alone.
        int32_t out = -7;
        EXPECT_EQ(cyc_key_parse(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.code : -7) << c.text;
    }
}

TEST(BindingText, KeyTextRoundTripsEveryNamedScancode) {
    EXPECT_EQ(key_text(29), "Z");
    EXPECT_EQ(key_text(0), "None");
    EXPECT_EQ(key_text(512), "None");
    EXPECT_EQ(key_text(-3), "None");
    for (int32_t sc = 1; sc < 512; sc++) {
        std::string t = key_text(sc);
        // Scancodes without a name give "None", which would read back as 0, so they are left out
        // of the round trip.
        if (t == "None") continue;
        int32_t back = 0;
        ASSERT_TRUE(cyc_key_parse(t.c_str(), &back)) << t;
        // SDL names two keys "Return" (40 and 158); the first one is read back.
        if (sc != SDL_SCANCODE_RETURN2) {
            EXPECT_EQ(back, sc) << t;
        }
    }
}

// The order in a chord is free, and a repeated button counts once, so "a+a" is just the button,
// code 1. Text after a comma is ignored. As a worked axis, "lefty+" is axis 1 on its positive
// side: 100 + 2 + 1 = 103.
TEST(BindingText, PadParse) {
    struct {
        const char* text;
        bool ok;
        int32_t code;
    } cases[] = {
        {"a+start", true, CHORD_A_START},
        {"start+a", true, CHORD_A_START},
        {"a+a", true, 1},
        {"A,junk+x", true, 1},
        {"  B \t", true, 2},
        {"dpup", true, SDL_CONTROLLER_BUTTON_DPAD_UP + 1},
        {"leftx-", true, 100},
        {"lefty+", true, 103},
        {"RightTrigger+", true, 111},
        {"", true, 0},
        {"None", true, 0},
        {"bogus+", false, 0},
        {"+leftx+", false, 0},
        {"a+", false, 0},
        {"a++b", false, 0},
        {"a+bogus", false, 0},
    };
    for (const auto& c : cases) {
        int32_t out = -7;
        EXPECT_EQ(cyc_pad_parse(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.code : -7) << c.text;
    }
}

TEST(BindingText, PadTextForms) {
    EXPECT_EQ(pad_text(1), "a");
    EXPECT_EQ(pad_text(100), "leftx-");
    EXPECT_EQ(pad_text(111), "righttrigger+");
    EXPECT_EQ(pad_text(CHORD_A_START), "a+start");
    // These lie just outside the button and axis ranges, or are plainly no binding, and all of
    // them must give text that can still be parsed.
    for (int32_t code : {0, -5, 22, 99, 112, 999}) EXPECT_EQ(pad_text(code), "none") << code;
    // Every meaningful code reads back as itself.
    for (int32_t code = 1; code <= 21; code++) {
        int32_t back = 0;
        ASSERT_TRUE(cyc_pad_parse(pad_text(code).c_str(), &back));
        EXPECT_EQ(back, code);
    }
    // Both ends of the axis range, two codes inside it and two chords. 0x1800 sets bits 11 and 12,
    // d-pad up and down.
    for (int32_t code : {100, 105, 110, 111, 1000 + 0x3, 1000 + 0x1800}) {
        int32_t back = 0;
        ASSERT_TRUE(cyc_pad_parse(pad_text(code).c_str(), &back)) << pad_text(code);
        EXPECT_EQ(back, code);
    }
}

TEST(BindingText, Hints) {
    cyc_bindings d;
    cyc_bindings_default(&d);
    char buf[64];
    cyc_binding_hint(&d.shortcut[CYC_SC_DISK], buf, sizeof buf);
    EXPECT_STREQ(buf, "D / LB");
    EXPECT_EQ(hint(43, 111), "TAB / RT");
    EXPECT_EQ(hint(0, 109), "LT");
    EXPECT_EQ(hint(0, SDL_CONTROLLER_BUTTON_GUIDE + 1), "GUIDE");
    EXPECT_EQ(hint(69, 0), "F12");
    // A key that is set but has no name shows as NONE. Only a binding with neither key nor pad
    // falls back to DISK, as the last line here expects.
    EXPECT_EQ(hint(600, 0), "NONE");
    EXPECT_EQ(hint(0, CHORD_A_START), "A+START");
    EXPECT_EQ(hint(0, 103), "LEFTY+");
    EXPECT_EQ(hint(0, 0), "DISK");
}

TEST(BindingDefaults, MatchTheShippedLayout) {
    cyc_bindings b;
    // Filling the structure with a pattern first exposes any checked field that the defaults leave
    // unset.
    std::memset(&b, 0x5A, sizeof b);
    cyc_bindings_default(&b);
    // The order is A, B, Select, Start, Up, Down, Left, Right, the same as in the pad bytes below.
    // Player 2 has no keys by default.
    const int32_t keys[8] = {29, 27, 49, 40, 82, 81, 80, 79};
    // The NES B button sits on the pad's x, not on its b, so later tests press X to get B.
    const char* pads[8] = {"a", "x", "back", "start", "dpup", "dpdown", "dpleft", "dpright"};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(b.button[0][i].key, keys[i]) << i;
        EXPECT_EQ(b.button[1][i].key, 0) << i;
        EXPECT_EQ(pad_text(b.button[0][i].pad), pads[i]);
        EXPECT_EQ(pad_text(b.button[1][i].pad), pads[i]);
    }
    const int32_t sc_keys[7] = {7, 41, 43, 69, 68, 65, 66};
    const char* sc_pads[7] = {"leftshoulder", "rightshoulder", "righttrigger+", "none", "none", "none", "none"};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(b.shortcut[i].key, sc_keys[i]) << i;
        EXPECT_EQ(pad_text(b.shortcut[i].pad), sc_pads[i]) << i;
    }
    // Source 1 is the keyboard and 2 a controller; 0 switches the player off. Dead zones are
    // percentages.
    EXPECT_EQ(b.source[0], 1);
    EXPECT_EQ(b.source[1], 2);
    EXPECT_EQ(b.deadzone[0], 30);
    EXPECT_EQ(b.deadzone[1], 30);
    EXPECT_STREQ(b.device[0], "");
    EXPECT_STREQ(b.device[1], "");
}

// An input snapshot built up one input at a time.
struct snap {
    uint8_t keys[512] = {};
    cyc_input_snapshot s{};
    snap(int pads = 0) {
        s.keys = keys;
        s.key_count = 512;
        s.pad_count = pads;
    }
    snap& key(int sc) { keys[sc] = 1; return *this; }
    snap& btn(int pad, int b) { s.pad_buttons[pad] |= 1u << b; return *this; }
    snap& axis(int pad, int a, int v) { s.pad_axes[pad][a] = (int16_t)v; return *this; }
    snap& guid(int pad, const char* g) { s.pad_guid[pad] = g; return *this; }
};

cyc_input_result eval(const cyc_bindings& b, const snap& in) {
    cyc_input_result r;
    // The pattern shows up in the comparisons if the evaluation leaves a checked result unwritten.
    std::memset(&r, 0x5A, sizeof r);
    cyc_input_eval(&b, &in.s, &r);
    return r;
}

cyc_bindings defaults() {
    cyc_bindings b;
    cyc_bindings_default(&b);
    return b;
}

// Button i of the bindings is bit 0x80 >> i here, so A is the highest bit and Right the lowest.
enum : uint8_t { A = 0x80, B = 0x40, SEL = 0x20, START = 0x10, UP = 0x08, DOWN = 0x04, LEFT = 0x02, RIGHT = 0x01 };
constexpr int LX = SDL_CONTROLLER_AXIS_LEFTX, LY = SDL_CONTROLLER_AXIS_LEFTY, LT = SDL_CONTROLLER_AXIS_TRIGGERLEFT,
              RT = SDL_CONTROLLER_AXIS_TRIGGERRIGHT;

TEST(BindingEval, KeyboardButtonsAndOppositeDirections) {
    cyc_bindings b = defaults();
    auto r = eval(b, snap().key(SDL_SCANCODE_Z).key(SDL_SCANCODE_RETURN).key(SDL_SCANCODE_UP));
    EXPECT_EQ(r.pad[0], A | START | UP);
    EXPECT_EQ(r.pad[1], 0);
    EXPECT_EQ(r.controller[0], -1);
    EXPECT_EQ(r.controller[1], -1);
    for (int i = 0; i < 7; i++) EXPECT_EQ(r.shortcut[i], 0);

    // Left and Right both disappear, and the unrelated B press survives.
    EXPECT_EQ(eval(b, snap().key(SDL_SCANCODE_LEFT).key(SDL_SCANCODE_RIGHT).key(SDL_SCANCODE_X)).pad[0], B);
    // Keyboard Up with the stick pulled down: the two cancel as well.
    EXPECT_EQ(eval(b, snap(1).key(SDL_SCANCODE_UP).axis(0, LY, 32767)).pad[0], 0);

    b.source[0] = 0;
    EXPECT_EQ(eval(b, snap().key(SDL_SCANCODE_Z)).pad[0], 0);
}

TEST(BindingEval, KeyboardPlayerAlsoUsesFirstController) {
    cyc_bindings b = defaults();
    auto r = eval(b, snap(1).key(SDL_SCANCODE_Z).btn(0, SDL_CONTROLLER_BUTTON_X).btn(0, SDL_CONTROLLER_BUTTON_START));
    // A keyboard player 1 still gets the first controller, and both feed one pad byte: A comes
    // from the key, B and Start from the pad.
    EXPECT_EQ(r.controller[0], 0);
    EXPECT_EQ(r.controller[1], -1);  // the only controller is taken
    EXPECT_EQ(r.pad[0], A | B | START);
    EXPECT_EQ(r.pad[1], 0);
}

TEST(BindingEval, ShortcutsTakeTheirInputsFromPlayers) {
    cyc_bindings b = defaults();
    // One key on player 1 A and on the screenshot shortcut: only the shortcut fires.
    b.shortcut[CYC_SC_SCREENSHOT].key = SDL_SCANCODE_Z;
    // The shortcut uses up the key, so the player binding on the same key sees nothing.
    auto r = eval(b, snap().key(SDL_SCANCODE_Z));
    EXPECT_EQ(r.shortcut[CYC_SC_SCREENSHOT], 1);
    EXPECT_EQ(r.pad[0], 0);
    EXPECT_EQ(eval(b, snap(1).key(SDL_SCANCODE_Z)).pad[0], 0);  // also with a controller assigned

    // The menu's rightshoulder is not also player 1's A.
    b = defaults();
    b.button[0][0].pad = SDL_CONTROLLER_BUTTON_RIGHTSHOULDER + 1;
    r = eval(b, snap(1).btn(0, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER));
    EXPECT_EQ(r.shortcut[CYC_SC_MENU], 1);
    EXPECT_EQ(r.pad[0], 0);

    // Fast-forward on the right trigger fires at half deflection and then
    // owns that axis direction; below half the player binding still works.
    b = defaults();
    b.button[0][0].pad = 111;  // righttrigger+
    r = eval(b, snap(1).axis(0, RT, 16384));
    EXPECT_EQ(r.shortcut[CYC_SC_FAST_FORWARD], 1);
    EXPECT_EQ(r.pad[0], 0);
    // Half of 32767 is 16383.5, so this value just misses the shortcut. It is still well past the
    // player's 30 percent dead zone, 9830, and so presses A.
    r = eval(b, snap(1).axis(0, RT, 16383));
    EXPECT_EQ(r.shortcut[CYC_SC_FAST_FORWARD], 0);
    EXPECT_EQ(r.pad[0], A);

    // A chord shortcut takes all of its buttons; one of them alone is a button.
    b = defaults();
    b.shortcut[CYC_SC_DISK].pad = 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_START);
    r = eval(b, snap(1).btn(0, SDL_CONTROLLER_BUTTON_BACK).btn(0, SDL_CONTROLLER_BUTTON_START));
    EXPECT_EQ(r.shortcut[CYC_SC_DISK], 1);
    EXPECT_EQ(r.pad[0], 0);
    r = eval(b, snap(1).btn(0, SDL_CONTROLLER_BUTTON_START));
    EXPECT_EQ(r.shortcut[CYC_SC_DISK], 0);
    EXPECT_EQ(r.pad[0], START);

    // A player chord is refused while a shortcut holds one of its buttons.
    b = defaults();
    // The left shoulder belongs to the disk shortcut, so the chord for B cannot complete. The A
    // button itself is not claimed and still works through its own binding.
    b.button[0][1].pad = 1000 + (1 << SDL_CONTROLLER_BUTTON_A) + (1 << SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    r = eval(b, snap(1).btn(0, SDL_CONTROLLER_BUTTON_A).btn(0, SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
    EXPECT_EQ(r.shortcut[CYC_SC_DISK], 1);
    EXPECT_EQ(r.pad[0], A);

    // Shortcuts listen to every controller, assigned or not.
    r = eval(defaults(), snap(3).btn(2, SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
    EXPECT_EQ(r.shortcut[CYC_SC_DISK], 1);
    EXPECT_EQ(r.controller[0], 0);
    EXPECT_EQ(r.controller[1], 1);
}

// The percentage is held between 5 and 95, and the threshold is that share of 32767 rounded down,
// with the threshold itself counting as pressed. 3 acts as 5 and gives 1638; 99 acts as 95 and
// gives 31128. Negative values on the Y axis mean up.
TEST(BindingEval, DeadZones) {
    struct {
        int32_t deadzone;
        int axis;
        int value;
        uint8_t expect;
    } cases[] = {
        {3, LY, -1638, UP},       {3, LY, -1637, 0},     {0, LX, 1638, RIGHT},   {5, LX, -1638, LEFT},
        {99, LX, 31128, RIGHT},   {99, LX, 31127, 0},    {100, LY, 32767, DOWN}, {95, LY, 31127, 0},
        {50, LX, 16383, RIGHT},   {50, LX, 16382, 0},    {30, LT, 9830, B},      {30, LT, 9829, 0},
    };
    for (const auto& c : cases) {
        cyc_bindings b = defaults();
        b.source[0] = 2;
        b.deadzone[0] = c.deadzone;
        // The dead zone applies to a bound trigger as well: 30 percent is 9830, and 9829 does
        // nothing.
        b.button[0][1].pad = 109;  // B on lefttrigger+
        EXPECT_EQ(eval(b, snap(1).axis(0, c.axis, c.value)).pad[0], c.expect)
            << "deadzone " << c.deadzone << " axis " << c.axis << " value " << c.value;
    }
}

TEST(BindingEval, StickAddsDpadAndOppositesCancel) {
    cyc_bindings b = defaults();
    b.source[0] = 2;
    // Steering by the left stick does not depend on the bindings, so it must work with all of them
    // cleared.
    for (auto& bind : b.button[0]) bind.pad = 0;  // nothing bound: the stick still steers
    EXPECT_EQ(eval(b, snap(1).axis(0, LX, -20000).axis(0, LY, 20000)).pad[0], LEFT | DOWN);
    b = defaults();
    b.source[0] = 2;
    auto r = eval(b, snap(1).btn(0, SDL_CONTROLLER_BUTTON_DPAD_LEFT).btn(0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)
                         .btn(0, SDL_CONTROLLER_BUTTON_DPAD_UP));
    EXPECT_EQ(r.pad[0], UP);
    // Stick right against the d-pad left: neither.
    EXPECT_EQ(eval(b, snap(1).btn(0, SDL_CONTROLLER_BUTTON_DPAD_LEFT).axis(0, LX, 32767)).pad[0], 0);
}

// Devices asked for by name are given out first, player 1 before player 2, and the controllers
// left over are then handed out in order. A player who is switched off holds nothing back, even
// with a device named.
TEST(BindingAssign, PreferredDevicesFirst) {
    struct {
        int32_t src1;
        const char* dev1;
        int32_t src2;
        const char* dev2;
        int pads;
        int32_t want1, want2;
    } cases[] = {
        {1, "", 2, "", 0, -1, -1},
        {1, "", 2, "", 1, 0, -1},
        {1, "", 2, "", 2, 0, 1},
        {1, "", 2, "g1", 2, 0, 1},         // player 2 names the second controller
        {1, "", 2, "g0", 2, 1, 0},         // ... or the first: player 1 takes what is left
        {2, "g1", 2, "", 2, 1, 0},
        {2, "g1", 2, "g1", 2, 1, 0},       // both name one controller: player 1 wins
        {2, "zz", 2, "", 3, 0, 1},         // an absent device falls back to the first free one
        {0, "", 2, "", 2, -1, 0},
        {2, "", 0, "g0", 2, 0, -1},
        {2, "", 1, "", 2, 0, -1},          // a keyboard player 2 gets no controller
    };
    for (const auto& c : cases) {
        cyc_bindings b = defaults();
        b.source[0] = c.src1;
        b.source[1] = c.src2;
        std::strcpy(b.device[0], c.dev1);
        std::strcpy(b.device[1], c.dev2);
        snap in(c.pads);
        in.guid(0, "g0").guid(1, "g1").guid(2, "g2");
        // 7 is neither a controller index used here nor the -1 for none, so an entry left
        // unwritten is noticed.
        int32_t out[2] = {7, 7};
        cyc_input_assign(&b, &in.s, out);
        EXPECT_EQ(out[0], c.want1) << c.src1 << c.dev1 << "/" << c.src2 << c.dev2 << " pads " << c.pads;
        EXPECT_EQ(out[1], c.want2) << c.src1 << c.dev1 << "/" << c.src2 << c.dev2 << " pads " << c.pads;
    }
}

TEST(BindingAssign, SecondPlayerReadsOnlyItsController) {
    cyc_bindings b = defaults();
    // Return belongs to player 1's keyboard, and each controller reaches only the player it was
    // assigned to. The X on the second one becomes B for player 2 alone.
    auto r = eval(b, snap(2).btn(0, SDL_CONTROLLER_BUTTON_A).btn(1, SDL_CONTROLLER_BUTTON_X).key(SDL_SCANCODE_RETURN));
    EXPECT_EQ(r.pad[0], A | START);
    EXPECT_EQ(r.pad[1], B);
}

}  // namespace

}  // namespace bindings_test
