// The in-game menu's logic without a renderer: navigation steps and key
// events as the window hands them over, checked against the page, row,
// capture, settings and the calls of the window's callbacks; page restore;
// the toast.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>

#include "window/menu.h"
#include "window/menu_internal.h"
#include "window/window_logic.h"

namespace menu_logic_test {

namespace {

struct calls {
    int apply, save, quit, saves, loads;
    std::string views;  // modes given to the extras' set_view
};
calls s_calls;
bool s_slot_result = true;
uint64_t s_now = 1000;

uint64_t fake_ticks() { return s_now; }
void on_apply() { s_calls.apply++; }
void on_save() { s_calls.save++; }
void on_quit() { s_calls.quit++; }
bool on_save_slot() {
    s_calls.saves++;
    return s_slot_result;
}
bool on_set_view(void*, int mode) {
    s_calls.views += std::to_string(mode);
    return true;
}

class MenuLogic : public ::testing::Test {
protected:
    void SetUp() override {
        cyc_settings_default(&set);
        extras = cyc_extras{};
        extras.set_view = on_set_view;
        host = cyc_ui_host{};
        host.settings = &set;
        host.extras = &extras;
        host.apply = on_apply;
        host.save = on_save;
        host.quit = on_quit;
        host.save_slot = on_save_slot;
        host.load_slot = nullptr;  // a missing slot fails
        s_calls = calls{};
        s_slot_result = true;
        s_now = 1000;
        cyc_menu::ticks = fake_ticks;
        EXPECT_FALSE(cyc_ui_init(nullptr, nullptr, &host));  // no renderer, no texture
        cyc_ui_set_toast(nullptr, nullptr);
    }
    void TearDown() override { cyc_menu::ticks = SDL_GetTicks64; }

public:
    // A key press as the window handles it: the menu sees the event first,
    // then the window's navigation for the same key.
    void key(SDL_Scancode sc, bool repeat = false) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = sc;
        cyc_ui_process_event(&e);
        if (cyc_ui_menu_open()) {
            int kind = window_menu_key_nav(sc, set.bindings.shortcut[CYC_SC_MENU].key);
            if (kind >= 0) cyc_ui_nav(kind, repeat);
        }
    }

    cyc_settings set;
    cyc_extras extras;
    cyc_ui_host host;
};

enum op_kind { NAV, KEY, SET };  // SET: put a value into a setting before the step's check

struct step {
    op_kind op;
    int arg;       // nav kind, scancode, or the value for SET
    bool repeat;
    const char* field;  // setting checked (or written by SET), null none
    int32_t want;       // its expected value after the step
    bool open;
    uint32_t page;
    int32_t row;
    int32_t capture;
    int apply;  // apply and save calls so far (always called in pairs)
    const char* toast;  // expected toast text, null: not checked
};

int32_t* field(cyc_settings& s, const std::string& name) {
    if (name == "audio") return &s.audio_enabled;
    if (name == "volume") return &s.volume;
    if (name == "view") return &s.view_mode;
    if (name == "full") return &s.fullscreen;
    if (name == "scale") return &s.window_scale;
    if (name == "integer") return &s.integer_scale;
    if (name == "linear") return &s.linear_filter;
    if (name == "vsync") return &s.vsync;
    if (name == "dead") return &s.bindings.deadzone[0];
    if (name == "key_up") return &s.bindings.button[0][4].key;
    if (name == "key_b") return &s.bindings.button[0][1].key;
    ADD_FAILURE() << "no field " << name;
    static int32_t none;
    return &none;
}

void run_steps(MenuLogic* t, cyc_settings& set, const step* steps, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (s.op == SET) *field(set, s.field) = s.arg;
        else if (s.op == NAV) {
            // The previous key's release comes first, as it does in the window.
            SDL_Event release;
            SDL_zero(release);
            release.type = SDL_KEYUP;
            cyc_ui_process_event(&release);
            cyc_ui_nav(s.arg, s.repeat);
        }
        else t->key((SDL_Scancode)s.arg, s.repeat);
        if (s.field) {
            EXPECT_EQ(s.want, *field(set, s.field));
        }
        EXPECT_EQ(s.open, cyc_ui_menu_open());
        EXPECT_EQ(s.page, cyc_menu::page);
        EXPECT_EQ(s.row, cyc_menu::row);
        EXPECT_EQ(s.capture, cyc_menu::capture);
        EXPECT_EQ(s.apply, s_calls.apply);
        EXPECT_EQ(s.apply, s_calls.save);
        if (s.toast) {
            EXPECT_STREQ(s.toast, cyc_menu::toast);
        }
    }
}

