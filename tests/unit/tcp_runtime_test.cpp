// FerlRuntime as a child process under SDL's dummy video driver with the
// control port open on a free loopback port, driven by a real client: the
// commands and their exact replies, controller input seen by a test program,
// write paths, a flooding client, many clients, an HTTP request and the bind
// address. Only 127.0.0.x is ever contacted; every wait is bounded.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tcp_client.h"
#include "tests/unit/battery_image.h"
#include "tests/unit/child_process.h"

namespace tcp_runtime_test {

namespace {

using child_program::read_file;

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The runtime's PNG form (8-bit RGB, stored deflate blocks, filter 0):
// width, height and 0xRRGGBB pixels; empty when it is not that form.
struct picture {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
};
picture read_png(const std::string& path) {
    picture out;
    std::string s = read_file(path);
    std::vector<uint8_t> f(s.begin(), s.end()), z;
    if (f.size() < 8 || std::memcmp(f.data(), "\x89PNG\r\n\x1A\n", 8) != 0) return {};
    for (size_t at = 8; at + 12 <= f.size();) {
        uint32_t n = be32(&f[at]);
        if (f.size() - at - 12 < n) return {};
        const uint8_t* d = &f[at + 8];
        if (std::memcmp(&f[at + 4], "IHDR", 4) == 0) {
            out.width = int(be32(d));
            out.height = int(be32(d + 4));
        } else if (std::memcmp(&f[at + 4], "IDAT", 4) == 0) {
            z.insert(z.end(), d, d + n);
        }
        at += 12 + n;
    }
    std::vector<uint8_t> raw;
    size_t p = 2;
    for (bool last = false; !last;) {
        if (z.size() < p + 5 || (z[p] & 6) != 0) return {};
        last = z[p] & 1;
        size_t len = z[p + 1] | z[p + 2] << 8;
        if (z.size() < p + 5 + len) return {};
        raw.insert(raw.end(), z.begin() + long(p + 5), z.begin() + long(p + 5 + len));
        p += 5 + len;
    }
    size_t row = 3 * size_t(out.width) + 1;
    if (out.width <= 0 || raw.size() != row * size_t(out.height)) return {};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const uint8_t* q = &raw[size_t(y) * row + 1 + 3 * size_t(x)];
            out.px.push_back(uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]);
        }
    return out;
}

class TcpRuntime : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_tcpXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        char out_tmpl[] = "/tmp/ferl_tcp_outsideXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(out_tmpl));
        outside = out_tmpl;
        // The window runs from a copy: its quick states, key bindings and
        // debug.ini are beside the program (an ordinary user may run it).
        char program_tmpl[] = "/tmp/ferl_tcp_programXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(program_tmpl));
        program_dir = program_tmpl;
        ASSERT_EQ(0, chmod(program_dir.c_str(), 0755));
        program = child_program::program_copy(FERL_RUNTIME_PATH, program_dir);
        ASSERT_NE("", program);
        port = tcp_test::free_port();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string command = "rm -rf '" + dir + "' '" + outside + "' '" + program_dir + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }

    // Starts the runtime in the test folder (or `cwd`) on the test program (or
    // `image`, with `extra` words) and waits for its "listening" line.
    // With `unprivileged` it runs as an ordinary user.
    void start(int exit_after, const std::string& port_text = "", const std::string& image = "",
               const std::vector<std::string>& extra = {}, const std::string& cwd = "", bool unprivileged = false) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("SDL_VIDEODRIVER=", 0) == 0 || v.rfind("SDL_AUDIODRIVER=", 0) == 0 ||
                v.rfind("CARVALLEX_", 0) == 0)
                continue;
            env.push_back(v);
        }
        env.push_back("SDL_VIDEODRIVER=dummy");
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("CARVALLEX_NO_LAUNCHER=1");
        std::vector<std::string> args = {program,
                                         image.empty() ? std::string(FERL_TESTPROG_DIR) + "/tcp_pads.nes" : image,
                                         "--tcp",
                                         port_text.empty() ? std::to_string(port) : port_text,
                                         "--hidden",
                                         "--config",
                                         dir + "/config.ini",
                                         "--exit-after",
                                         std::to_string(exit_after)};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(0, child_program::spawn(pid, args, dir + "/stdout.txt", dir + "/stderr.txt",
                                          cwd.empty() ? dir : cwd, &env, unprivileged));
        if (!port_text.empty()) return;  // the caller waits for the end
        std::string want = "[cyc tcp] listening on 127.0.0.1:" + std::to_string(port) + "\n";
        for (int i = 0; i < 2000; i++) {
            if (read_file(dir + "/stdout.txt").find(want) != std::string::npos) return;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                FAIL() << "the runtime ended early: " << read_file(dir + "/stderr.txt");
            }
            usleep(5000);
        }
        FAIL() << "no listening line: " << read_file(dir + "/stdout.txt") << read_file(dir + "/stderr.txt");
    }
    // The exit code once the runtime has ended (bounded wait), or -1.
    int wait_exit(int steps = 6000) {
        for (int i = 0; i < steps && pid > 0; i++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }
    std::string err_text() { return read_file(dir + "/stderr.txt"); }

    // A reply with the frame counter's digits replaced by N.
    static std::string frameless(const std::string& reply) {
        return std::regex_replace(reply, std::regex("\"frame\":[0-9]+"), "\"frame\":N");
    }
    // Asks read_ram for one byte until it reads `want` (bounded).
    bool ram_becomes(tcp_test::client& c, int addr, const char* want) {
        std::string expect = std::string("{\"id\":0,\"ok\":true,\"hex\":\"") + want + "\"}";
        for (int i = 0; i < 400; i++) {
            if (c.ask("{\"cmd\":\"read_ram\",\"addr\":" + std::to_string(addr) + ",\"len\":1}") == expect) return true;
            usleep(5000);
        }
        return false;
    }
    bool state_has(tcp_test::client& c, const std::string& part) {
        for (int i = 0; i < 400; i++) {
            if (c.ask("state").find(part) != std::string::npos) return true;
            usleep(5000);
        }
        return false;
    }
    long frame_of(tcp_test::client& c) {
        std::string r = c.ask("ping");
        size_t at = r.find("\"frame\":");
        return at == std::string::npos ? -1 : std::atol(r.c_str() + at + 8);
    }
    // Lets the window run at least n more frames (bounded).
    void frames_pass(tcp_test::client& c, long n) {
        long start = frame_of(c);
        for (int i = 0; i < 2000 && frame_of(c) < start + n; i++) usleep(2000);
    }

    std::string dir, outside;
    std::string program_dir, program;  // a copy of the runtime to run the window from
    int port = 0;
    pid_t pid = -1;
};

