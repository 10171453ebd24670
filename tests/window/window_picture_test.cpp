// FerlRuntime in a real window on a virtual X server (Xvfb). The pictures the
// window writes with --present-out (its whole renderer output) and the X
// server's own copy of the window (xwd) must equal the headless screenshots of
// the same frames, scaled up by the window's integer scale.
//
// The window's present-out files are numbered with the count of frames run, so
// window picture N shows the frame the headless run numbers N - 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/beside_program.h"

extern char** environ;

namespace {

constexpr int SCALE = 2;          // WindowScale of the test's config.ini
constexpr int EXIT_AFTER = 150;   // frames the window runs
constexpr int SHOT_FRAME = 31;    // window picture after which the X display is captured
const char* const TITLE = "window_picture";

using clock_type = std::chrono::steady_clock;

struct picture {
    int width = 0, height = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB
};

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::string& path) {
    std::vector<uint8_t> b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads the PNG form the runtime writes (8-bit RGB, no interlace, zlib with
// stored blocks only, filter 0 on every row). Returns "" or what is wrong.
std::string read_png(const std::string& path, picture& out) {
    std::vector<uint8_t> f = read_bytes(path);
    if (f.size() < 8 || std::memcmp(f.data(), "\x89PNG\r\n\x1A\n", 8) != 0) return path + ": not a PNG";
    std::vector<uint8_t> z;
    for (size_t at = 8; at + 12 <= f.size();) {
        uint32_t n = be32(&f[at]);
        if (f.size() - at - 12 < n) return path + ": truncated chunk";
        const uint8_t* d = &f[at + 8];
        if (std::memcmp(&f[at + 4], "IHDR", 4) == 0) {
            if (n != 13 || d[8] != 8 || d[9] != 2 || d[12] != 0) return path + ": not 8-bit RGB";
            out.width = int(be32(d));
            out.height = int(be32(d + 4));
        } else if (std::memcmp(&f[at + 4], "IDAT", 4) == 0) {
            z.insert(z.end(), d, d + n);
        }
        at += 12 + n;
    }
    std::vector<uint8_t> raw;
    size_t p = 2;  // zlib header
    for (bool last = false; !last;) {
        if (z.size() < p + 5 || (z[p] & 6) != 0) return path + ": not stored deflate blocks";
        last = z[p] & 1;
        size_t len = z[p + 1] | z[p + 2] << 8;
        if (z.size() < p + 5 + len) return path + ": truncated block";
        raw.insert(raw.end(), z.begin() + long(p + 5), z.begin() + long(p + 5 + len));
        p += 5 + len;
    }
    size_t row = 3 * size_t(out.width) + 1;
    if (out.width <= 0 || raw.size() != row * size_t(out.height)) return path + ": wrong amount of pixel data";
    out.px.clear();
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* r = &raw[size_t(y) * row];
        if (r[0] != 0) return path + ": filtered row";
        for (int x = 0; x < out.width; ++x)
            out.px.push_back(uint32_t(r[1 + 3 * x]) << 16 | uint32_t(r[2 + 3 * x]) << 8 | r[3 + 3 * x]);
    }
    return "";
}

// Reads an X window dump in Z format with 32-bit pixels (what xwd writes for a
// window on a 24-bit Xvfb screen): a header of 25 big-endian words, the window
// name, the colour entries (12 bytes each), then the rows of pixels in the
// dump's byte order. TrueColor pixels hold the channels themselves; DirectColor
// channels index the colour entries (xwd writes entry i for channel value i).
std::string read_xwd(const std::string& path, picture& out) {
    std::vector<uint8_t> f = read_bytes(path);
    if (f.size() < 100) return path + ": too short for an X window dump";
    uint32_t h[25];
    for (int i = 0; i < 25; ++i) h[i] = be32(&f[size_t(4 * i)]);
    const uint32_t header = h[0], version = h[1], format = h[2], width = h[4], height = h[5], byte_order = h[7],
                   bits = h[11], stride = h[12], visual = h[13], masks[3] = {h[14], h[15], h[16]}, colours = h[19];
    const bool direct = visual == 5;
    if (version != 7 || format != 2 || bits != 32 || (visual != 4 && !direct) || (direct && colours < 256))
        return path + ": not a 32-bit TrueColor or DirectColor Z-format dump";
    const uint8_t* entries = &f[header];
    size_t data = size_t(header) + size_t(colours) * 12;
    if (f.size() < data + size_t(stride) * height) return path + ": truncated";
    out.width = int(width);
    out.height = int(height);
    out.px.clear();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* q = &f[data + size_t(y) * stride + 4 * size_t(x)];
            uint32_t v = byte_order ? be32(q) : uint32_t(q[3]) << 24 | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) {
                if (masks[c] == 0) return path + ": empty colour mask";
                uint32_t level = (v & masks[c]) >> __builtin_ctz(masks[c]);  // 8-bit channels on a 24-bit screen
                if (direct) level = entries[level * 12 + 4 + 2 * size_t(c)];  // high byte of the 16-bit entry
                rgb = rgb << 8 | level;
            }
            out.px.push_back(rgb);
        }
    return "";
}