constexpr int TOGGLE = CYC_NAV_TOGGLE, BACK = CYC_NAV_BACK, UP = CYC_NAV_UP, DOWN = CYC_NAV_DOWN,
              LEFT = CYC_NAV_LEFT, RIGHT = CYC_NAV_RIGHT, ACCEPT = CYC_NAV_ACCEPT;

TEST_F(MenuLogic, HeaderAndItemsWrapValuesStepAndCommandsActOnAFreshAccept) {
    const step steps[] = {
        {NAV, DOWN, false, nullptr, 0, false, 0, -1, -1, 0, nullptr},  // closed: nothing
        {NAV, TOGGLE, true, nullptr, 0, false, 0, -1, -1, 0, nullptr}, // a repeated toggle does nothing
        {NAV, TOGGLE, false, nullptr, 0, true, 0, -1, -1, 0, nullptr},
        {NAV, UP, false, nullptr, 0, true, 0, 3, -1, 0, nullptr},      // header up: last item
        {NAV, DOWN, false, nullptr, 0, true, 0, -1, -1, 0, nullptr},   // last item down: header
        {NAV, DOWN, false, nullptr, 0, true, 0, 0, -1, 0, nullptr},
        {NAV, UP, false, nullptr, 0, true, 0, -1, -1, 0, nullptr},     // first item up: header
        {NAV, LEFT, false, nullptr, 0, true, 4, -1, -1, 0, nullptr},   // INICIO left: SISTEMA
        {NAV, RIGHT, false, nullptr, 0, true, 0, -1, -1, 0, nullptr},
        {NAV, RIGHT, false, nullptr, 0, true, 1, -1, -1, 0, nullptr},  // SOM
        {NAV, ACCEPT, false, nullptr, 0, true, 1, 0, -1, 0, nullptr},  // header accept: first item
        {NAV, ACCEPT, false, "audio", 0, true, 1, 0, -1, 1, nullptr},  // toggle
        {NAV, LEFT, false, "audio", 1, true, 1, 0, -1, 2, nullptr},
        {NAV, DOWN, false, "volume", 100, true, 1, 1, -1, 2, nullptr},
        {NAV, ACCEPT, false, "volume", 100, true, 1, 1, -1, 3, nullptr},  // kept at the top
        {NAV, LEFT, true, "volume", 95, true, 1, 1, -1, 4, nullptr},      // repeats change values
        {NAV, LEFT, true, "volume", 90, true, 1, 1, -1, 5, nullptr},
        {SET, 3, false, "volume", 3, true, 1, 1, -1, 5, nullptr},
        {NAV, LEFT, false, "volume", 0, true, 1, 1, -1, 6, nullptr},
        {NAV, DOWN, false, nullptr, 0, true, 1, 2, -1, 6, nullptr},       // RESTAURAR SOM
        {NAV, RIGHT, false, "volume", 0, true, 1, 2, -1, 6, nullptr},     // commands ignore left/right
        {NAV, ACCEPT, true, "volume", 0, true, 1, 2, -1, 6, nullptr},     // and repeated accepts
        {NAV, ACCEPT, false, "volume", 100, true, 1, 2, -1, 7, nullptr},  // restored, applied, saved
        {NAV, 7, false, nullptr, 0, true, 1, 2, -1, 7, nullptr},          // unknown kind
        {NAV, BACK, false, nullptr, 0, true, 1, -1, -1, 7, nullptr},
        {NAV, BACK, false, nullptr, 0, false, 1, -1, -1, 7, nullptr},     // closing keeps page and row
        {NAV, TOGGLE, false, nullptr, 0, true, 0, -1, -1, 7, nullptr},    // opening selects INICIO's header
    };
    run_steps(this, set, steps, std::size(steps));
}

