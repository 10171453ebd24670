// The window replaying a pad script (--window-input) shows the
// pictures of the headless run of the same script: FerlRuntime on a virtual X
// server (Xvfb) writes its presented frames, which must equal the headless
// screenshots scaled by the window's integer scale. The test program paints
// the whole picture in a colour given by the pad, so every step of the script
// shows.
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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/beside_program.h"

extern char** environ;

namespace {

constexpr int SCALE = 2;
constexpr int FRAMES = 30;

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

// "" when big equals small scaled up by a whole factor in both directions (the
// presented picture may be written at the window's scale or at the frame's
// own size), else where not.
std::string compare_scaled(const picture& big, const picture& small) {
    const int scale = small.width ? big.width / small.width : 0;
    if (scale < 1 || big.width != small.width * scale || big.height != small.height * scale)
        return "size " + std::to_string(big.width) + "x" + std::to_string(big.height) + " is no multiple of " +
               std::to_string(small.width) + "x" + std::to_string(small.height);
    long bad = 0;
    std::string first;
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) {
            uint32_t a = big.px[size_t(y) * size_t(big.width) + size_t(x)];
            uint32_t b = small.px[size_t(y / scale) * size_t(small.width) + size_t(x / scale)];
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

}  // namespace

TEST(WindowReplay, ScriptedWindowShowsTheHeadlessPictures) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/deps.sh installs it)";
    char tmpl[] = "/tmp/ferl_replayXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    auto path = [&dir](const std::string& name) { return dir + "/" + name; };
    const std::string rom = std::string(FERL_TESTPROG_DIR) + "/pad_colour.nes";
    {
        std::ofstream script(path("pad.txt"));
        script << "3 RIGHT\n8 UP+LEFT\n13 START+DOWN\n18 SELECT+UP+RIGHT\n23 -\n";
    }
    pid_t headless = spawn({FERL_RUNTIME_PATH, rom, "--frames", std::to_string(FRAMES), "--input", path("pad.txt"),
                            "--screenshot", path("h.png"), "--shot-every", "1"},
                           child_env({}), path("headless.out"), path("headless.err"));
    ASSERT_EQ(wait_exit(headless, 60), 0) << read_text(path("headless.err"));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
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
    ASSERT_NE(display.find('\n'), std::string::npos) << read_text(path("xvfb.err"));
    display = ":" + display.substr(0, display.find('\n'));
    {
        std::ofstream config(path("config.ini"));
        config << "[Display]\nWindowScale = " << SCALE
               << "\nFullscreen = 0\nIntegerScale = 1\nLinearFilter = 0\nVSync = 0\n"
                  "[Audio]\nEnabled = 0\n[Launcher]\nSkipLauncher = 1\n";
    }
    const std::vector<std::string> env = child_env({"DISPLAY=" + display, "SDL_VIDEODRIVER=x11",
                                                    "SDL_AUDIODRIVER=dummy", "CARVALLEX_NO_LAUNCHER=1"});
    // The window runs from a copy of the program (its files are beside it).
    const std::string program = child_program::program_copy(FERL_RUNTIME_PATH, dir);
    ASSERT_NE(program, "");
    pid_t window = spawn({program, rom, "--config", path("config.ini"), "--window-input", path("pad.txt"),
                          "--present-out", path("w.png"), "--present-every", "1", "--exit-after",
                          std::to_string(FRAMES)},
                         env, path("window.out"), path("window.err"));
    const int window_code = window > 0 ? wait_exit(window, 60) : -1;
    kill(server, SIGTERM);
    wait_exit(server, 10);
    ASSERT_EQ(window_code, 0) << read_text(path("window.err"));

    // Window picture N shows the frame the headless run numbers N - 1.
    std::set<uint32_t> colours;
    int compared = 0;
    for (int n = 1; n <= FRAMES; ++n) {
        char w[32], h[32];
        std::snprintf(w, sizeof w, "w_%05d.png", n);
        std::snprintf(h, sizeof h, "h_%05d.png", n - 1);
        if (!exists(path(w))) continue;
        picture big, small;
        ASSERT_EQ(read_png(path(w), big), "");
        ASSERT_EQ(read_png(path(h), small), "");
        EXPECT_EQ(compare_scaled(big, small), "") << w;
        colours.insert(small.px[0]);
        ++compared;
    }
    EXPECT_GE(compared, FRAMES - 2);
    EXPECT_GE(colours.size(), 5u) << "every step of the script shows";
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}
