// This game's extras through the runtime built with them: the wide_scene
// program scrolled natively (its translated module) and on the interpreter
// alone with the wide view, the presentation pictures and the statistics
// report; the refused option values; the frame log beside the line-8 capture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/unit/child_process.h"

namespace game_extras_cli_test {

namespace {

#ifdef FERL_RUNTIME_EXTRAS_NATIVE_PATH
const char* const EXTRAS_RUNTIME = FERL_RUNTIME_EXTRAS_NATIVE_PATH;
#else
const char* const EXTRAS_RUNTIME = FERL_RUNTIME_EXTRAS_PATH;
#endif

using child_program::read_file;
using child_program::run_result;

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

class GameExtrasCli : public testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_wideXXXXXX";
        const char* made = mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        dir = made;
    }
    void TearDown() override {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    run_result run(const std::vector<std::string>& args, const char* executable = EXTRAS_RUNTIME) const {
        return child_program::run(executable, args, dir);
    }

    static std::string rom() { return std::string(FERL_TESTPROG_DIR) + "/wide_scene.nes"; }

    // One byte of the dumped CPU RAM, or -1.
    static int ram(const std::string& dump, unsigned address) {
        char key[32];
        std::snprintf(key, sizeof key, "ram %04X:", address & ~31u);
        size_t at = dump.find(key);
        if (at == std::string::npos) return -1;
        at += std::string(key).size() + 1 + 3 * (address & 31);
        return int(std::strtol(dump.substr(at, 2).c_str(), nullptr, 16));
    }
    // The value of a JSON member of the report, or -1.
    static long long member(const std::string& json, const std::string& key) {
        size_t at = json.find("\"" + key + "\": ");
        if (at == std::string::npos) return -1;
        return std::strtoll(json.c_str() + at + key.size() + 4, nullptr, 10);
    }
};

TEST_F(GameExtrasCli, WideSceneNativeAndInterpreted) {
    struct mode {
        const char* name;
        const char* extra;
        int mem_frame;
    } modes[] = {{"native", nullptr, 40}, {"interp", "--interp-only", 99}};
    std::string hashes[2];
    for (int m = 0; m < 2; ++m) {
        const mode& md = modes[m];
        SCOPED_TRACE(md.name);
        std::vector<std::string> args = {rom(), "--frames", "100", "--ferl-video", "wide",
                                         "--present-out", path(std::string(md.name) + ".png"),
                                         "--present-every", "1", "--wide-stats", path(std::string(md.name) + ".json"),
                                         "--hash-out", path(std::string(md.name) + ".hash"),
                                         "--mem-frame", std::to_string(md.mem_frame), "--mem-out", path("mem.txt")};
        if (md.extra) args.push_back(md.extra);
        if (m == 1) {
            args.push_back("--screenshot");
            args.push_back(path("shot.png"));
            args.push_back("--shot-every");
            args.push_back("1");
        }
        run_result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        if (m == 0) {
#ifdef FERL_RUNTIME_EXTRAS_NATIVE_PATH
            EXPECT_NE(r.out.find("native_cycles="), std::string::npos);
            EXPECT_EQ(r.out.find("native_cycles=0 "), std::string::npos) << r.out;  // code ran natively
#endif
        }
        hashes[m] = read_file(path(std::string(md.name) + ".hash"));
        EXPECT_FALSE(hashes[m].empty());

        const std::string json = read_file(path(std::string(md.name) + ".json"));
        const char* keys[] = {"view", "frames", "wide_frames", "fallback_frames", "spawn_attempts", "spawned",
                              "rendered_objects", "background_compared", "background_mismatch",
                              "signature_failures", "background_best_mismatch", "background_best_dx",
                              "background_best_dy", "isolate_failures"};
        size_t at = 0;
        for (const char* key : keys) {
            size_t found = json.find(std::string("\"") + key + "\":", at);
            ASSERT_NE(found, std::string::npos) << key << "\n" << json;
            at = found;
        }
        EXPECT_EQ(member(json, "view"), 2);
        EXPECT_EQ(member(json, "frames"), 100);
        EXPECT_GT(member(json, "wide_frames"), 80);
        EXPECT_GT(member(json, "background_compared"), 0);
        // Lines 8-175 of the wide picture at native_origin equal the
        // console's background layer in every composed frame.
        EXPECT_EQ(member(json, "background_mismatch"), 0);
        EXPECT_EQ(member(json, "background_best_mismatch"), 0);
        EXPECT_EQ(member(json, "signature_failures"), 0);
        EXPECT_EQ(member(json, "spawned"), 1);
        EXPECT_GT(member(json, "spawn_attempts"), 1);
        EXPECT_EQ(member(json, "isolate_failures"), 0);

        const std::string mem = read_file(path("mem.txt"));
        // The routine at $D9BB copied its two immediates (overridden from the
        // previous frame's native_origin) and the position it saw.
        const int position = ram(mem, 0x0302);
        const int origin = md.mem_frame == 40 ? position - 2 : 85;  // camera_x lags the position by two
        EXPECT_EQ(ram(mem, 0x0300), (0xF0 - origin) & 0xFF);
        EXPECT_EQ(ram(mem, 0x0301), (0xBA - origin) & 0xFF);
        // One object spawned into slot 0; of what the pair wrote, only the
        // listed ranges reached the running game.
        EXPECT_EQ(ram(mem, 0x057F), 0);
        EXPECT_EQ(ram(mem, 0x0580), 0xFF);
        EXPECT_EQ(ram(mem, 0x0071), 63);
        EXPECT_EQ(ram(mem, 0x0400), 0);
        EXPECT_EQ(ram(mem, 0x0401), 0);
        // A picture per frame.
        EXPECT_FALSE(read_file(path(std::string(md.name) + "_00099.png")).empty());
    }
    EXPECT_EQ(hashes[0], hashes[1]);

    // Lines 8-175 of the last wide picture at native_origin 85 are the
    // console's picture (sprites are off: its background).
    const picture wide = read_png(path("interp_00099.png"));
    const picture shot = read_png(path("shot_00099.png"));
    ASSERT_EQ(wide.width, 426);
    ASSERT_EQ(shot.width, 256);
    int differ = 0;
    for (int y = 8; y <= 175; ++y)
        for (int x = 0; x < 256; ++x) differ += wide.px[size_t(y) * 426 + 85 + x] != shot.px[size_t(y) * 256 + x];
    EXPECT_EQ(differ, 0);
}

TEST_F(GameExtrasCli, RefusedValues) {
    // A path the system can write, longer than the report's 1024 characters.
    std::string long_path = dir + "/";
    while (long_path.size() + 6 < 1024) long_path += "./";
    long_path += "s.json";
    struct row {
        std::vector<std::string> option;
        std::string message;
    } rows[] = {
        {{"--ferl-video", "bogus"}, "--ferl-video: invalid value bogus\n"},
        {{"--wide-stats", ""}, "--wide-stats: invalid value \n"},
        {{"--wide-stats", long_path}, "--wide-stats: invalid value " + long_path + "\n"},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = {rom(), "--frames", "1"};
        args.insert(args.end(), r.option.begin(), r.option.end());
        run_result res = run(args);
        EXPECT_EQ(res.code, 2) << r.message;
        EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
    }
    // An unwritable report is named with its reason, and the run ends with 2.
    run_result res = run({rom(), "--frames", "1", "--wide-stats", path("missing/s.json")});
    EXPECT_EQ(res.code, 2);
    EXPECT_NE(res.err.find("cannot write " + path("missing/s.json") + ": No such file or directory\n"),
              std::string::npos)
        << res.err;
}

TEST_F(GameExtrasCli, FrameLogAtLine240KeepsTheLineEightCapture) {
    run_result r = run({rom(), "--frames", "20", "--ferl-video", "wide", "--present-out", path("p.png"),
                        "--present-every", "1", "--wide-stats", path("s.json"), "--frame-log", path("log.bin"),
                        "--frame-log-at", "mesen"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string json = read_file(path("s.json"));
    EXPECT_GT(member(json, "wide_frames"), 5) << json;
    EXPECT_EQ(member(json, "background_mismatch"), 0);
    EXPECT_GT(read_file(path("log.bin")).size(), 0u);
}

}  // namespace

}  // namespace game_extras_cli_test