TEST_F(MenuLogic, VideoValuesWrapAndTellTheExtras) {
    const step steps[] = {
        {NAV, TOGGLE, false, nullptr, 0, true, 0, -1, -1, 0, nullptr},
        {NAV, RIGHT, false, nullptr, 0, true, 1, -1, -1, 0, nullptr},
        {NAV, RIGHT, false, nullptr, 0, true, 2, -1, -1, 0, nullptr},
        {NAV, DOWN, false, "view", 0, true, 2, 0, -1, 0, nullptr},
        {NAV, LEFT, false, "view", 2, true, 2, 0, -1, 1, nullptr},
        {NAV, ACCEPT, false, "view", 0, true, 2, 0, -1, 2, nullptr},
        {SET, 5, false, "view", 5, true, 2, 0, -1, 2, nullptr},
        {NAV, RIGHT, false, "view", 0, true, 2, 0, -1, 3, nullptr},  // (5 + 1 + 3) mod 3
        {NAV, DOWN, false, nullptr, 0, true, 2, 1, -1, 3, nullptr},
        {SET, 2, false, "full", 2, true, 2, 1, -1, 3, nullptr},
        {NAV, RIGHT, false, "full", 0, true, 2, 1, -1, 4, nullptr},  // toggle turns 2 into 0
        {NAV, RIGHT, false, "full", 1, true, 2, 1, -1, 5, nullptr},
        {NAV, DOWN, false, nullptr, 0, true, 2, 2, -1, 5, nullptr},
        {SET, 8, false, "scale", 8, true, 2, 2, -1, 5, nullptr},
        {NAV, ACCEPT, false, "scale", 1, true, 2, 2, -1, 6, nullptr},
        {NAV, LEFT, true, "scale", 8, true, 2, 2, -1, 7, nullptr},
        {NAV, DOWN, false, "integer", 1, true, 2, 3, -1, 7, nullptr},
        {NAV, RIGHT, false, "integer", 0, true, 2, 3, -1, 8, nullptr},
        {NAV, DOWN, false, "linear", 0, true, 2, 4, -1, 8, nullptr},
        {NAV, LEFT, false, "linear", 1, true, 2, 4, -1, 9, nullptr},
        {NAV, DOWN, false, "vsync", 0, true, 2, 5, -1, 9, nullptr},
        {NAV, ACCEPT, false, "vsync", 1, true, 2, 5, -1, 10, nullptr},
        {NAV, DOWN, false, nullptr, 0, true, 2, 6, -1, 10, nullptr},
        {NAV, ACCEPT, false, "view", 0, true, 2, 6, -1, 11, nullptr},  // RESTAURAR VIDEO
    };
    run_steps(this, set, steps, std::size(steps));
    EXPECT_EQ("2000", s_calls.views);  // three changes, then the restore
    EXPECT_EQ(3, set.window_scale);
    EXPECT_EQ(0, set.fullscreen);
    EXPECT_EQ(1, set.integer_scale);
    EXPECT_EQ(0, set.linear_filter);
    EXPECT_EQ(0, set.vsync);
}

