// Save states in headless runs of FerlRuntime: a run resumed with
// --load-state writes the hash lines of the full run from the saved frame on
// (with a pad script, and with a Zapper script), and a scripted run equals an
// in-process run fed the script's bytes frame by frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/outputs.h"
#include "host/scripts.h"
#include "machine/console.h"
#include "unit/state_rig.h"

// Runs the runtime as a child process on a synthetic cartridge and compares the per-frame hash
// lines it writes. The fixture gives each test its own temporary directory for the image, scripts,
// state, hash files and captured output, so the runs within one test share files by name. A test
// writes its scripts first, then calls run, then reads the results back through read_file.
extern char** environ;

namespace state_headless_test {

namespace {

// A file that can't be opened reads as an empty string; lines_of then gives no lines and the count
// checks fail.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class StateHeadless : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/ferl_stateXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const std::vector<uint8_t> image = state_rig::busy_image(4);
        ASSERT_FALSE(image.empty());
        write("busy.nes", std::string(image.begin(), image.end()));
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of the statement, so the bytes are flushed before
        // a child opens the file.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // Gives the child's exit code, or -1 when it can't be spawned or is ended by a signal. The
    // arguments come by value because argv points into these strings, which must stay unchanged
    // until the spawn.
    int run(std::vector<std::string> args) const {
        args.insert(args.begin(), path("busy.nes"));
        args.insert(args.begin(), FERL_RUNTIME_PATH);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Truncated on each run, so out.txt and err.txt hold the output of the latest child only.
        posix_spawn_file_actions_addopen(&actions, 1, path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        int code = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        return code;
    }
    std::string dir;
};

}  // namespace

TEST_F(StateHeadless, ResumedRunsContinueTheFullRun) {
    // Both scripts have entries on either side of the save at frame 9, so the resumed run must
    // pick up input already held as well as later changes.
    write("pad.txt", "3 A\n8 2:START+LEFT\n12 B\n15 -\n");
    write("zapper.txt", "2 10 10 0\n9 100 120 1\n13 40 200 0\n");
    const std::vector<std::string> extras[] = {
        {"--input", path("pad.txt")},
        {"--zapper-port", "2", "--zapper-input", path("zapper.txt")},
        {"--align", "2", "--input", path("pad.txt")},
        {"--region", "pal"},
    };
    for (const auto& extra : extras) {
        SCOPED_TRACE(extra[0] + " " + extra[1]);
        std::vector<std::string> full = {"--frames", "18", "--hash-out", path("full.txt"), "--save-state",
                                         "9:" + path("s.state")};
        full.insert(full.end(), extra.begin(), extra.end());
        ASSERT_EQ(run(full), 0) << read_file(path("err.txt"));
        std::vector<std::string> resumed = {"--frames", "18", "--hash-out", path("part.txt"), "--load-state",
                                            path("s.state")};
        resumed.insert(resumed.end(), extra.begin(), extra.end());
        ASSERT_EQ(run(resumed), 0) << read_file(path("err.txt"));
        EXPECT_NE(read_file(path("out.txt")).find("continuing at frame 10"), std::string::npos);
        const std::vector<std::string> a = lines_of(read_file(path("full.txt")));
        const std::vector<std::string> b = lines_of(read_file(path("part.txt")));
        ASSERT_EQ(a.size(), 18u);
        ASSERT_EQ(b.size(), 8u);
        for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], a[10 + i]);
    }
}

TEST_F(StateHeadless, ScriptedRunEqualsAnInProcessRun) {
    write("pad.txt", "2 A\n5 2:UP\n7 SELECT+B\n");
    ASSERT_EQ(run({"--frames", "10", "--hash-out", path("run.txt"), "--input", path("pad.txt")}), 0);

    // One row per frame, one column per port. An entry holds until the next one for its port: A
    // (0x80) lasts from frame 2 through 6, unaffected by UP (8) on port 2 at frame 5, then
    // SELECT+B gives 0x60.
    const uint8_t bytes[10][2] = {{0, 0},    {0, 0},    {0x80, 0}, {0x80, 0},    {0x80, 0},
                                  {0x80, 8}, {0x80, 8}, {0x60, 8}, {0x60, 8},    {0x60, 8}};
    const std::vector<uint8_t> image = state_rig::busy_image(4);
    ASSERT_TRUE(state_rig::boot(image));
    cyc_trace_enabled = 1;
    FILE* f = std::fopen(path("here.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (long frame = 0; frame < 10; ++frame) {
        cyc_set_controller(0, bytes[frame][0]);
        cyc_set_controller(1, bytes[frame][1]);
        cyc_run_frame();
        write_hash_line(f, frame);
    }
    // Closing flushes the buffered lines before the file is read back.
    std::fclose(f);
    cyc_trace_enabled = 0;
    EXPECT_EQ(read_file(path("here.txt")), read_file(path("run.txt")));
}

}  // namespace state_headless_test