TEST_F(TcpRuntime, CommandsAnswerWithTheirExactReplies) {
    ASSERT_NO_FATAL_FAILURE(start(1000000));
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));

    EXPECT_TRUE(std::regex_match(c.ask(R"({"cmd":"ping","id":7})"), std::regex(R"(\{"id":7,"ok":true,"frame":\d+\})")));
    std::string help = c.ask("help");
    size_t rows = 0;
    for (size_t at = help.find("{\"name\":"); at != std::string::npos; at = help.find("{\"name\":", at + 1)) rows++;
    EXPECT_EQ(19u, rows);
    EXPECT_EQ(0u, help.find(R"({"id":0,"ok":true,"commands":[{"name":"ping","summary":"liveness; the frame counter"},)"));
    EXPECT_NE(std::string::npos,
              help.find(R"~({"name":"quit","summary":"close the window (the disk save is written first)"},)~"
                        R"({"name":"help","summary":"list the commands"}]})"));

    const std::string ok = R"({"id":0,"ok":true})";
    struct row {
        const char* request;
        std::string reply;
    };
    const row rows_table[] = {
        {R"({"cmd":"read_ram","addr":48,"len":4})", R"({"id":0,"ok":true,"hex":"DEADBEEF"})"},
        {R"({"cmd":"read_ram","addr":"0x30"})", R"({"id":0,"ok":true,"hex":"DE"})"},
        {R"({"cmd":"read_ram","addr":65535,"len":1})", R"({"id":0,"ok":true,"hex":"80"})"},
        {R"({"cmd":"read_ram","addr":65535,"len":2})", R"~({"id":0,"ok":false,"err":"read_ram: addr, len (<= 4096)"})~"},
        {R"({"cmd":"read_ram","addr":2147483647,"len":1})",
         R"~({"id":0,"ok":false,"err":"read_ram: addr, len (<= 4096)"})~"},
        {R"({"cmd":"read_ram","addr":0,"len":4097})", R"~({"id":0,"ok":false,"err":"read_ram: addr, len (<= 4096)"})~"},
        {R"({"cmd":"read_ram","addr":-1})", R"~({"id":0,"ok":false,"err":"read_ram: addr, len (<= 4096)"})~"},
        {R"({"cmd":"key","name":"none"})",
         R"~({"id":0,"ok":false,"err":"key: name must be an SDL key name (\"D\", \"Return\", \"Escape\", \"F1\")"})~"},
        {R"({"cmd":"key","name":"NoSuchKey"})",
         R"~({"id":0,"ok":false,"err":"key: name must be an SDL key name (\"D\", \"Return\", \"Escape\", \"F1\")"})~"},
        {R"({"cmd":"pad"})",
         R"~({"id":0,"ok":false,"err":"pad: buttons is SDL controller button names joined by + (\"leftshoulder\", \"a+start\")"})~"},
        {R"({"cmd":"pad","buttons":"leftx+"})", R"({"id":0,"ok":false,"err":"pad: unknown button names"})"},
        {R"({"cmd":"action"})", R"({"id":0,"ok":false,"err":"action: name"})"},
        {R"({"cmd":"action","name":"a","player":3})",
         R"~({"id":0,"ok":false,"err":"action: a shortcut (disk, menu, fast_forward, screenshot, fullscreen) or a button (a ... right)"})~"},
        {R"({"cmd":"action","name":"A"})",
         R"~({"id":0,"ok":false,"err":"action: a shortcut (disk, menu, fast_forward, screenshot, fullscreen) or a button (a ... right)"})~"},
        {R"({"cmd":"disk","do":"bogus"})", R"({"id":0,"ok":false,"err":"disk: not a disk program"})"},
        {R"({"cmd":"zapper","x":3})", R"({"id":0,"ok":false,"err":"no Zapper attached"})"},
        {R"({"cmd":"hle","axis":"auto-swap"})",
         R"~({"id":0,"ok":false,"err":"hle: axis (auto-swap, fast-load, ...) and value (on, off, default)"})~"},
        {R"({"cmd":"hle","axis":"speed","value":"on"})", R"({"id":0,"ok":false,"err":"hle: unknown axis"})"},
        {R"({"cmd":"hle","axis":"fast-load","value":"on"})", R"({"id":0,"ok":true,"hle":"HLE OFF"})"},
        {R"({"cmd":"hle","axis":"fast-load","value":"yes"})", R"({"id":0,"ok":true,"hle":"HLE OFF"})"},
        {R"({"cmd":"menu","nav":"sideways"})",
         R"({"id":0,"ok":false,"err":"menu: nav is toggle, back, up, down, left, right or accept"})"},
        {R"({"cmd":"menu","open":true})", R"({"id":0,"ok":true,"open":true})"},
        {R"({"cmd":"menu","nav":"back"})", R"({"id":0,"ok":true,"open":false})"},
        {R"({"cmd":"menu","open":false,"nav":"toggle"})", R"({"id":0,"ok":true,"open":true})"},
        {R"({"cmd":"menu","open":false})", R"({"id":0,"ok":true,"open":false})"},
        {R"({"cmd":"screenshot"})", R"({"id":0,"ok":false,"err":"screenshot: path"})"},
        {R"({"cmd":"screenshot","layer":"both","path":"x.png"})",
         R"~({"id":0,"ok":false,"err":"screenshot: layer is picture (the game alone) or ui (what the window presents)"})~"},
        {R"({"cmd":"video","mode":"wide"})",
         R"({"id":0,"ok":false,"err":"video: mode is stock, 16:9, 21:9, 32:9 or fit"})"},
        {R"({"cmd":"window_size","w":63,"h":60})", R"({"id":0,"ok":false,"err":"window_size: w, h"})"},
        {R"({"cmd":"window_size","w":64})", R"({"id":0,"ok":false,"err":"window_size: w, h"})"},
        {R"({"cmd":"save_state"})", R"({"id":0,"ok":false,"err":"save_state: path"})"},
        {R"({"cmd":"load_state"})", R"({"id":0,"ok":false,"err":"load_state: path"})"},
        {R"({"cmd":"ring_dump"})", R"({"id":0,"ok":false,"err":"ring_dump: path [first, last]"})"},
        {R"({"cmd":"ring_dump","path":"ring.txt"})", ok},
    };
    for (const row& r : rows_table) EXPECT_EQ(r.reply, c.ask(r.request)) << r.request;
    EXPECT_TRUE(exists(dir + "/ring.txt"));
    // Replies that carry the frame count or the pictures presented so far.
    const std::regex frame_reply(R"(\{"id":0,"ok":true,"frame":\d+\})");
    std::string reply = c.ask(R"({"cmd":"save_state","path":"s.state"})");
    EXPECT_TRUE(std::regex_match(reply, frame_reply)) << reply;
    EXPECT_TRUE(exists(dir + "/s.state"));
    reply = c.ask(R"({"cmd":"load_state","path":"s.state"})");
    EXPECT_TRUE(std::regex_match(reply, frame_reply)) << reply;
    reply = c.ask(R"({"cmd":"mod_stats"})");
    EXPECT_TRUE(std::regex_match(
        reply, std::regex(R"(\{"id":0,"ok":true,"hook_sites":0,"armed":false,"fired":0,"handled":0,"mismatched":0,)"
                          R"("scopes":0,"calls":0,"call_cycles":0,"call_failures":0,"composed":0,"pillarboxed":0,)"
                          R"("native":\d+\})")))
        << reply;
    EXPECT_NE(std::string::npos, read_file(dir + "/config.ini").find("FastLoad = default")) << read_file(dir + "/config.ini");

    // Held input reaches the controller ports: an action and a key on port 1
    // (A, then B through the keyboard binding X), an action on port 2, and the
    // virtual controller, which the keyboard player 1 takes as well.
    EXPECT_EQ(ok, c.ask(R"({"cmd":"action","name":"a","frames":40})"));
    EXPECT_TRUE(ram_becomes(c, 0x20, "80"));
    EXPECT_TRUE(ram_becomes(c, 0x20, "00"));
    EXPECT_EQ(ok, c.ask(R"({"cmd":"key","name":"X","frames":40})"));
    EXPECT_TRUE(ram_becomes(c, 0x20, "40"));
    EXPECT_EQ(ok, c.ask(R"({"cmd":"action","name":"start","player":2,"frames":40})"));
    EXPECT_TRUE(ram_becomes(c, 0x21, "10"));
    EXPECT_EQ(ok, c.ask(R"({"cmd":"pad","buttons":"a+start","frames":40})"));
    EXPECT_TRUE(ram_becomes(c, 0x20, "90"));  // a keyboard player 1 also plays the first controller
    EXPECT_TRUE(ram_becomes(c, 0x20, "00"));

    // The menu shortcut: a hold of one frame is never seen; two frames give one press.
    EXPECT_EQ(ok, c.ask(R"({"cmd":"action","name":"menu","frames":1})"));
    frames_pass(c, 5);
    EXPECT_NE(std::string::npos, c.ask("state").find("\"menu_open\":false"));
    EXPECT_EQ(ok, c.ask(R"({"cmd":"action","name":"menu","frames":2})"));
    EXPECT_TRUE(state_has(c, "\"menu_open\":true"));
    EXPECT_EQ(R"({"id":0,"ok":true,"open":false})", c.ask(R"({"cmd":"menu","open":false})"));

    // A state note shows as the toast of "state", members in their order.
    EXPECT_EQ(ok, c.ask(R"({"cmd":"action","name":"load_state","frames":2})"));
    EXPECT_TRUE(state_has(c, "\"visible\":true"));
    std::string state = frameless(c.ask("state"));
    EXPECT_EQ(0u, state.find(R"({"id":0,"ok":true,"frame":N,"menu_open":false,"fds":false,"side":-1,"sides":0,)"
                             R"("motor":false,"writing":false,"toast":{"visible":true,"title":"STATE NOT LOADED",)"
                             R"("body":"no save state there"},"hle":"","disk_save":"",)"
                             R"("disk_binding":"D / LB","picture":[256,240],"dev_ui":false,"recomp_ui":true,)"
                             R"("native":true,"vsync_requested":false,"vsync_active":)"))
        << state;
    EXPECT_TRUE(std::regex_search(state, std::regex(R"("pads":\[\{"guid":"[0-9a-f]{32}","buttons":\d+\}\]\}$)")))
        << state;

    // The game picture equals the headless picture of the same program.
    EXPECT_EQ(R"({"id":2,"ok":true,"path":"shot.png","size":[256,240]})",
              c.ask(R"({"cmd":"screenshot","path":"shot.png","id":2})"));
    picture shot = read_png(dir + "/shot.png");
    std::string headless = dir + "/headless.png";
    std::string command = std::string(FERL_RUNTIME_PATH) + " " + FERL_TESTPROG_DIR + "/tcp_pads.nes --frames 30 "
                          "--screenshot " + headless + " > /dev/null 2>&1";
    ASSERT_EQ(0, std::system(command.c_str()));
    picture reference = read_png(headless);
    ASSERT_EQ(256, reference.width);
    EXPECT_EQ(reference.width, shot.width);
    EXPECT_EQ(reference.height, shot.height);
    EXPECT_TRUE(reference.px == shot.px);

    // Width modes: 21X9 selects 21:9; the window applies the width after its
    // next present, then goes back to the console's width for the rest.
    std::string video = c.ask(R"({"cmd":"video","mode":"21X9"})");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(video, m,
                                 std::regex(R"(\{"id":0,"ok":true,"mode":"21:9","width":(256|560),)"
                                            R"("native_x0":(0|152),"drawable":\[(\d+),(\d+)\],"compositor":false\})")))
        << video;
    auto width_becomes = [&](const char* expected) {
        for (int tries = 0; tries < 200; ++tries) {
            if (c.ask(R"({"cmd":"video"})").find(expected) != std::string::npos) return true;
            usleep(5000);
        }
        return false;
    };
    EXPECT_TRUE(width_becomes(R"("width":560,"native_x0":152,)"));
    c.ask(R"({"cmd":"video","mode":"stock"})");
    EXPECT_TRUE(width_becomes(R"("mode":"stock","width":256,"native_x0":0,)"));
    video = c.ask(R"({"cmd":"video"})");
    ASSERT_TRUE(std::regex_match(video, m,
                                 std::regex(R"(\{"id":0,"ok":true,"mode":"stock","width":256,"native_x0":0,)"
                                            R"("drawable":\[(\d+),(\d+)\],"compositor":false\})")))
        << video;
    // The window capture is answered after the next present, with the output size.
    std::string ui_reply = R"({"id":3,"ok":true,"path":"ui.png","size":[)" + m[1].str() + "," + m[2].str() + "]}";
    EXPECT_EQ(ui_reply, c.ask(R"({"cmd":"screenshot","layer":"ui","path":"ui.png","id":3})"));
    picture ui = read_png(dir + "/ui.png");
    EXPECT_EQ(std::stoi(m[1].str()), ui.width);
    // A second request before the present replaces the first, which is told so.
    ASSERT_TRUE(c.send_all("{\"cmd\":\"screenshot\",\"layer\":\"ui\",\"path\":\"ui1.png\",\"id\":4}\n"
                           "{\"cmd\":\"screenshot\",\"layer\":\"ui\",\"path\":\"ui2.png\",\"id\":5}\n"));
    auto two = c.lines(2);
    ASSERT_EQ(2u, two.size());
    EXPECT_EQ(R"({"id":4,"ok":false,"err":"screenshot: replaced by a later ui request"})", two[0]);
    EXPECT_EQ(0u, two[1].find(R"({"id":5,"ok":true,"path":"ui2.png","size":[)"));
    EXPECT_FALSE(exists(dir + "/ui1.png"));

    EXPECT_EQ(ok, c.ask(R"({"cmd":"window_size","w":64,"h":60})"));
    bool resized = false;
    for (int i = 0; i < 200 && !resized; i++) {
        resized = c.ask(R"({"cmd":"video"})").find("\"drawable\":[64,60]") != std::string::npos;
        if (!resized) usleep(5000);
    }
    EXPECT_TRUE(resized);

    EXPECT_EQ(R"({"id":9,"ok":true})", c.ask(R"({"cmd":"quit","id":9})"));
    EXPECT_EQ(0, wait_exit());
}