TEST_F(MenuLogic, HomeCommandsCallTheirSlotsOnly) {
    const step steps[] = {
        {NAV, TOGGLE, false, nullptr, 0, true, 0, -1, -1, 0, nullptr},
        {NAV, DOWN, false, nullptr, 0, true, 0, 0, -1, 0, nullptr},
        {NAV, DOWN, false, nullptr, 0, true, 0, 1, -1, 0, nullptr},
        {NAV, ACCEPT, false, nullptr, 0, true, 0, 1, -1, 0, "SALVAR: OK"},
        {NAV, ACCEPT, true, nullptr, 0, true, 0, 1, -1, 0, nullptr},  // a repeat does nothing
        {NAV, DOWN, false, nullptr, 0, true, 0, 2, -1, 0, nullptr},
        {NAV, ACCEPT, false, nullptr, 0, true, 0, 2, -1, 0, "CARREGAR: FALHOU"},  // no load slot
        {NAV, DOWN, false, nullptr, 0, true, 0, 3, -1, 0, nullptr},
        {NAV, ACCEPT, false, nullptr, 0, true, 0, 3, -1, 0, nullptr},  // SAIR: quit, no apply or save
        {NAV, DOWN, false, nullptr, 0, true, 0, -1, -1, 0, nullptr},
        {NAV, DOWN, false, nullptr, 0, true, 0, 0, -1, 0, nullptr},
        {NAV, ACCEPT, false, nullptr, 0, false, 0, 0, -1, 0, nullptr},  // CONTINUAR closes
    };
    run_steps(this, set, steps, std::size(steps));
    EXPECT_EQ(1, s_calls.saves);
    EXPECT_EQ(1, s_calls.quit);
    s_slot_result = false;
    cyc_ui_toggle_menu();
    cyc_ui_nav(DOWN, false);
    cyc_ui_nav(DOWN, false);
    cyc_ui_nav(ACCEPT, false);
    EXPECT_STREQ("SALVAR: FALHOU", cyc_menu::toast);
}

TEST_F(MenuLogic, KeyCaptureTakesRefusesClearsAndCancels) {
    const int32_t up = SDL_SCANCODE_UP;
    const step steps[] = {
        {NAV, TOGGLE, false, nullptr, 0, true, 0, -1, -1, 0, nullptr},
        {NAV, LEFT, false, nullptr, 0, true, 4, -1, -1, 0, nullptr},
        {NAV, LEFT, false, nullptr, 0, true, 3, -1, -1, 0, nullptr},  // CONTROLES
        {NAV, DOWN, false, "dead", 30, true, 3, 0, -1, 0, nullptr},
        {SET, 95, false, "dead", 95, true, 3, 0, -1, 0, nullptr},
        {NAV, RIGHT, false, "dead", 95, true, 3, 0, -1, 1, nullptr},
        {SET, 0, false, "dead", 0, true, 3, 0, -1, 1, nullptr},
        {NAV, LEFT, false, "dead", 0, true, 3, 0, -1, 2, nullptr},
        {NAV, UP, false, nullptr, 0, true, 3, -1, -1, 2, nullptr},
        {NAV, UP, false, nullptr, 0, true, 3, 9, -1, 2, nullptr},
        {NAV, UP, false, nullptr, 0, true, 3, 8, -1, 2, nullptr},
        {NAV, UP, false, nullptr, 0, true, 3, 7, -1, 2, nullptr},
        {NAV, UP, false, nullptr, 0, true, 3, 6, -1, 2, nullptr},
        {NAV, UP, false, nullptr, 0, true, 3, 5, -1, 2, nullptr},                   // TECLA CIMA
        {NAV, ACCEPT, false, "key_up", up, true, 3, 5, 4, 2, nullptr},
        {NAV, DOWN, false, nullptr, 0, true, 3, 5, 4, 2, nullptr},                  // steps ignored
        {KEY, SDL_SCANCODE_F12, false, "key_up", up, true, 3, 5, 4, 2, "TECLA RESERVADA: ESCOLHA OUTRA"},
        {KEY, SDL_SCANCODE_X, false, "key_up", up, true, 3, 5, 4, 2, "TECLA EM USO: ESCOLHA OUTRA"},
        {KEY, SDL_SCANCODE_G, true, "key_up", up, true, 3, 5, 4, 2, nullptr},      // a repeat is ignored
        {KEY, SDL_SCANCODE_RETURN, false, "key_up", up, true, 3, 5, 4, 2, "TECLA EM USO: ESCOLHA OUTRA"},
        {KEY, SDL_SCANCODE_UP, false, "key_up", up, true, 3, 5, -1, 3, nullptr},   // its own key again
        {NAV, ACCEPT, false, nullptr, 0, true, 3, 5, 4, 3, nullptr},
        // Backspace becomes the key; the same press is not also "back".
        {KEY, SDL_SCANCODE_BACKSPACE, false, "key_up", SDL_SCANCODE_BACKSPACE, true, 3, 5, -1, 4, nullptr},
        {NAV, ACCEPT, false, nullptr, 0, true, 3, 5, 4, 4, nullptr},
        {KEY, SDL_SCANCODE_DELETE, false, "key_up", 0, true, 3, 5, -1, 5, nullptr},  // no key
        {NAV, UP, false, nullptr, 0, true, 3, 4, -1, 5, nullptr},                      // TECLA START
        {NAV, ACCEPT, false, nullptr, 0, true, 3, 4, 3, 5, nullptr},
        {KEY, SDL_SCANCODE_ESCAPE, false, nullptr, 0, true, 3, 4, -1, 5, nullptr},      // cancel, menu stays
        {NAV, ACCEPT, false, nullptr, 0, true, 3, 4, 3, 5, nullptr},
        {NAV, BACK, false, nullptr, 0, true, 3, 4, -1, 5, nullptr},                    // back: capture only
        {NAV, BACK, false, nullptr, 0, true, 3, -1, -1, 5, nullptr},
        {NAV, BACK, false, nullptr, 0, false, 3, -1, -1, 5, nullptr},
        {NAV, TOGGLE, false, nullptr, 0, true, 0, -1, -1, 5, nullptr},
    };
    run_steps(this, set, steps, std::size(steps));
    EXPECT_EQ(SDL_SCANCODE_RETURN, set.bindings.button[0][3].key);  // Start's key unchanged
    // The controller side of the binding stays.
    cyc_bindings d;
    cyc_bindings_default(&d);
    EXPECT_EQ(d.button[0][4].pad, set.bindings.button[0][4].pad);
}

