// The in-game menu inside the real window loop under SDL's dummy video
// driver (software renderer), with a 640 x 480 extras picture so the menu's
// picture maps 1:1 onto the output. A script run from the extras' present
// callback pushes key presses (SDL's keyboard state ignores pushed events, so
// held keys go through the window's key holds, as the control command "key"
// does) and asks for a capture of the whole output after the menu is drawn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "extensions/session.h"
#include "machine/audio_out.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "machine/ring.h"
#include "native/run.h"
#include "window/menu.h"
#include "window/menu_internal.h"
#include "window/sdl_entry.h"
#include "window/tcp.h"
#include "window/window_state.h"

namespace menu_window_test {

namespace fs = std::filesystem;

namespace {

constexpr int W = 640, H = 480;

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads the runtime's own PNG form (8-bit RGB, stored deflate blocks, filter
// 0) into 0xRRGGBB pixels; empty when it is not that form.
std::vector<uint32_t> read_png(const std::string& path, int* w, int* h) {
    std::string f = slurp(path);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(f.data());
    if (f.size() < 8 || std::memcmp(d, "\x89PNG\r\n\x1A\n", 8) != 0) return {};
    std::vector<uint8_t> z;
    for (size_t at = 8; at + 12 <= f.size();) {
        uint32_t n = be32(d + at);
        if (f.size() - at - 12 < n) return {};
        if (std::memcmp(d + at + 4, "IHDR", 4) == 0) {
            *w = (int)be32(d + at + 8);
            *h = (int)be32(d + at + 12);
        } else if (std::memcmp(d + at + 4, "IDAT", 4) == 0) {
            z.insert(z.end(), d + at + 8, d + at + 8 + n);
        }
        at += 12 + n;
    }
    std::vector<uint8_t> raw;
    for (size_t at = 2; at + 5 <= z.size();) {
        bool last = z[at] & 1;
        size_t len = z[at + 1] | z[at + 2] << 8;
        raw.insert(raw.end(), z.begin() + (long)at + 5, z.begin() + (long)(at + 5 + len));
        at += 5 + len;
        if (last) break;
    }
    if (*w <= 0 || *h <= 0 || raw.size() < (size_t)*h * (1 + 3 * (size_t)*w)) return {};
    std::vector<uint32_t> px((size_t)*w * *h);
    for (int y = 0; y < *h; y++) {
        const uint8_t* row = &raw[(size_t)y * (1 + 3 * (size_t)*w) + 1];
        for (int x = 0; x < *w; x++)
            px[(size_t)y * *w + x] = uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2];
    }
    return px;
}

// One capture: the output file and what it must show.
struct shot {
    std::string path;
    std::vector<uint32_t> want;
};

struct rig {
    std::vector<uint32_t> picture = std::vector<uint32_t>((size_t)W * H, 0xFF000000u);
    int iteration = 0;
    std::function<void(int)> script;
    std::vector<std::pair<int, uint8_t>> pads;  // (iteration, controller byte 0) of every frame run
    std::vector<shot> shots;
    std::string dir;
};
rig* s_rig;

const uint32_t* rig_present(void*, int* width, int* height) {
    *width = W;
    *height = H;
    s_rig->script(s_rig->iteration++);
    return s_rig->picture.data();
}
void rig_input(void*, uint8_t* pads) { s_rig->pads.push_back({s_rig->iteration, pads[0]}); }

// A key press pushed as an event and held for `frames` iterations.
void press(SDL_Scancode sc, int frames) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.windowID = s_win ? SDL_GetWindowID(s_win) : 0;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    SDL_PushEvent(&e);
    if (frames > 0) s_key_hold[sc] = frames;
}

// Captures this iteration's output; the expected picture is the menu's own
// picture over the extras picture (opaque pixels replace it, transparent ones
// keep it; the backdrop lies only over black, where it stays black).
void capture_output(const char* name) {
    static std::vector<uint32_t> menu((size_t)W * H);
    shot s;
    s.path = s_rig->dir + "/" + name + ".png";
    s.want = s_rig->picture;
    if (cyc_menu::paint(menu.data(), cyc_menu::ticks())) {
        for (size_t i = 0; i < menu.size(); i++) {
            uint32_t a = menu[i] >> 24;
            if (a == 0xFF) s.want[i] = menu[i];
            else if (a != 0) s.want[i] = s.want[i] == 0xFF000000u ? 0xFF000000u : 0x1u;  // not exact: never matches
        }
    }
    for (uint32_t& p : s.want) p &= 0xFFFFFF;
    ASSERT_TRUE(tcp_ui_shot_local(s.path.c_str()));
    s_rig->shots.push_back(std::move(s));
}

