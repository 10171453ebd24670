// The window front-end through its real entry points under SDL's dummy video
// driver and the dummy or disk audio driver: pre-launch, start-up, the frame
// loop with --exit-after, audio queueing, the virtual controller reaching the
// controller ports through the bindings, screenshots, present-out pictures
// and the settings written back at exit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "extensions/session.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "machine/ring.h"
#include "native/run.h"
#include "window/sdl_entry.h"
#include "window/settings.h"

namespace window_loop_test {

namespace fs = std::filesystem;

namespace {

// What the game extras saw: controller bytes per frame and mixed samples.
struct capture {
    std::vector<uint8_t> pad0;
    long samples = 0;
    long phase = 0;
    int present_w = 0;
    std::vector<uint32_t> picture;
};
capture* s_cap;

void cap_input(void*, uint8_t* pads) { s_cap->pad0.push_back(pads[0]); }
// The extras mix a +-4000 square wave over the machine's (silent) blocks.
void cap_mix(void*, int16_t* samples, int count) {
    for (int i = 0; i < count; i++, s_cap->phase++) samples[i] = (s_cap->phase / 50) & 1 ? 4000 : -4000;
    s_cap->samples += count;
}
const uint32_t* cap_present(void*, int* width, int* height) {
    *width = s_cap->present_w;
    *height = 240;
    s_cap->picture.assign((size_t)(s_cap->present_w > 0 && s_cap->present_w <= 8192 ? s_cap->present_w : 1) * 240,
                          0xFF336699u);
    return s_cap->picture.data();
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Width and height from a PNG's header chunk; -1 when it is no PNG.
std::pair<int, int> png_size(const std::string& path) {
    std::string d = slurp(path);
    if (d.size() < 24 || d.compare(1, 3, "PNG") != 0) return {-1, -1};
    auto be = [&](size_t o) {
        return (int)((uint8_t)d[o] << 24 | (uint8_t)d[o + 1] << 16 | (uint8_t)d[o + 2] << 8 | (uint8_t)d[o + 3]);
    };
    return {be(16), be(20)};
}

class WindowLoop : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("CARVALLEX_CYC_TCP");
        unsetenv("CARVALLEX_NO_LAUNCHER");
        char tmpl[] = "/tmp/ferl_window_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        ASSERT_NE(nullptr, getcwd(old_cwd, sizeof old_cwd));
        ASSERT_EQ(0, chdir(dir.c_str()));  // screenshots land in the working folder
        config = dir + "/config.ini";
        cyc_sdl_reset();
        cyc_ring_frame = 0;  // frame numbers of --exit-after and scripts start at the machine's frame
        s_cap = &cap;
        extras = cyc_extras{};
        extras.input = cap_input;
        extras.audio_mix = cap_mix;
        cyc_session_reset(&extras);
        cyc_sdl_option("--tcp", "-1");
        cyc_sdl_option("--hidden", "");
        cyc_sdl_option("--config", config.c_str());
        // A machine to run: the small test program, powered on as the host does.
        std::string rom = slurp(std::string(FERL_TESTPROG_DIR) + "/headless_frames.nes");
        ASSERT_TRUE(cyc_load_ines(reinterpret_cast<const uint8_t*>(rom.data()), rom.size()));
        cyc_power_on(0);
        cyc_run_power_on();
    }
    void TearDown() override {
        cyc_session_reset(cyc_host_extras());
        cyc_sdl_reset();
        if (chdir(old_cwd) != 0) ADD_FAILURE() << "cannot return to " << old_cwd;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void write(const std::string& path, const char* text) {
        std::ofstream f(path);
        f << text;
    }
    int run(int32_t scale) {
        const char* image = "game.nes";
        uint16_t assist = 0;
        const char* bios = nullptr;
        int r = cyc_sdl_prelaunch(&image, nullptr, &assist, &bios);
        if (r != 0) return 100 + r;
        return cyc_sdl_main("/roms/game.nes", scale);
    }

    std::string dir, config;
    char old_cwd[1024];
    capture cap;
    cyc_extras extras;
};

TEST_F(WindowLoop, ExitAfterRunsPacedFramesQueuesScaledAudioAndWritesSettingsBack) {
    // The disk driver writes what the device plays to a file.
    std::string raw = dir + "/audio.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    write(config, "[Display]\nWindowScale = 4\n[Audio]\nVolume = 50\n");
    cyc_sdl_option("--exit-after", "30");

    EXPECT_EQ(0, run(2));

    EXPECT_EQ(30u, cyc_ring_frame);
    EXPECT_EQ(30u, cap.pad0.size());
    EXPECT_GT(cap.samples, 0);
    std::string ini = slurp(config);
    EXPECT_NE(std::string::npos, ini.find("WindowScale = 2\n")) << ini;  // --scale is kept
    EXPECT_NE(std::string::npos, ini.find("Volume = 50\n")) << ini;
    // The +-4000 square wave reaches the device at half volume.
    std::string played = slurp(raw);
    size_t halves = 0, fulls = 0;
    for (size_t i = 0; i + 1 < played.size(); i += 2) {
        int16_t v = (int16_t)((uint8_t)played[i] | (uint8_t)played[i + 1] << 8);
        halves += v == 2000 || v == -2000;
        fulls += v == 4000 || v == -4000;
    }
    EXPECT_GT(halves, 0u);
    EXPECT_EQ(0u, fulls);
    unsetenv("SDL_DISKAUDIOFILE");
}

TEST_F(WindowLoop, UncappedPrintsTheBenchmarkLine) {
    cyc_sdl_option("--uncapped", "");
    cyc_sdl_option("--exit-after", "5");
    testing::internal::CaptureStdout();
    int code = run(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, code);
    EXPECT_NE(std::string::npos, out.find("window benchmark: ppu=LLE frames=5 seconds=")) << out;
    EXPECT_NE(std::string::npos, out.find(" audio_device=1 audio_enabled=1 produced_samples=")) << out;
    unsigned long long produced = 0, queued = 0;
    const char* p = std::strstr(out.c_str(), "produced_samples=");
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(2, std::sscanf(p, "produced_samples=%llu queued_samples=%llu", &produced, &queued));
    EXPECT_GT(queued, 0u);
    EXPECT_LE(queued, produced);
    EXPECT_EQ((unsigned long long)cap.samples, produced);
}

TEST_F(WindowLoop, UncappedWithoutAFrameLimitIsRefused) {
    cyc_sdl_option("--uncapped", "");
    uint32_t start = cyc_ring_frame;
    testing::internal::CaptureStderr();
    EXPECT_EQ(2, run(0));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("--uncapped requires a positive --exit-after frame limit"));
    EXPECT_EQ(start, cyc_ring_frame);
}

// The leak checker (a sanitized build) off or on again for what this thread
// allocates.
void leak_checks(bool on) {
#if defined(__SANITIZE_ADDRESS__)
    if (on) __lsan_enable();
    else __lsan_disable();
#else
    (void)on;
#endif
}

// The line the window prints when it refuses a driver that shows nothing
// ("" when there is none): the whole line, its line end included.
std::string no_display_line(const std::string& err) {
    static const char START[] = "The window cannot be opened: no display";
    size_t at = err.find(START);
    if (at == std::string::npos || (at > 0 && err[at - 1] != '\n')) return "";
    size_t end = err.find('\n', at);
    return err.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// With no display SDL falls back to its offscreen driver, which shows
// nothing: the window refuses it (exit 1, nothing run) unless SDL_VIDEODRIVER
// names a driver that shows nothing. The refusal is one line on stderr that
// sends the user to a run without the window or to a virtual display.
TEST_F(WindowLoop, ADriverThatShowsNothingIsTakenOnlyWhenAskedForByName) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name)) kept.emplace_back(name, v);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    struct row {
        const char* driver;  // SDL_VIDEODRIVER, nullptr unset
        int code;
        uint32_t frames;
    };
    for (const row& c : {row{nullptr, 1, 0}, row{"offscreen", 0, 3}, row{"x11,offscreen", 0, 3}, row{"dummy", 0, 3}}) {
        SCOPED_TRACE(c.driver ? c.driver : "(unset)");
        if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
        else unsetenv("SDL_VIDEODRIVER");
        cyc_ring_frame = 0;
        cyc_sdl_option("--exit-after", "3");
        testing::internal::CaptureStderr();
        // Without a display SDL tries its drivers that need one: each loads
        // its system libraries, fails and unloads them again, and what those
        // libraries keep is theirs, not this program's leak.
        leak_checks(false);
        EXPECT_EQ(c.code, run(0));
        leak_checks(true);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.frames, cyc_ring_frame);
        const std::string line = no_display_line(err);
        if (c.code != 1) {
            EXPECT_EQ("", line) << err;
        } else {
            // One line: the driver SDL fell back to, then the two ways on
            // (the line was cut at its first line end).
            static const char ADVICE[] =
                " video driver shows nothing). To run without a window add --headless or --frames N; to run "
                "the window on a virtual display put xvfb-run -a before the command\n";
            EXPECT_EQ(0u, line.rfind("The window cannot be opened: no display (SDL's ", 0)) << err;
            EXPECT_TRUE(line.size() > sizeof ADVICE - 1 &&
                        line.compare(line.size() - (sizeof ADVICE - 1), std::string::npos, ADVICE) == 0)
                << err;
        }
    }
    for (const auto& [name, value] : kept) setenv(name.c_str(), value.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

TEST_F(WindowLoop, ExitAfterZeroEndsAfterTheFirstIteration) {
    cyc_ring_frame = 40;  // the loop starts at the machine's frame, here after 40 frames
    cyc_sdl_option("--exit-after", "0");
    EXPECT_EQ(0, run(0));
    EXPECT_EQ(41u, cyc_ring_frame);
}

TEST_F(WindowLoop, VirtualPadDrivesPortsAndShortcutsScreenshotsKeepOlderFiles) {
    cyc_settings s;
    cyc_settings_default(&s);
    ASSERT_TRUE(cyc_pad_parse("y", &s.bindings.shortcut[CYC_SC_SCREENSHOT].pad));
    ASSERT_TRUE(cyc_settings_save(&s, config.c_str(), nullptr));
    std::string script = dir + "/pad.txt";
    write(script, "# A and Start from the first frame\n0 a+start\n2 y\n4 -\n");
    write(dir + "/cyc_shot_0000.png", "an earlier screenshot");
    fs::create_directory(dir + "/dir.v2");
    std::string present = dir + "/dir.v2/shot";
    cyc_sdl_option("--virtual-pad", script.c_str());
    cyc_sdl_option("--uncapped", "");
    cyc_sdl_option("--exit-after", "6");
    cyc_sdl_present_out(present.c_str(), 2);

    testing::internal::CaptureStdout();
    int code = run(1);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, code);

    EXPECT_NE(std::string::npos, out.find("[cyc input] virtual controller attached (3 steps)")) << out;
    std::vector<uint8_t> want = {0x90, 0x90, 0x00, 0x00, 0x00, 0x00};  // A+Start, then Y (a shortcut only)
    EXPECT_EQ(want, cap.pad0);

    EXPECT_EQ("an earlier screenshot", slurp(dir + "/cyc_shot_0000.png"));
    EXPECT_NE(std::string::npos, out.find("saved cyc_shot_0001.png")) << out;
    EXPECT_EQ(std::make_pair(256, 240), png_size(dir + "/cyc_shot_0001.png"));
    EXPECT_FALSE(fs::exists(dir + "/cyc_shot_0002.png"));  // one press, one picture
    // Made as any program makes a file: 0666 less the umask.
    const mode_t mask = umask(022);
    umask(mask);
    struct stat shot;
    ASSERT_EQ(stat((dir + "/cyc_shot_0001.png").c_str(), &shot), 0);
    EXPECT_EQ(shot.st_mode & 0777, 0666 & ~mask);

    // Every second iteration the whole window output, numbered by frame.
    for (const char* name : {"shot_00001.png", "shot_00003.png", "shot_00005.png"})
        EXPECT_EQ(std::make_pair(256, 240), png_size(dir + "/dir.v2/" + name)) << name;
    EXPECT_FALSE(fs::exists(dir + "/dir.v2/shot_00002.png"));
    EXPECT_EQ(3, std::distance(fs::directory_iterator(dir + "/dir.v2"), fs::directory_iterator{}));
}