TEST_F(MenuLogic, CaptureEndsWhenTheMenuTogglesAndOnlyKeyPressesCount) {
    cyc_ui_toggle_menu();
    cyc_ui_nav(LEFT, false);
    cyc_ui_nav(LEFT, false);
    cyc_ui_nav(DOWN, false);
    cyc_ui_nav(DOWN, false);
    cyc_ui_nav(ACCEPT, false);
    ASSERT_EQ(0, cyc_menu::capture);
    SDL_Event up;
    SDL_zero(up);
    up.type = SDL_KEYUP;
    up.key.keysym.scancode = SDL_SCANCODE_G;
    cyc_ui_process_event(&up);
    EXPECT_FALSE(cyc_ui_key_taken());
    EXPECT_EQ(0, cyc_menu::capture);
    key(SDL_SCANCODE_G);
    EXPECT_TRUE(cyc_ui_key_taken());
    EXPECT_EQ(SDL_SCANCODE_G, set.bindings.button[0][0].key);
    cyc_ui_nav(ACCEPT, false);
    cyc_ui_toggle_menu();
    EXPECT_EQ(-1, cyc_menu::capture);
    key(SDL_SCANCODE_H);  // closed: no capture
    EXPECT_FALSE(cyc_ui_key_taken());
    EXPECT_EQ(SDL_SCANCODE_G, set.bindings.button[0][0].key);
}

// Every field differs from the defaults; each page restores exactly its own.
TEST_F(MenuLogic, RestorePageChangesExactlyTheListedFields) {
    cyc_settings d;
    cyc_settings_default(&d);
    for (uint32_t p = 0; p < 5; p++) {
        SCOPED_TRACE("page " + std::to_string(p));
        std::memset(&set, 0x5A, sizeof set);
        cyc_settings want;
        std::memcpy(&want, &set, sizeof set);
        if (p == 1 || p == 4) {
            want.audio_enabled = d.audio_enabled;
            want.volume = d.volume;
        }
        if (p == 2 || p == 4) {
            want.window_scale = d.window_scale;
            want.fullscreen = d.fullscreen;
            want.integer_scale = d.integer_scale;
            want.linear_filter = d.linear_filter;
            want.vsync = d.vsync;
            want.view_mode = 0;
        }
        if (p == 3 || p == 4) want.bindings = d.bindings;
        s_calls.views.clear();
        cyc_menu::page = p;
        cyc_menu::restore_page();
        EXPECT_EQ(0, std::memcmp(&want, &set, sizeof set));
        EXPECT_EQ(p == 2 || p == 4 ? "0" : "", s_calls.views);
    }
}