TEST_F(TcpRuntime, WritesStayInsideTheWorkingFolder) {
    ASSERT_EQ(0, symlink(outside.c_str(), (dir + "/out").c_str()));
    ASSERT_EQ(0, symlink((outside + "/made.png").c_str(), (dir + "/dangling.png").c_str()));
    ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(start(1000000));
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    const std::string long_name(1100, 'n');
    const std::string refused_paths[] = {outside + "/abs.png", "../" + outside.substr(5) + "/up.png", "out/link.png",
                                         "dangling.png", dir + "/sub/../../escape.png", long_name,
                                         dir, "."};
    struct command {
        const char* head;
        const char* error;
    } commands[] = {
        {R"({"cmd":"screenshot","path":)", "screenshot: path"},
        {R"({"cmd":"screenshot","layer":"ui","path":)", "screenshot: path"},
        {R"({"cmd":"ring_dump","path":)", "ring_dump: path [first, last]"},
        {R"({"cmd":"save_state","path":)", "save_state: path"},
    };
    for (const command& k : commands)
        for (const std::string& p : refused_paths)
            EXPECT_EQ(std::string(R"({"id":0,"ok":false,"err":")") + k.error + "\"}",
                      c.ask(std::string(k.head) + "\"" + p + "\"}"))
                << k.head << p;
    EXPECT_EQ(0, std::system(("test -z \"$(ls -A '" + outside + "')\"").c_str())) << "nothing written outside";
    EXPECT_FALSE(exists(dir + "/" + long_name.substr(0, 255)));

    // Inside the folder, relative and absolute paths (a non-ASCII name given
    // as JSON escapes) are written.
    EXPECT_EQ(R"({"id":0,"ok":true,"path":"sub/p.png","size":[256,240]})",
              c.ask(R"({"cmd":"screenshot","path":"sub/p.png"})"));
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask(R"({"cmd":"ring_dump","path":")" + dir + R"(/sub/caf\u00e9.txt"})"));
    EXPECT_TRUE(exists(dir + "/sub/p.png"));
    EXPECT_TRUE(exists(dir + "/sub/caf\xC3\xA9.txt"));
    // Reading a state still takes any path; the loader refuses on its own.
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"no save state there"})",
              c.ask(R"({"cmd":"load_state","path":")" + outside + R"(/none.state"})"));
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit"));
    EXPECT_EQ(0, wait_exit());
}