// A virtual-pad line keeps its first 255 characters; the rest of a longer
// line is dropped, never read as a step (or a bad token) of its own.
TEST_F(WindowLoop, VirtualPadLongLinesHaveNoPhantomSteps) {
    struct {
        const char* name;
        std::string text;
        const char* announced;  // nullptr: the script is dropped
    } cases[] = {
        {"tail with a step", "10 a" + std::string(252, ' ') + "20 start\n", "attached (1 steps)"},
        {"tail with a bad token", "10 a" + std::string(251, ' ') + "5 bogus\n20 b\n", "attached (2 steps)"},
        {"line of 255", "10 a" + std::string(251, ' ') + "\n20 start\n", "attached (2 steps)"},
        {"bad token within 255", "10 a" + std::string(240, ' ') + "bogus\n", nullptr},
    };
    const std::string script = dir + "/pad.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(script, c.text.c_str());
        cyc_ring_frame = 0;
        cyc_sdl_option("--virtual-pad", script.c_str());
        cyc_sdl_option("--exit-after", "1");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, run(1));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.announced) {
            EXPECT_NE(std::string::npos, out.find(std::string("virtual controller ") + c.announced)) << out << err;
        } else {
            EXPECT_EQ(std::string::npos, out.find("virtual controller attached")) << out;
            EXPECT_NE(std::string::npos, err.find(script + ": unknown controller input bogus")) << err;
        }
    }
}