TEST_F(MenuLogic, ToastTextsAndTheMenusOwnToastOutlivesTheWindowsEmptyToast) {
    cyc_ui_set_toast(nullptr, "ONLY BODY");
    EXPECT_STREQ(": ONLY BODY", cyc_menu::toast);
    EXPECT_EQ(4000u, cyc_menu::toast_until);
    cyc_ui_set_toast("T", nullptr);
    EXPECT_STREQ("T: ", cyc_menu::toast);
    cyc_ui_set_toast(std::string(120, 'A').c_str(), "B");
    EXPECT_EQ(std::string(95, 'A'), cyc_menu::toast);
    cyc_ui_set_toast(nullptr, nullptr);  // the window's own toast ended
    EXPECT_STREQ("", cyc_menu::toast);
    EXPECT_EQ(0u, cyc_menu::toast_until);

    // A refusal toast of key capture stays through the window's empty toasts...
    cyc_ui_toggle_menu();
    cyc_ui_nav(LEFT, false);
    cyc_ui_nav(LEFT, false);
    cyc_ui_nav(UP, false);
    cyc_ui_nav(ACCEPT, false);  // RESTAURAR CONTROLES ... then TECLA DIREITA
    cyc_ui_nav(UP, false);
    cyc_ui_nav(ACCEPT, false);
    ASSERT_EQ(7, cyc_menu::capture);
    key(SDL_SCANCODE_F11);
    cyc_ui_set_toast(nullptr, nullptr);
    EXPECT_STREQ("TECLA RESERVADA: ESCOLHA OUTRA", cyc_menu::toast);
    s_now = 3999;
    cyc_ui_set_toast(nullptr, nullptr);
    EXPECT_STREQ("TECLA RESERVADA: ESCOLHA OUTRA", cyc_menu::toast);
    // ... until it expires,
    s_now = 4000;
    cyc_ui_set_toast(nullptr, nullptr);
    EXPECT_STREQ("", cyc_menu::toast);
    // ... and the window's own note replaces it.
    key(SDL_SCANCODE_X);
    cyc_ui_set_toast("STATE SAVED", "");
    EXPECT_STREQ("STATE SAVED: ", cyc_menu::toast);
    cyc_ui_set_toast(nullptr, nullptr);
    EXPECT_STREQ("", cyc_menu::toast);
}

// The hint line names what Escape does where it is shown: on an item Escape
// goes back to the header, unless Escape is the menu key, which closes the
// menu from anywhere (the window's shortcut toggle).
TEST_F(MenuLogic, TheHintSaysWhatEscapeDoes) {
    for (int32_t menu_key : {int32_t(SDL_SCANCODE_ESCAPE), int32_t(SDL_SCANCODE_F1)}) {
        set.bindings.shortcut[CYC_SC_MENU].key = menu_key;
        for (int32_t row : {-1, 0, 2}) {
            SCOPED_TRACE(std::to_string(menu_key) + " row " + std::to_string(row));
            if (!cyc_ui_menu_open()) cyc_ui_toggle_menu();
            cyc_menu::page = 1;
            cyc_menu::row = row;
            const std::string hint = cyc_menu::hint();
            // Escape as the window takes it.
            key(SDL_SCANCODE_ESCAPE);
            if (menu_key == SDL_SCANCODE_ESCAPE) cyc_ui_nav(TOGGLE, false);
            const char* does = !cyc_ui_menu_open() ? "ESC: CONTINUAR" : cyc_menu::row < 0 ? "ESC: CABECALHO" : nullptr;
            ASSERT_NE(nullptr, does) << "Escape did nothing";
            EXPECT_NE(std::string::npos, hint.find(does)) << hint;
        }
    }
    // Capturing a key: Escape cancels the capture.
    cyc_ui_toggle_menu();
    if (!cyc_ui_menu_open()) cyc_ui_toggle_menu();
    cyc_menu::capture = 0;
    EXPECT_STREQ(cyc_menu::HINT_CAPTURE, cyc_menu::hint());
}

}  // namespace

}  // namespace menu_logic_test