// A peer's screenshot (of either layer) or ring dump aimed at a named pipe
// (with a reader or without) or a folder inside the working folder is refused
// at once; the game loop never waits on the pipe and the process lives on.
TEST_F(TcpRuntime, ControlWritesRefuseWhatIsNotARegularFile) {
    ASSERT_EQ(0, mkfifo((dir + "/read.png").c_str(), 0600));
    ASSERT_EQ(0, mkfifo((dir + "/unread.txt").c_str(), 0600));
    ASSERT_EQ(0, mkdir((dir + "/folder.png").c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(start(1000000));
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    const int reader = open((dir + "/read.png").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Each refusal names the file and its reason.
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"cannot write read.png: a named pipe, not a regular file"})",
              c.ask(R"({"cmd":"screenshot","path":"read.png"})"));
    close(reader);
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"cannot write unread.txt: a named pipe, not a regular file"})",
              c.ask(R"({"cmd":"ring_dump","path":"unread.txt"})"));
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"cannot write folder.png: Is a directory"})",
              c.ask(R"({"cmd":"screenshot","path":"folder.png"})"));
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"cannot write folder.png: Is a directory"})",
              c.ask(R"({"cmd":"ring_dump","path":"folder.png"})"));
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"cannot write the save state file: is a folder"})",
              c.ask(R"({"cmd":"save_state","path":"folder.png"})"));
    // The window's own picture (answered after the next present) names the
    // file and the reason, as every output that cannot be written does.
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"cannot write folder.png: Is a directory"})",
              c.ask(R"({"cmd":"screenshot","layer":"ui","path":"folder.png"})"));
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"cannot write unread.txt: a named pipe, not a regular file"})",
              c.ask(R"({"cmd":"screenshot","layer":"ui","path":"unread.txt"})"));
    EXPECT_TRUE(std::regex_match(c.ask("ping"), std::regex(R"(\{"id":0,"ok":true,"frame":\d+\})")));
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit"));
    EXPECT_EQ(0, wait_exit());
}