// "" when big equals small scaled up by SCALE in both directions, else where not.
std::string compare_scaled(const picture& big, const picture& small) {
    if (big.width != small.width * SCALE || big.height != small.height * SCALE)
        return "size " + std::to_string(big.width) + "x" + std::to_string(big.height) + ", expected " +
               std::to_string(small.width * SCALE) + "x" + std::to_string(small.height * SCALE);
    long bad = 0;
    std::string first;
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) {
            uint32_t a = big.px[size_t(y) * size_t(big.width) + size_t(x)];
            uint32_t b = small.px[size_t(y / SCALE) * size_t(small.width) + size_t(x / SCALE)];
            if (a != b && bad++ == 0) {
                char text[80];
                std::snprintf(text, sizeof text, "first at (%d,%d): %06X, expected %06X", x, y, a, b);
                first = text;
            }
        }
    return bad ? std::to_string(bad) + " pixels differ, " + first : "";
}

std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// Starts a program with standard input from /dev/null and its output in files;
// extra_fd, when not -1, becomes the child's descriptor 3. Returns the pid or -1.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
            const std::string& err, int extra_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (std::string& s : a) argv.push_back(s.data());
    for (std::string& s : e) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Exit code of the child, or -1 when it did not end normally within the time
// (it is then killed).
int wait_exit(pid_t pid, int seconds) {
    auto until = clock_type::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (clock_type::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether the child has not ended yet (without reaping it).
bool running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The environment of the children: ours without the display and SDL driver
// choices, plus the given entries.
std::vector<std::string> child_env(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    static const char* const DROP[] = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=",
                                       "CARVALLEX_"};
    for (char** e = environ; *e; ++e) {
        bool keep = true;
        for (const char* d : DROP) keep = keep && std::strncmp(*e, d, std::strlen(d)) != 0;
        if (keep) env.push_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Everything the tests look at comes from one run, made once for the suite.
struct suite_run {
    std::string skip;      // non-empty: why the suite is skipped
    std::string failure;   // non-empty: the run itself failed
    std::string dir;
    std::string xwd_skip;  // non-empty: why the X display was not captured
    std::string xwd_failure;
    int window_code = -1;
    std::string window_err;
};

suite_run s_run;

class WindowPicture : public testing::Test {
protected:
    static std::string path(const std::string& name) { return s_run.dir + "/" + name; }

    static void SetUpTestSuite() {
        std::string xvfb = find_program("Xvfb");
        if (xvfb.empty()) {
            s_run.skip = "Xvfb is not installed (Debian package xvfb; scripts/deps.sh installs it)";
            return;
        }
        char tmpl[] = "/tmp/ferl_windowXXXXXX";
        if (!mkdtemp(tmpl)) {
            s_run.failure = "cannot make a temporary folder";
            return;
        }
        s_run.dir = tmpl;
        // The window runs from a copy of the program (its files are beside it).
        const std::string program = child_program::program_copy(FERL_RUNTIME_PATH, s_run.dir);
        if (program.empty()) {
            s_run.failure = "cannot copy the program";
            return;
        }
        const std::string rom = std::string(FERL_TESTPROG_DIR) + "/window_picture.nes";

        // The headless pictures: frames 5 and 10 while the picture scrolls, and
        // the final frame 29 long after it stopped.
        pid_t headless = spawn({FERL_RUNTIME_PATH, rom, "--frames", "30", "--screenshot", path("h.png"),
                                "--shot-every", "5"},
                               child_env({}), path("headless.out"), path("headless.err"));
        if (headless < 0 || wait_exit(headless, 60) != 0) {
            s_run.failure = "headless run failed: " + read_text(path("headless.err"));
            return;
        }

        // A virtual X server on a display it picks itself (-displayfd).
        int fds[2];
        if (pipe(fds) != 0) {
            s_run.failure = "pipe failed";
            return;
        }
        pid_t server = spawn({xvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-br"},
                             child_env({}), "/dev/null", path("xvfb.err"), fds[1]);
        close(fds[1]);
        std::string display;
        pollfd pfd{fds[0], POLLIN, 0};
        auto until = clock_type::now() + std::chrono::seconds(20);
        while (server > 0 && display.find('\n') == std::string::npos && clock_type::now() < until) {
            if (poll(&pfd, 1, 100) <= 0) continue;
            char c[32];
            ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0) break;
            display.append(c, size_t(n));
        }
        close(fds[0]);
        if (display.find('\n') == std::string::npos) {
            if (server > 0) wait_exit(server, 0);
            s_run.failure = "Xvfb did not report a display: " + read_text(path("xvfb.err"));
            return;
        }
        display = ":" + display.substr(0, display.find('\n'));

        {
            std::ofstream config(path("config.ini"));
            config << "[Display]\nWindowScale = " << SCALE
                   << "\nFullscreen = 0\nIntegerScale = 1\nLinearFilter = 0\nVSync = 0\n"
                      "[Audio]\nEnabled = 0\n[Launcher]\nSkipLauncher = 1\n";
        }
        const std::vector<std::string> env = child_env({"DISPLAY=" + display, "SDL_VIDEODRIVER=x11",
                                                        "SDL_AUDIODRIVER=dummy", "CARVALLEX_NO_LAUNCHER=1"});
        pid_t window = spawn({program, rom, "--config", path("config.ini"), "--present-out",
                              path("w.png"), "--present-every", "5", "--exit-after", std::to_string(EXIT_AFTER)},
                             env, path("window.out"), path("window.err"));

        // While the window still runs, the X server's copy of it.
        std::string xwd = find_program("xwd");
        if (xwd.empty()) {
            s_run.xwd_skip = "xwd is not installed (Debian package x11-apps; scripts/deps.sh installs it)";
        } else if (window > 0) {
            char name[32];
            std::snprintf(name, sizeof name, "w_%05d.png", SHOT_FRAME);
            auto shown_until = clock_type::now() + std::chrono::seconds(30);
            while (!exists(path(name)) && clock_type::now() < shown_until && running(window))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid_t grab = spawn({xwd, "-silent", "-name", TITLE, "-out", path("x.xwd")}, env, "/dev/null",
                               path("xwd.err"));
            if (grab < 0 || wait_exit(grab, 20) != 0)
                s_run.xwd_failure = "xwd failed: " + read_text(path("xwd.err"));
        }
        s_run.window_code = window > 0 ? wait_exit(window, 60) : -1;
        s_run.window_err = read_text(path("window.err"));
        kill(server, SIGTERM);
        wait_exit(server, 10);
    }

    static void TearDownTestSuite() {
        if (!s_run.dir.empty()) {
            std::string command = "rm -rf '" + s_run.dir + "'";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", s_run.dir.c_str());
        }
    }

    void SetUp() override {
        if (!s_run.skip.empty()) GTEST_SKIP() << s_run.skip;
        ASSERT_EQ(s_run.failure, "");
    }

    static picture load(const std::string& name) {
        picture p;
        std::string error = read_png(path(name), p);
        EXPECT_EQ(error, "");
        return p;
    }
};

TEST_F(WindowPicture, PresentedFramesEqualTheHeadlessFramesScaled) {
    ASSERT_EQ(s_run.window_code, 0) << s_run.window_err;
    // The test picture must tell neighbouring frames apart for the frame
    // numbers to be checked at all.
    picture h5 = load("h_00005.png"), h10 = load("h_00010.png"), last = load("h.png");
    ASSERT_EQ(h5.width, 256);
    ASSERT_EQ(h5.height, 240);
    EXPECT_NE(h5.px, h10.px);
    EXPECT_NE(h10.px, last.px);

    struct pair_case {
        const char* window;
        const picture* headless;
    };
    const pair_case cases[] = {{"w_00006.png", &h5}, {"w_00011.png", &h10}, {"w_00031.png", &last}};
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.window);
        picture w = load(c.window);
        EXPECT_EQ(compare_scaled(w, *c.headless), "");
    }
}

TEST_F(WindowPicture, XDisplayShowsTheHeadlessPicture) {
    if (!s_run.xwd_skip.empty()) GTEST_SKIP() << s_run.xwd_skip;
    ASSERT_EQ(s_run.xwd_failure, "");
    picture shown, last;
    ASSERT_EQ(read_xwd(path("x.xwd"), shown), "");
    ASSERT_EQ(read_png(path("h.png"), last), "");
    EXPECT_EQ(compare_scaled(shown, last), "");
}

}  // namespace