TEST_F(WindowLoop, ExtrasPictureIsUsedOnlyWithinTheSizeLimits) {
    extras.present = cap_present;
    struct {
        int width;
        int shown;
    } cases[] = {{320, 320}, {0, 256}, {8193, 256}};
    for (const auto& c : cases) {
        cyc_ring_frame = 0;
        cap.present_w = c.width;
        std::string present = dir + "/p" + std::to_string(c.width) + ".png";
        cyc_sdl_present_out(present.c_str(), 1);
        cyc_sdl_option("--exit-after", "1");
        ASSERT_EQ(0, run(1));
        EXPECT_EQ(std::make_pair(c.shown, 240),
                  png_size(dir + "/p" + std::to_string(c.width) + "_00001.png"))
            << c.width;
    }
}

TEST_F(WindowLoop, PrelaunchCreatesMissingSettingsAndHandsOutTheDiskWords) {
    const char* image = "game.fds";
    uint16_t assist = 0;
    const char* bios = "unchanged";
    ASSERT_EQ(0, cyc_sdl_prelaunch(&image, nullptr, &assist, &bios));
    EXPECT_TRUE(fs::exists(config));  // created with defaults
    EXPECT_EQ(0xFFFF, assist);
    EXPECT_EQ(nullptr, bios);

    write(config, "[FDS]\nAutoSwap = on\nFastLoad = off\nBios = /bios/disksys.rom\n");
    ASSERT_EQ(0, cyc_sdl_prelaunch(&image, nullptr, &assist, &bios));
    EXPECT_EQ(0x0001, assist);
    ASSERT_NE(nullptr, bios);
    EXPECT_STREQ("/bios/disksys.rom", bios);

    // No boxes under the dummy video driver.
    EXPECT_FALSE(cyc_sdl_error_box("Cannot start game", "a test"));
}

}  // namespace

}  // namespace window_loop_test