// The control port's writers never replace an input of the run, however the
// path names it; a state the port loaded is the state writer's to save again,
// and no other writer's.
TEST_F(TcpRuntime, ControlWritesNeverReplaceAnInputOfTheRun) {
    const std::string game = dir + "/game.nes";
    const std::string rom = read_file(std::string(FERL_TESTPROG_DIR) + "/tcp_pads.nes");
    std::ofstream(game, std::ios::binary) << rom;
    ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0700));
    ASSERT_EQ(0, link(game.c_str(), (dir + "/hard.nes").c_str()));
    ASSERT_EQ(0, symlink("game.nes", (dir + "/link.nes").c_str()));
    ASSERT_NO_FATAL_FAILURE(start(1000000, "", game));
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    const std::string sentence = " is the same file as the image " + game +
                                 ": an output may not overwrite an input of the run";
    for (const char* name : {"game.nes", "./game.nes", "sub/../game.nes", "hard.nes", "link.nes"}) {
        SCOPED_TRACE(name);
        for (const char* cmd : {"screenshot", "ring_dump", "save_state"}) {
            SCOPED_TRACE(cmd);
            const std::string reply = c.ask(std::string(R"({"cmd":")") + cmd + R"(","path":")" + name + R"("})");
            EXPECT_NE(std::string::npos, reply.find(R"("ok":false)")) << reply;
            EXPECT_NE(std::string::npos, reply.find(sentence)) << reply;
            EXPECT_TRUE(read_file(game) == rom) << "the image was written over";
        }
    }
    // A state saved, loaded and saved again; then no other writer replaces it.
    EXPECT_NE(std::string::npos, c.ask(R"({"cmd":"save_state","path":"slot.state"})").find(R"("ok":true)"));
    EXPECT_NE(std::string::npos, c.ask(R"({"cmd":"load_state","path":"slot.state"})").find(R"("ok":true)"));
    EXPECT_NE(std::string::npos, c.ask(R"({"cmd":"save_state","path":"slot.state"})").find(R"("ok":true)"));
    const std::string state = read_file(dir + "/slot.state");
    const std::string reply = c.ask(R"({"cmd":"screenshot","path":"slot.state"})");
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"the control port's screenshot slot.state is the same file as the )"
              R"(control port's save_state slot.state: two outputs of the run may not write one file"})",
              reply);
    EXPECT_TRUE(read_file(dir + "/slot.state") == state);
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit"));
    EXPECT_EQ(0, wait_exit());
    EXPECT_TRUE(read_file(game) == rom);
}