class MenuWindow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("CARVALLEX_CYC_TCP");
        unsetenv("CARVALLEX_NO_LAUNCHER");
        char tmpl[] = "/tmp/ferl_menu_window_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        r.dir = tmpl;
        ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
        ASSERT_EQ(0, chdir(r.dir.c_str()));  // screenshots would land here
        config = r.dir + "/config.ini";
        cyc_sdl_reset();
        cyc_ring_frame = 0;
        s_rig = &r;
        extras = cyc_extras{};
        extras.present = rig_present;
        extras.input = rig_input;
        cyc_session_reset(&extras);
        cyc_sdl_option("--tcp", "-1");
        cyc_sdl_option("--hidden", "");
        cyc_sdl_option("--config", config.c_str());
        cyc_sdl_option("--uncapped", "");
        cyc_sdl_option("--exit-after", "1000");
        std::string rom = slurp(std::string(FERL_TESTPROG_DIR) + "/headless_frames.nes");
        ASSERT_TRUE(cyc_load_ines(reinterpret_cast<const uint8_t*>(rom.data()), rom.size()));
        cyc_power_on(0);
        cyc_run_power_on();
    }
    void TearDown() override {
        cyc_session_reset(cyc_host_extras());
        cyc_sdl_reset();
        apu_audio_enable(false, 0);  // the window turned sound output on
        if (chdir(old_cwd) != 0) ADD_FAILURE() << "cannot return to " << old_cwd;
        std::error_code ec;
        fs::remove_all(r.dir, ec);
    }
    int run() {
        const char* image = "game.nes";
        uint16_t assist = 0;
        const char* bios = nullptr;
        int code = cyc_sdl_prelaunch(&image, nullptr, &assist, &bios);
        if (code != 0) return 100 + code;
        return cyc_sdl_main("/roms/game.nes", 1);
    }
    void check_shots() {
        for (const shot& s : r.shots) {
            int w = 0, h = 0;
            std::vector<uint32_t> got = read_png(s.path, &w, &h);
            ASSERT_EQ(W, w) << s.path;
            ASSERT_EQ(H, h) << s.path;
            size_t bad = 0, first = 0;
            for (size_t i = 0; i < got.size(); i++)
                if (got[i] != s.want[i] && bad++ == 0) first = i;
            EXPECT_EQ(0u, bad) << s.path << ": first difference at " << first % W << "," << first / W << " got "
                               << std::hex << got[first] << " want " << s.want[first];
        }
    }

    rig r;
    std::string config;
    char old_cwd[1024];
    cyc_extras extras;
};

TEST_F(MenuWindow, EscapeTogglesThePausedMenuAndHeldButtonsWaitForRelease) {
    uint32_t frames_at_open = 0;
    int closed_at = -1;
    r.script = [&](int i) {
        switch (i) {
        case 0: press(SDL_SCANCODE_ESCAPE, 2); break;  // the menu shortcut
        case 1:
            EXPECT_TRUE(cyc_ui_menu_open());
            frames_at_open = s_frames_done;
            capture_output("home");
            break;
        case 2: press(SDL_SCANCODE_DOWN, 0); break;
        case 3:
            EXPECT_EQ(0, cyc_menu::row);
            // A held while the menu closes; Escape closes and is not "back".
            press(SDL_SCANCODE_Z, 6);
            press(SDL_SCANCODE_ESCAPE, 2);
            break;
        case 4:
            EXPECT_FALSE(cyc_ui_menu_open());
            EXPECT_EQ(0, cyc_menu::row);  // closing keeps the row
            EXPECT_EQ(frames_at_open, s_frames_done - 1);  // no frame while open, one now
            closed_at = i;
            break;
        case 12: press(SDL_SCANCODE_Z, 2); break;  // a fresh press after the release
        case 16: request_quit(); break;
        default: break;
        }
    };
    ASSERT_EQ(0, run());
    // Frames ran in iterations 0 and 4 onwards only.
    for (const auto& p : r.pads) EXPECT_TRUE(p.first == 0 || p.first >= 4) << p.first;
    // Z (A) held from before the close until it is released: read as 0.
    bool saw_a = false;
    for (const auto& p : r.pads) {
        if (p.first <= 10) {
            EXPECT_EQ(0, p.second) << p.first;
        }
        if (p.first == 13) saw_a = p.second == 0x80;
    }
    EXPECT_TRUE(saw_a);
    EXPECT_EQ(4, closed_at);
    check_shots();
}

