// The window's decisions without SDL: title, option values, side files,
// launcher and port choices, scaling, pausing, audio gating and volume,
// presenting and pacing, script lines, menu navigation, input hold, light-gun
// mapping, and numbered output names.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/numbered_path.h"
#include "window/window_logic.h"

namespace window_logic_test {

namespace {

// Feeds plain values to the window's decision functions and checks what they return, so no window,
// audio device or running game is needed. Environment text, driver names, window sizes and tick
// counts arrive as arguments, which lets a test pin both sides of a limit exactly. Rules with many
// cases sit in tables walked by a loop, and SDL supplies button, axis and scancode constants. The
// LegacyKeys fixture works on real ini files instead, in a temporary folder created and removed
// around each test.
TEST(WindowTitle, FolderAndExtensionRules) {
    // The extension is cut only from a name that follows a folder separator, / or \, so a plain
    // title passes through whole. The cut is at the last dot, "b.c.d" giving "b.c", and a dot that
    // begins the name is no extension, which keeps ".hidden" from becoming empty.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\games\\x.nes", "x"},
        {"roms/dir.v2/game.fds", "game"},
        {"a/b.c.d", "b.c"},
        {"a/.hidden", ".hidden"},
        {"Ferl Recompiled", "Ferl Recompiled"},
        {"x.nes", "x.nes"},  // no folder part: dots stay
        {"dir\\", ""},
    };
    for (const auto& c : cases) {
        char out[256];
        window_title(c.in, out);
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

TEST(WindowOptions, IntegerValuesAndControlPort) {
    // Parsing stops at the first character that is no digit, so "+7x" gives 7, and text without a
    // leading number gives 0. Values outside 32 bits clamp to the nearest limit instead of
    // wrapping.
    EXPECT_EQ(12, window_parse_int("12"));
    EXPECT_EQ(-1, window_parse_int("-1"));
    EXPECT_EQ(7, window_parse_int("+7x"));
    EXPECT_EQ(0, window_parse_int("abc"));
    EXPECT_EQ(0, window_parse_int(""));
    EXPECT_EQ(INT32_MAX, window_parse_int("99999999999"));
    EXPECT_EQ(INT32_MIN, window_parse_int("-99999999999"));

    // --tcp -1 turns the server off without asking the environment or debug.ini.
    EXPECT_EQ(-1, window_tcp_port(-1, "5000", true));
    // A nonzero option beats the environment text, and 0 means no option was given. Then "5000" is
    // used if present; empty text counts as unset, and the last argument decides between port 4370
    // and 0, no server.
    EXPECT_EQ(7, window_tcp_port(7, "5000", true));
    EXPECT_EQ(5000, window_tcp_port(0, "5000", true));
    EXPECT_EQ(4370, window_tcp_port(0, "", true));
    EXPECT_EQ(4370, window_tcp_port(0, nullptr, true));
    EXPECT_EQ(0, window_tcp_port(0, nullptr, false));
}

TEST(WindowPrelaunch, LauncherHandOffAndErrorBoxes) {
    // The force flag wins over both the variable and the skip setting. The variable is not judged
    // as a number: window_parse_int would give 0 for "0x" and "yes" alike, yet "0x" still opens
    // the launcher and "yes" suppresses it.
    struct {
        bool force;
        const char* env;
        int32_t skip;
        bool want;
    } cases[] = {
        {false, nullptr, 0, true}, {false, "", 0, true},     {false, "0", 0, true},  {false, "0x", 0, true},
        {false, "1", 0, false},    {false, "yes", 0, false}, {false, nullptr, 1, false},
        {true, "1", 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, window_launcher_wanted(c.force, c.env, c.skip)) << (c.env ? c.env : "(unset)") << c.skip;

    // Either the flag or a driver that shows nothing is enough to suppress boxes; an unset driver
    // name is not.
    EXPECT_TRUE(window_boxes_suppressed(true, nullptr));
    EXPECT_TRUE(window_boxes_suppressed(false, "dummy"));
    EXPECT_TRUE(window_boxes_suppressed(false, "offscreen"));
    EXPECT_FALSE(window_boxes_suppressed(false, "x11"));
    EXPECT_FALSE(window_boxes_suppressed(false, nullptr));
}

TEST(WindowPrelaunch, DriversThatShowNothingOnlyByName) {
    // A driver with a real display passes whatever was requested. "dummy" and "offscreen" pass
    // only when the request, a comma-separated list, holds that name whole and in either case:
    // "offscreen2" and "dumm" guard against prefix matches in both directions. No driver at all is
    // refused.
    struct {
        const char* driver;
        const char* requested;
        bool want;
    } cases[] = {
        {"x11", nullptr, true},          {"wayland", "", true},           {"offscreen", nullptr, false},
        {"dummy", nullptr, false},       {"offscreen", "", false},        {"offscreen", "x11", false},
        {"offscreen", "offscreen", true}, {"dummy", "DUMMY", true},       {"offscreen", "x11,offscreen", true},
        {"offscreen", "offscreen2", false}, {"dummy", "dumm", false},     {nullptr, "x11", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, window_video_driver_allowed(c.driver, c.requested))
            << (c.driver ? c.driver : "(none)") << " / " << (c.requested ? c.requested : "(unset)");
}

TEST(WindowPrelaunch, SiblingFilesOfTheSettingsPath) {
    char out[64];
    ASSERT_TRUE(window_sibling_path("/opt/ferl/config.ini", "keybinds.ini", out, sizeof out));
    EXPECT_STREQ("/opt/ferl/keybinds.ini", out);
    ASSERT_TRUE(window_sibling_path("C:\\ferl\\config.ini", "mods", out, sizeof out));
    EXPECT_STREQ("C:\\ferl\\mods", out);
    // A settings path without a folder yields the bare sibling name, with no separator put in
    // front.
    ASSERT_TRUE(window_sibling_path("config.ini", "debug.ini", out, sizeof out));
    EXPECT_STREQ("debug.ini", out);
    // The size passed is what counts, not the array: folder, name and terminator take 56 bytes,
    // which would fit the 64 of out but not the 32 stated here.
    EXPECT_FALSE(window_sibling_path("/a/config.ini", "a-name-that-does-not-fit-in-the-buffer-at-all-really", out, 32));
}

class LegacyKeys : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/ferl_legacy_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    // rmdir removes only an empty folder, so a test that writes a file under another name must
    // have it removed here first. Removing a file the test never wrote just fails, and the result
    // is ignored.
    void TearDown() override {
        std::remove((dir + "/config.ini").c_str());
        std::remove((dir + "/keybinds.ini").c_str());
        rmdir(dir.c_str());
    }
    // A fatal assertion returns from this helper only; the calling test goes on.
    void write(const char* name, const char* text) {
        FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(text, f);
        std::fclose(f);
    }
    // Fills main the way the merge expects it: defaults first, then config.ini over them, then the
    // legacy keys. The result goes through a pointer because gtest's fatal assertions need a
    // function returning void.
    void load_both(cyc_settings* main) {
        cyc_settings legacy;
        cyc_settings_default(main);
        cyc_settings_default(&legacy);
        // The result is not checked here, unlike the legacy load below, so a test may leave
        // config.ini out.
        cyc_settings_load(main, (dir + "/config.ini").c_str(), nullptr, nullptr);
        ASSERT_TRUE(cyc_settings_load(&legacy, (dir + "/keybinds.ini").c_str(), nullptr, nullptr));
        window_merge_legacy_keys(main, &legacy);
    }
    std::string dir;
};

TEST_F(LegacyKeys, ZapperKeysComeFromTheLegacyFileOnlyWhenTheSettingsLackThem) {
    // config.ini has a [Zapper] section but no Mouse key, so the merge must decide key by key and
    // not by section. The legacy Volume of 10 is bait: taking it would show up in place of the
    // expected 100.
    write("keybinds.ini", "[Zapper]\nMouse = 0\nCrosshair = 0\n[Audio]\nVolume = 10\n");
    write("config.ini", "[Zapper]\nCrosshair = 1\n");
    cyc_settings s;
    load_both(&s);
    EXPECT_EQ(0, s.zapper_mouse);      // missing in config.ini: taken
    EXPECT_EQ(1, s.zapper_crosshair);  // present in config.ini: kept
    EXPECT_EQ(100, s.volume);          // nothing else of the legacy file is used
}

TEST(WindowDecisions, ScalingFocusAndVsync) {
    // Exactly one times the picture still counts as a fit. One pixel too few in either direction,
    // 255 wide or 239 high, turns integer scaling off even when the other side has room for three
    // times.
    EXPECT_TRUE(window_integer_scale(1, 256, 240, 256, 240));
    EXPECT_FALSE(window_integer_scale(1, 255, 720, 256, 240));
    EXPECT_FALSE(window_integer_scale(1, 768, 239, 256, 240));
    EXPECT_FALSE(window_integer_scale(0, 768, 720, 256, 240));

    // One pixel stands in for pictures of any size, so the check must judge the pointer and the
    // dimensions without reading pixels. Sides from 1 to 8192 are accepted, both ends included.
    static const uint32_t pixel = 0;
    EXPECT_TRUE(window_picture_valid(&pixel, 1, 8192));
    EXPECT_FALSE(window_picture_valid(&pixel, 0, 240));
    EXPECT_FALSE(window_picture_valid(&pixel, 8193, 240));
    EXPECT_FALSE(window_picture_valid(nullptr, 256, 240));

    EXPECT_TRUE(window_focus_paused(true, false, false));
    EXPECT_FALSE(window_focus_paused(true, false, true));
    EXPECT_FALSE(window_focus_paused(true, true, false));  // --hidden never pauses
    EXPECT_FALSE(window_focus_paused(false, false, false));

    // The setting must be on and both flags clear; either flag alone switches vsync off.
    EXPECT_TRUE(window_vsync_wanted(1, false, false));
    EXPECT_FALSE(window_vsync_wanted(1, true, false));
    EXPECT_FALSE(window_vsync_wanted(1, false, true));
    EXPECT_FALSE(window_vsync_wanted(0, false, false));
}

TEST(WindowAudio, QueueGateAtOneHundredMilliseconds) {
    // The limit is in bytes of 16-bit mono samples: 48000 / 10 = 4800 samples, times 2 = 9600.
    // Dividing first keeps it even, a whole number of samples.
    EXPECT_EQ(9600u, window_audio_limit(48000));
    EXPECT_EQ(8820u, window_audio_limit(44100));
    EXPECT_EQ(8820u, window_audio_limit(44109));  // the tenth of the rate truncates first
    // The queue takes more while it is below the limit: 9598 bytes is one sample short and passes,
    // 9600 is refused. The rows after it each change one other condition with an empty queue, so a
    // refusal there can't come from the limit.
    EXPECT_TRUE(window_audio_queue(true, false, false, 1, 9598, 48000));
    EXPECT_FALSE(window_audio_queue(true, false, false, 1, 9600, 48000));
    EXPECT_FALSE(window_audio_queue(false, false, false, 1, 0, 48000));
    EXPECT_FALSE(window_audio_queue(true, true, false, 1, 0, 48000));
    EXPECT_FALSE(window_audio_queue(true, false, true, 1, 0, 48000));
    EXPECT_FALSE(window_audio_queue(true, false, false, 0, 0, 48000));
}

TEST(WindowAudio, VolumeTruncatesTowardZero) {
    int16_t full[] = {-3, 3, 32767, -32768};
    window_audio_volume(full, 4, 100);
    EXPECT_EQ(-3, full[0]);
    EXPECT_EQ(-32768, full[3]);
    // Odd negative samples tell division from a shift: -3 * 50 / 100 is -1 and -1 becomes 0, where
    // an arithmetic shift would give -2 and -1. The extremes need a product wider than 16 bits,
    // since 32767 * 50 is 1638350.
    int16_t half[] = {-3, 3, 32767, -32768, -1};
    window_audio_volume(half, 5, 50);
    EXPECT_EQ(-1, half[0]);
    EXPECT_EQ(1, half[1]);
    EXPECT_EQ(16383, half[2]);
    EXPECT_EQ(-16384, half[3]);
    EXPECT_EQ(0, half[4]);
    int16_t mute[] = {1234, -1234};
    window_audio_volume(mute, 2, 0);
    EXPECT_EQ(0, mute[0]);
    EXPECT_EQ(0, mute[1]);
}

TEST(WindowPresent, DecisionTable) {
    const uint64_t P = 1000;  // one period in ticks
    // Late means at least one whole period past the deadline: 10000 - 9000 is late, 9999 - 9000 is
    // not. A late vsync frame is shown only once 6000 ticks have passed since the last present, so
    // 4001 is refused and 4000 accepted. Unpaced running needs one period, hence 9001 against
    // 9000. The vsync rows for fast and uncapped have last = 0, which shows that no elapsed time
    // makes them present.
    struct {
        bool vsync, paused, fast, uncapped, unpaced;
        uint64_t now, deadline, last;
        bool present;
    } cases[] = {
        {false, false, false, false, false, 5000, 5000, 4000, true},
        // vsync and a frame that ran long: wait until 6 periods since the last present
        {true, false, false, false, false, 10000, 9000, 4001, false},
        {true, false, false, false, false, 10000, 9000, 4000, true},
        {true, false, false, false, false, 9999, 9000, 9000, true},  // not late
        {true, true, false, false, false, 10000, 9000, 9500, true},  // paused: not judged late
        {true, false, true, false, false, 10000, 10000, 0, false},   // vsync while fast
        {true, false, false, true, false, 10000, 10000, 0, false},   // vsync while uncapped
        {false, false, true, false, true, 10000, 10000, 9001, false},  // unpaced within a period
        {false, false, true, false, true, 10000, 10000, 9000, true},
        {false, false, true, false, false, 10000, 10000, 9999, true},  // fast-forward alone presents
    };
    for (const auto& c : cases) {
        // The braces fill window_present_in by position, with P between deadline and last, so
        // reordering its fields would silently change what the rows test.
        window_present_in in{c.vsync, c.paused, c.fast, c.uncapped, c.unpaced, c.now, c.deadline, P, c.last};
        EXPECT_EQ(c.present, window_should_present(in)) << c.now << " " << c.deadline << " " << c.last;
    }
}

TEST(WindowPacing, DeadlineSleepSpinAndCatchUp) {
    const uint64_t F = 1000000;  // ticks per second
    const uint64_t P = 16639;    // one NTSC frame
    // The arguments are the old deadline, the current time, the period, the tick rate and the
    // no-wait flag. The next deadline is counted from the old one, not from now, so small delays
    // don't add up. Here 16639 ticks remain, 16 whole milliseconds.
    window_pace a = window_pace_next(100000, 100000, P, F, false);
    EXPECT_EQ(100000 + P, a.deadline);
    EXPECT_EQ(15u, a.sleep_ms);  // 16 ms ahead: sleep one short, then spin
    EXPECT_TRUE(a.spin);

    window_pace b = window_pace_next(100000, 100000 + P - 1500, P, F, false);
    EXPECT_EQ(0u, b.sleep_ms);  // 1 ms ahead: spin only
    EXPECT_TRUE(b.spin);

    window_pace c = window_pace_next(100000, 100000 + P + 200000, P, F, false);
    EXPECT_EQ(100000 + P, c.deadline);  // 0.2 s behind: kept, later frames catch up
    EXPECT_FALSE(c.spin);
    EXPECT_EQ(0u, c.sleep_ms);

    // The limit is a quarter of the tick rate, 250000 ticks; one tick more drops the lost time and
    // makes the current time the new deadline. Without this a long stall would be followed by a
    // burst of unpaced frames.
    window_pace d = window_pace_next(100000, 100000 + P + 250001, P, F, false);
    EXPECT_EQ(100000 + P + 250001, d.deadline);  // over a quarter second: start over

    window_pace e = window_pace_next(100000, 123456, P, F, true);
    EXPECT_EQ(123456u, e.deadline);  // fast or uncapped: no waiting
    EXPECT_FALSE(e.spin);
}

TEST(WindowStateSlot, PathFromTheImageName) {
    char out[1200];
    // Unlike the title, a missing or empty image name falls back to "game", and the flag picks the
    // ending, .state or .cycstate. Dots in folder names are ignored, and ".nes" keeps its name
    // because its only dot is the first character.
    struct {
        const char* image;
        bool fds;
        const char* path;
    } cases[] = {
        {"C:\\roms\\x.nes", false, "saves/x.cycstate"},
        {"/roms/dir.v2/Game (E).fds", true, "saves/Game (E).state"},
        {"", false, "saves/game.cycstate"},
        {nullptr, true, "saves/game.state"},
        {"/roms/.nes", false, "saves/.nes.cycstate"},
        {"/roms/a.b.nes", false, "saves/a.b.cycstate"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(window_state_slot_path("saves", c.image, c.fds, out, sizeof out));
        EXPECT_STREQ(c.path, out);
    }
    // 1190 characters of folder, a slash and "game.cycstate" make 1204, too many for the 1200
    // bytes of out, so the call must fail and not return a cut path.
    std::string long_dir(1190, 'd');
    EXPECT_FALSE(window_state_slot_path(long_dir.c_str(), "game.nes", false, out, sizeof out));
}

TEST(WindowVirtualPad, ScriptLines) {
    // Each button is the bit numbered by its SDL constant, so A, which is 0 in SDL, is bit 0.
    const uint32_t A = 1u << SDL_CONTROLLER_BUTTON_A, START = 1u << SDL_CONTROLLER_BUTTON_START,
                   Y = 1u << SDL_CONTROLLER_BUTTON_Y, LB = 1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    // A result of 1 is a step, 0 a line to skip and -1 an unknown input name. A line that doesn't
    // begin with a frame number is skipped, not reported, which covers comments, "start 5" and the
    // negative "-5 a". A frame with nothing after it releases everything, just as "-" does.
    struct {
        const char* line;
        int result;
        int32_t frame;
        uint32_t buttons;
        int16_t leftx, righty;
    } cases[] = {
        {"120 a+start\n", 1, 120, A | START, 0, 0},
        {"130 -\n", 1, 130, 0, 0, 0},
        {"131\n", 1, 131, 0, 0, 0},
        {" \t132 y\tleftshoulder\r\n", 1, 132, Y | LB, 0, 0},
        {"133 leftx- righty+ a", 1, 133, A, -32768, 32767},
        {"134 a - start", 1, 134, A, 0, 0},  // "-" ends the line
        {"# 120 a\n", 0, 0, 0, 0, 0},
        {"\n", 0, 0, 0, 0, 0},
        {"start 5\n", 0, 0, 0, 0, 0},
        {"-5 a\n", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        cyc_vpad_step step{};
        char bad[32] = "";
        ASSERT_EQ(c.result, window_vpad_line(c.line, &step, bad, sizeof bad)) << c.line;
        // Skipped lines produce no step, so their zero columns are only fillers.
        if (c.result != 1) continue;
        EXPECT_EQ(c.frame, step.frame) << c.line;
        EXPECT_EQ(c.buttons, step.buttons) << c.line;
        EXPECT_EQ(c.leftx, step.axes[SDL_CONTROLLER_AXIS_LEFTX]) << c.line;
        EXPECT_EQ(c.righty, step.axes[SDL_CONTROLLER_AXIS_RIGHTY]) << c.line;
    }
    cyc_vpad_step step{};
    char bad[32] = "";
    // The bad name is handed back even though valid names stand on both sides of it, so the caller
    // can report it.
    EXPECT_EQ(-1, window_vpad_line("7 a bogus start\n", &step, bad, sizeof bad));
    EXPECT_STREQ("bogus", bad);
}

TEST(WindowMenu, KeysAndButtonsThatNavigate) {
    // Results shown here are 6 to accept, 1 to go back, 2 up, 4 left, 5 right and -1 for no
    // navigation. The second argument is the key bound to the menu, with 0 for none.
    EXPECT_EQ(6, window_menu_key_nav(SDL_SCANCODE_RETURN, SDL_SCANCODE_F1));
    EXPECT_EQ(6, window_menu_key_nav(SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_F1));
    EXPECT_EQ(6, window_menu_key_nav(SDL_SCANCODE_SPACE, SDL_SCANCODE_F1));
    EXPECT_EQ(1, window_menu_key_nav(SDL_SCANCODE_ESCAPE, SDL_SCANCODE_F1));
    EXPECT_EQ(-1, window_menu_key_nav(SDL_SCANCODE_ESCAPE, SDL_SCANCODE_ESCAPE));  // the menu key toggles only
    EXPECT_EQ(1, window_menu_key_nav(SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(2, window_menu_key_nav(SDL_SCANCODE_UP, 0));
    EXPECT_EQ(5, window_menu_key_nav(SDL_SCANCODE_RIGHT, 0));
    EXPECT_EQ(-1, window_menu_key_nav(SDL_SCANCODE_Z, 0));

    EXPECT_EQ(6, window_menu_button_nav(SDL_CONTROLLER_BUTTON_A, 0));
    EXPECT_EQ(1, window_menu_button_nav(SDL_CONTROLLER_BUTTON_B, 0));
    EXPECT_EQ(4, window_menu_button_nav(SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0));
    // The menu button is passed as its number plus one, because SDL's A button is 0 and 0 has to
    // mean none. With B as the menu button, B no longer goes back.
    EXPECT_EQ(-1, window_menu_button_nav(SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_B + 1));
    EXPECT_EQ(-1, window_menu_button_nav(SDL_CONTROLLER_BUTTON_X, 0));
}

TEST(WindowInput, HoldAfterTheMenuClosesUntilEveryButtonIsUp) {
    // While hold is set, both pads are blanked on each call, and it clears only on a call that
    // finds them both empty. The call overwrites the array, so the test refills it each time as a
    // fresh controller read would.
    bool hold = true;
    uint8_t pads[2] = {0x80, 0x00};  // A still held from closing the menu
    window_hold_input(&hold, pads);
    EXPECT_EQ(0, pads[0]);
    EXPECT_TRUE(hold);
    pads[0] = 0x00;
    pads[1] = 0x10;  // player 2 holds Start
    window_hold_input(&hold, pads);
    EXPECT_EQ(0, pads[1]);
    EXPECT_TRUE(hold);
    pads[1] = 0;
    window_hold_input(&hold, pads);
    EXPECT_FALSE(hold);
    pads[0] = 0x80;
    window_hold_input(&hold, pads);
    EXPECT_EQ(0x80, pads[0]);
}

TEST(WindowInput, LightGunMapping) {
    // nx and ny are the position on the 256x240 game picture, px and py the position on the whole
    // picture with its margins.
    int nx, ny, px, py;
    window_zapper_map(10.7f, 20.2f, 256, 240, 0, &nx, &ny, &px, &py);
    EXPECT_EQ(10, nx);
    EXPECT_EQ(20, ny);
    EXPECT_EQ(10, px);
    // 426 is 256 plus two margins of 85. Column 80 lies left of the game picture, so the game
    // position is -1 for both axes while the picture position stays valid.
    window_zapper_map(80.0f, 100.0f, 426, 240, 85, &nx, &ny, &px, &py);
    EXPECT_EQ(-1, nx);  // in the widescreen margin
    EXPECT_EQ(-1, ny);
    EXPECT_EQ(80, px);
    EXPECT_EQ(100, py);
    // 340.5 - 85 = 255.5, which truncates to the last column, 255. The picture outputs may be null
    // when the caller doesn't need them.
    window_zapper_map(85.0f + 255.5f, 239.9f, 426, 240, 85, &nx, &ny, nullptr, nullptr);
    EXPECT_EQ(255, nx);
    EXPECT_EQ(239, ny);
    // Plain truncation would turn -0.5 into column 0, so the range must be checked before
    // converting. Outside the whole picture all outputs are -1, even though the row alone would be
    // valid.
    window_zapper_map(-0.5f, 10.0f, 256, 240, 0, &nx, &ny, &px, &py);
    EXPECT_EQ(-1, nx);
    EXPECT_EQ(-1, px);
    EXPECT_EQ(-1, py);
}

TEST(NumberedPath, SplitsAtTheExtensionOfTheFileName) {
    struct {
        const char* path;
        long frame;
        const char* out;
    } cases[] = {
        {"shots/a.png", 12, "shots/a_00012.png"},
        {"out", 3, "out_00003.png"},
        {"out/shot", 42, "out/shot_00042.png"},
        {"out/shot.png", 42, "out/shot_00042.png"},
        {"dir.old/frame", 7, "dir.old/frame_00007.png"},
        {"dir.v2\\shot", 1, "dir.v2\\shot_00001.png"},
        {"a.b/c.d/x.tar.gz", 123456, "a.b/c.d/x.tar_123456.gz"},
    };
    for (const auto& c : cases) {
        char out[1024];
        numbered_path(out, c.path, c.frame);
        EXPECT_STREQ(c.out, out);
    }
}

}  // namespace

}  // namespace window_logic_test