// A state file that does not load is no input of the run: after the failed
// load_state another writer may replace it; once a state loaded from a file,
// only the state writer may, also after a later load of it failed.
TEST_F(TcpRuntime, AFailedLoadStateLeavesItsFileFreeToWrite) {
    const std::string file = dir + "/x.state";
    std::ofstream(file) << "not a save state";
    ASSERT_NO_FATAL_FAILURE(start(1000000));
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    std::string reply = c.ask(R"({"cmd":"load_state","path":"x.state"})");
    ASSERT_NE(std::string::npos, reply.find(R"("ok":false)")) << reply;
    reply = c.ask(R"({"cmd":"screenshot","path":"x.state"})");
    EXPECT_NE(std::string::npos, reply.find(R"("ok":true)")) << reply;
    EXPECT_EQ(read_file(file).compare(0, 4, "\x89PNG"), 0);

    // A state made here, copied by hand: no writer of the run has claimed it.
    reply = c.ask(R"({"cmd":"save_state","path":"made.state"})");
    ASSERT_NE(std::string::npos, reply.find(R"("ok":true)")) << reply;
    std::ofstream(dir + "/y.state", std::ios::binary) << read_file(dir + "/made.state");
    const std::string load = R"({"cmd":"load_state","path":"y.state"})";
    reply = c.ask(load);
    EXPECT_NE(std::string::npos, reply.find(R"("ok":true)")) << reply;
    reply = c.ask(R"({"cmd":"screenshot","path":"y.state"})");
    EXPECT_NE(std::string::npos, reply.find("is the same file as the save state")) << reply;
    std::ofstream(dir + "/y.state") << "not a save state";  // the same file, rewritten in place
    reply = c.ask(load);
    ASSERT_NE(std::string::npos, reply.find(R"("ok":false)")) << reply;
    reply = c.ask(R"({"cmd":"screenshot","path":"y.state"})");
    EXPECT_NE(std::string::npos, reply.find("is the same file as the save state")) << reply;
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit"));
    EXPECT_EQ(0, wait_exit());
}

// A file another output of the run writes is never a control-port writer's:
// the battery save (claimed at start, before its file exists) however it is
// spelled, every name of the numbered pictures (however far their frame), and
// a file one command wrote is not another command's. A client may write its
// own file again with the same command.
TEST_F(TcpRuntime, ControlWritesNeverTakeAFileAnotherOutputOfTheRunWrites) {
    std::ofstream(dir + "/game.nes", std::ios::binary) << battery_image();
    ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(start(1000000, "", dir + "/game.nes",
                                  {"--save-file", "game.sav", "--present-out", "w.png", "--present-every", "600"}));
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    const std::string clash = ": two outputs of the run may not write one file\"}";
    // The window's first numbered picture, written at its first present.
    std::string first;
    for (int i = 0; i < 400 && first.empty(); i++, usleep(5000)) {
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        while (dirent* e = readdir(d))
            if (std::regex_match(e->d_name, std::regex("w_[0-9]{5}\\.png"))) first = e->d_name;
        closedir(d);
    }
    ASSERT_FALSE(first.empty()) << "the window wrote no numbered picture";
    const struct {
        std::string name, owner;
        bool made;  // a file its writer has made, or one still to come
    } claimed[] = {
        {"game.sav", "--save-file game.sav", false},
        {"./game.sav", "--save-file game.sav", false},
        {"sub/../game.sav", "--save-file game.sav", false},
        {dir + "/game.sav", "--save-file game.sav", false},
        {first, "a numbered picture of --present-out w.png", true},
        {"sub/../w_1234567.png", "a numbered picture of --present-out w.png", false},
    };
    for (const auto& k : claimed) {
        SCOPED_TRACE(k.name);
        const std::string before = read_file(dir + "/" + k.name);
        EXPECT_EQ(R"({"id":0,"ok":false,"err":"the control port's save_state )" + k.name + " is the same file as " +
                      k.owner + clash,
                  c.ask(R"({"cmd":"save_state","path":")" + k.name + R"("})"));
        EXPECT_EQ(R"({"id":0,"ok":false,"err":"the control port's ring_dump )" + k.name + " is the same file as " +
                      k.owner + clash,
                  c.ask(R"({"cmd":"ring_dump","path":")" + k.name + R"("})"));
        if (k.made)
            EXPECT_TRUE(read_file(dir + "/" + k.name) == before && before.compare(0, 4, "\x89PNG") == 0);
        else
            EXPECT_FALSE(exists(k.name[0] == '/' ? k.name : dir + "/" + k.name));
    }
    const std::regex frame_reply(R"(\{"id":0,"ok":true,"frame":\d+\})");
    for (int i = 0; i < 2; i++) EXPECT_TRUE(std::regex_match(c.ask(R"({"cmd":"save_state","path":"s.state"})"), frame_reply));
    const std::string state = read_file(dir + "/s.state");
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"the control port's screenshot ./s.state is the same file as the )"
              R"(control port's save_state s.state)" + clash,
              c.ask(R"({"cmd":"screenshot","path":"./s.state"})"));
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"the control port's screenshot s.state is the same file as the )"
              R"(control port's save_state s.state)" + clash,
              c.ask(R"({"cmd":"screenshot","layer":"ui","path":"s.state"})"));
    EXPECT_TRUE(read_file(dir + "/s.state") == state);
    // A picture and a dump written are their commands' files as well.
    EXPECT_EQ(R"({"id":0,"ok":true,"path":"p.png","size":[256,240]})", c.ask(R"({"cmd":"screenshot","path":"p.png"})"));
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask(R"({"cmd":"ring_dump","path":"r.txt"})"));
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"the control port's ring_dump p.png is the same file as the control )"
              R"(port's screenshot p.png)" + clash,
              c.ask(R"({"cmd":"ring_dump","path":"p.png"})"));
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"the control port's save_state r.txt is the same file as the control )"
              R"(port's ring_dump r.txt)" + clash,
              c.ask(R"({"cmd":"save_state","path":"r.txt"})"));
    const std::string ui = c.ask(R"({"cmd":"screenshot","layer":"ui","path":"u.png"})");
    EXPECT_NE(std::string::npos, ui.find(R"("ok":true)")) << ui;
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"the control port's ring_dump u.png is the same file as the control )"
              R"(port's screenshot u.png)" + clash,
              c.ask(R"({"cmd":"ring_dump","path":"u.png"})"));
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit"));
    EXPECT_EQ(0, wait_exit()) << err_text();
    const std::string saved = read_file(dir + "/game.sav");
    ASSERT_EQ(8192u, saved.size()) << "the battery save was not written whole";
    EXPECT_EQ('\x42', saved[0]);
}