TEST_F(MenuWindow, KeysTakenByTheCaptureAreNotShortcutsAndTheRefusalToastShows) {
    r.script = [&](int i) {
        switch (i) {
        case 0: press(SDL_SCANCODE_ESCAPE, 2); break;
        case 2: press(SDL_SCANCODE_LEFT, 0); break;
        case 3: press(SDL_SCANCODE_LEFT, 0); break;    // CONTROLES
        case 4: press(SDL_SCANCODE_DOWN, 0); break;
        case 5: press(SDL_SCANCODE_DOWN, 0); break;    // TECLA A
        case 6: press(SDL_SCANCODE_RETURN, 0); break;  // capture
        case 7:
            EXPECT_EQ(0, cyc_menu::capture);
            press(SDL_SCANCODE_ESCAPE, 2);  // ends the capture only
            break;
        case 8:
        case 9:
        case 10:
            EXPECT_TRUE(cyc_ui_menu_open()) << i;
            EXPECT_EQ(-1, cyc_menu::capture);
            EXPECT_EQ(1, cyc_menu::row);
            if (i == 10) press(SDL_SCANCODE_RETURN, 0);
            break;
        case 11:
            EXPECT_EQ(0, cyc_menu::capture);
            press(SDL_SCANCODE_F12, 2);  // the screenshot key: refused, and no screenshot
            break;
        case 12:
            EXPECT_EQ(0, cyc_menu::capture);
            EXPECT_STREQ("TECLA RESERVADA: ESCOLHA OUTRA", cyc_menu::toast);
            capture_output("refused");
            break;
        case 14: press(SDL_SCANCODE_ESCAPE, 2); break;  // cancel
        case 16: press(SDL_SCANCODE_ESCAPE, 2); break;  // close
        case 17:
            EXPECT_FALSE(cyc_ui_menu_open());
            // Closed with the toast still up: the picture shows through
            // everywhere but the box.
            std::fill(r.picture.begin(), r.picture.end(), 0xFF336699u);
            capture_output("closed_toast");
            break;
        case 19: request_quit(); break;
        default: break;
        }
    };
    ASSERT_EQ(0, run());
    EXPECT_FALSE(fs::exists(r.dir + "/cyc_shot_0000.png"));
    cyc_settings s;
    cyc_settings_default(&s);
    EXPECT_EQ(SDL_SCANCODE_Z, s.bindings.button[0][0].key);
    check_shots();
    // The refusal toast is in the output: the paper box at the top.
    int w = 0, h = 0;
    std::vector<uint32_t> px = read_png(r.dir + "/refused.png", &w, &h);
    ASSERT_EQ((size_t)W * H, px.size());
    EXPECT_EQ(0xF4D6D3u, px[4 * W + 32]);
    px = read_png(r.dir + "/closed_toast.png", &w, &h);
    ASSERT_EQ((size_t)W * H, px.size());
    EXPECT_EQ(0xF4D6D3u, px[4 * W + 32]);
    EXPECT_EQ(0x336699u, px[30 * W + 320]);
}

// A tap of the menu key released before the keyboard state is read (a
// pushed key-down without a hold: SDL's keyboard state never sees it) still
// toggles the menu; a press seen both as the event and as the held key
// toggles once.
TEST_F(MenuWindow, AMenuKeyTapShorterThanAFrameCountsOnce) {
    std::vector<bool> open;
    r.script = [&](int i) {
        open.push_back(cyc_ui_menu_open());
        switch (i) {
        case 0: press(SDL_SCANCODE_ESCAPE, 0); break;  // opens
        case 2: press(SDL_SCANCODE_ESCAPE, 3); break;  // closes, held for three iterations
        case 6: press(SDL_SCANCODE_ESCAPE, 0); break;  // opens
        case 8: request_quit(); break;
        default: break;
        }
    };
    ASSERT_EQ(0, run());
    const std::vector<bool> want = {false, true, true, false, false, false, false, true, true};
    EXPECT_EQ(want, open);
}

// The quick-state slot's toast on the screen is in the menu's words, never
// the note's English title with an empty body; the note itself stays in the
// console line.
TEST_F(MenuWindow, QuickStateToastsSpeakTheMenusLanguage) {
    char slots[1100], slot[1200];
    ASSERT_TRUE(window_sibling_path(cyc_settings_default_path(), "saves", slots, sizeof slots));
    ASSERT_TRUE(window_state_slot_path(slots, "", false, slot, sizeof slot));
    std::remove(slot);
    std::vector<std::string> toasts;
    r.script = [&](int i) {
        toasts.push_back(cyc_menu::toast);
        switch (i) {
        case 0: press(SDL_SCANCODE_F9, 2); break;  // load with no slot file
        case 3: press(SDL_SCANCODE_F8, 2); break;  // save
        case 6: press(SDL_SCANCODE_F9, 2); break;  // load
        case 9: press(SDL_SCANCODE_ESCAPE, 2); break;
        case 10:
            press(SDL_SCANCODE_DOWN, 0);  // SALVAR ESTADO
            break;
        case 11: press(SDL_SCANCODE_DOWN, 0); break;
        case 12: press(SDL_SCANCODE_RETURN, 0); break;
        case 15: request_quit(); break;
        default: break;
        }
    };
    ASSERT_EQ(0, run());
    std::remove(slot);
    ASSERT_EQ(16u, toasts.size());
    EXPECT_EQ("CARREGAR: FALHOU", toasts[2]);
    EXPECT_EQ("SALVAR: OK", toasts[5]);
    EXPECT_EQ("CARREGAR: OK", toasts[8]);
    EXPECT_EQ("SALVAR: OK", toasts[14]);  // the menu's item, after the window's note of the save
}

}  // namespace

}  // namespace menu_window_test