// A window whose battery save cannot be written (its folder is not this
// user's to write) says so at start, on standard error and in a toast, and
// the player plays on; the save is tried again at exit.
TEST_F(TcpRuntime, AWindowWhoseSaveCannotBeWrittenSaysSoAtStartAndRunsOn) {
    if (getuid() == 0 && run_in_child([] {
            return setgroups(0, nullptr) == 0 && setresgid(child_program::NOBODY, child_program::NOBODY,
                                                           child_program::NOBODY) == 0 &&
                           setresuid(child_program::NOBODY, child_program::NOBODY, child_program::NOBODY) == 0
                       ? 0
                       : 1;
        }) != 0)
        GTEST_SKIP() << "no unprivileged user can be had here (setresuid refused)";
    ASSERT_EQ(0, chmod(dir.c_str(), 0777));
    std::ofstream(dir + "/game.nes", std::ios::binary) << battery_image();
    ASSERT_EQ(0, chmod((dir + "/game.nes").c_str(), 0644));
    ASSERT_EQ(0, mkdir((dir + "/locked").c_str(), 0555));
    ASSERT_NO_FATAL_FAILURE(start(1000000, "", dir + "/game.nes", {"--save-file", "locked/game.sav"}, "", true));
    EXPECT_NE(std::string::npos,
              err_text().find("cannot write locked/game.sav: Permission denied (the game runs on; the save is tried "
                              "again at exit)\n"))
        << err_text();
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    EXPECT_TRUE(state_has(c, R"("toast":{"visible":true,"title":"CANNOT SAVE","body":"Permission denied"})"))
        << c.ask("state");
    const long before = frame_of(c);
    frames_pass(c, 5);
    EXPECT_GE(frame_of(c), before + 5) << "the window did not run on";
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit"));
    EXPECT_EQ(2, wait_exit());
    EXPECT_NE(std::string::npos, err_text().find("cannot write save locked/game.sav; previous file retained"))
        << err_text();
}

// A client that reads the screenshot it asked for through a pipe and is
// killed part-way: the runtime runs on and still writes its battery save at
// exit.
TEST_F(TcpRuntime, AClientKilledMidScreenshotLeavesTheRuntimeAndItsSave) {
    // NROM with battery RAM whose program stores $42 at $6000 and waits.
    std::string image("NES\x1a\x02\x01\x02\x00\x01", 9);
    image += std::string(7, '\0');
    std::string prg(32768, '\xEA');
    prg.replace(0, 8, "\xA9\x42\x8D\x00\x60\x4C\x05\x80", 8);  // LDA #$42, STA $6000, JMP $8005
    prg.replace(0x7FFA, 6, "\x05\x80\x00\x80\x05\x80", 6);
    std::ofstream(dir + "/battery.nes", std::ios::binary) << image << prg << std::string(8192, '\0');
    ASSERT_EQ(0, mkfifo((dir + "/shot.png").c_str(), 0600));
    const std::string save = dir + "/battery.sav";
    ASSERT_NO_FATAL_FAILURE(start(1000000, "", dir + "/battery.nes", {"--save-file", save}));
    std::fflush(stdout);
    const pid_t peer = fork();
    if (peer == 0) {
        tcp_test::client k;
        if (!k.open(port)) _exit(1);
        const int reader = open((dir + "/shot.png").c_str(), O_RDONLY | O_NONBLOCK);
        k.send_all(R"({"cmd":"screenshot","path":"shot.png"})" "\n");
        for (;;) {
            char byte;
            if (reader >= 0) (void)read(reader, &byte, 1);
            usleep(1000);
        }
    }
    ASSERT_GT(peer, 0);
    usleep(300000);
    kill(peer, SIGKILL);
    waitpid(peer, nullptr, 0);
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    EXPECT_TRUE(std::regex_match(c.ask("ping"), std::regex(R"(\{"id":0,"ok":true,"frame":\d+\})")));
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit"));
    EXPECT_EQ(0, wait_exit()) << err_text();
    const std::string saved = read_file(save);
    ASSERT_EQ(8192u, saved.size());
    EXPECT_EQ('\x42', saved[0]);
}

// Started from the root folder, the runtime has no folder to keep peers in:
// it writes nothing for them, by relative or absolute path.
TEST_F(TcpRuntime, WritesAreConfinedWhenStartedFromTheRoot) {
    ASSERT_NO_FATAL_FAILURE(start(1000000, "", "", {}, "/"));
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    const std::string relative = dir.substr(1);
    const struct {
        std::string request, error;
    } rows[] = {
        {R"({"cmd":"screenshot","path":")" + relative + R"(/a.png"})", "screenshot: path"},
        {R"({"cmd":"screenshot","path":")" + dir + R"(/b.png"})", "screenshot: path"},
        {R"({"cmd":"ring_dump","path":")" + relative + R"(/c.txt"})", "ring_dump: path [first, last]"},
        {R"({"cmd":"ring_dump","path":")" + dir + R"(/d.txt"})", "ring_dump: path [first, last]"},
        {R"({"cmd":"save_state","path":")" + relative + R"(/e.state"})", "save_state: path"},
        {R"({"cmd":"save_state","path":")" + dir + R"(/f.state"})", "save_state: path"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(R"({"id":0,"ok":false,"err":")" + r.error + "\"}", c.ask(r.request)) << r.request;
    for (const char* name : {"a.png", "b.png", "c.txt", "d.txt", "e.state", "f.state"})
        EXPECT_FALSE(exists(dir + "/" + name)) << name;
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit"));
    EXPECT_EQ(0, wait_exit());
}

TEST_F(TcpRuntime, AFloodingClientThatNeverReadsIsClosedAndTheWindowRunsOn) {
    ASSERT_NO_FATAL_FAILURE(start(300));
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    std::string burst;
    for (int i = 0; i < 100; i++) burst += R"({"cmd":"read_ram","addr":0,"len":4096})" "\n";
    // Up to 5000 requests, 40 MB of replies, none of them read.
    for (int round = 0; round < 50; round++) {
        if (::send(c.fd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) break;
        usleep(10000);
    }
    EXPECT_EQ(0, wait_exit());
    EXPECT_NE(std::string::npos, err_text().find("[cyc tcp] client closed: more than 4194304 bytes of replies left unread"))
        << err_text();
}

// load_state reads regular files only: a FIFO or a folder is refused with
// its kind at once, and the game loop runs on.
TEST_F(TcpRuntime, LoadStateRefusesAFifoAndAFolderAndTheWindowRunsOn) {
    ASSERT_EQ(0, mkfifo((dir + "/pipe.state").c_str(), 0600));
    ASSERT_EQ(0, mkdir((dir + "/folder.state").c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(start(300));
    tcp_test::client c;
    ASSERT_TRUE(c.open(port));
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"the save state file is not a regular file"})",
              c.ask(R"({"cmd":"load_state","path":")" + dir + R"(/pipe.state"})"));
    EXPECT_EQ(R"({"id":0,"ok":false,"err":"the save state file is a folder"})",
              c.ask(R"({"cmd":"load_state","path":")" + dir + R"(/folder.state"})"));
    const long before = frame_of(c);
    frames_pass(c, 2);
    EXPECT_GE(frame_of(c), before + 2);
    EXPECT_EQ(R"({"id":0,"ok":true})", c.ask("quit"));
    EXPECT_EQ(0, wait_exit());
}

TEST_F(TcpRuntime, APortOutsideTheRangeIsNotOpened) {
    ASSERT_NO_FATAL_FAILURE(start(5, "70000"));
    EXPECT_EQ(0, wait_exit());
    EXPECT_NE(std::string::npos, err_text().find("[cyc tcp] cannot listen on port 70000\n")) << err_text();
    EXPECT_EQ(std::string::npos, read_file(dir + "/stdout.txt").find("listening")) << read_file(dir + "/stdout.txt");
}

TEST_F(TcpRuntime, ClientsInTurnAnHttpRequestAndTheBindAddress) {
    ASSERT_NO_FATAL_FAILURE(start(1000000));
    const std::string ok = R"({"id":0,"ok":true})";
    // Bound to 127.0.0.1 exactly: another loopback address is refused.
    tcp_test::client other;
    EXPECT_FALSE(other.open(port, "127.0.0.2"));
    EXPECT_EQ(ECONNREFUSED, errno);

    tcp_test::client first, second;
    ASSERT_TRUE(first.open(port));
    EXPECT_EQ(ok, first.ask(R"({"cmd":"window_size","w":300,"h":200})"));
    ASSERT_TRUE(second.open(port));
    ASSERT_TRUE(second.send_all("{\"cmd\":\"window_size\",\"w\":320,\"h\":240,\"id\":2}\n"));
    EXPECT_TRUE(second.lines(1, {}, 100).empty()) << "the second client waits";
    // A partial line left by the first never reaches the second.
    ASSERT_TRUE(first.send_all(R"({"cmd":"quit","id":1,)"));
    usleep(50000);
    first.shut();
    auto got = second.lines(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(R"({"id":2,"ok":true})", got[0]);
    second.shut();

    // A web page's POST to the port: its body is never run.
    tcp_test::client web;
    ASSERT_TRUE(web.open(port));
    ASSERT_TRUE(web.send_all("POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nquit\n"));
    EXPECT_TRUE(web.closed_by_server());
    EXPECT_TRUE(web.take_lines().empty());

    // Eight clients in turn; every other one leaves before its replies.
    for (int i = 0; i < 8; i++) {
        tcp_test::client c;
        ASSERT_TRUE(c.open(port));
        if (i % 2) {
            ASSERT_TRUE(c.send_all("help\nhelp\nstate\n"));
            continue;
        }
        EXPECT_TRUE(std::regex_match(c.ask("{\"cmd\":\"ping\",\"id\":" + std::to_string(i) + "}"),
                                     std::regex("\\{\"id\":" + std::to_string(i) + ",\"ok\":true,\"frame\":\\d+\\}")))
            << i;
    }
    tcp_test::client last;
    ASSERT_TRUE(last.open(port));
    EXPECT_EQ(ok, last.ask("quit"));
    EXPECT_TRUE(last.closed_by_server());
    EXPECT_EQ(0, wait_exit());
}

}  // namespace

}  // namespace tcp_runtime_test
