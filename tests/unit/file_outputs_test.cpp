// Every plain output of a headless run crossed with the targets it must
// refuse: a missing folder, a folder, a named pipe, a device, a full disk, a
// file this user may not write, and the image or another input of the run.
// Each is refused with its own reason and exit code 2, nothing waits on a
// pipe, and what was there before is left as it was. The runtime runs as a
// real program; permissions are checked as an unprivileged user.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_out.h"
#include "tests/unit/battery_image.h"
#include "tests/unit/child_process.h"

namespace file_outputs_test {

namespace {

using child_program::read_file;

using child_program::limited_run;
using child_program::NOBODY;

// Runs the program in `dir` (see run_limited).
limited_run run_program(const std::string& program, std::vector<std::string> args, const std::string& dir,
                        const child_program::limits& lim = {}) {
    args.insert(args.begin(), program);
    return child_program::run_limited(args, dir, lim);
}

// What a file was: its kind, mode and contents.
struct snapshot {
    bool exists = false;
    mode_t mode = 0;
    std::string bytes;
    bool operator==(const snapshot&) const = default;
};
snapshot take(const std::string& path) {
    snapshot s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.mode = st.st_mode;
    if (S_ISREG(st.st_mode)) s.bytes = read_file(path);
    return s;
}

class FileOutputs : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_outXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // An unprivileged run works in here too.
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        const std::string image = read_file(std::string(FERL_TESTPROG_DIR) + "/pad_colour.nes");
        ASSERT_FALSE(image.empty());
        write("game.nes", image, 0644);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes, mode_t mode) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        chmod(path(name).c_str(), mode);
    }
    // Whether an unprivileged run can be had here (root can drop to nobody;
    // any other user is unprivileged already).
    static bool can_run_unprivileged() {
        if (getuid() != 0) return true;
        return run_in_child([] {
                   return setgroups(0, nullptr) == 0 && setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
                                  setresuid(NOBODY, NOBODY, NOBODY) == 0
                              ? 0
                              : 1;
               }) == 0;
    }

    std::string dir;
};

// One output option: the words that write the file at TARGET, and the
// program that has it.
struct writer {
    const char* name;
    std::vector<std::string> words;  // "@" stands for the target path
    const char* program = FERL_RUNTIME_PATH;
};

std::vector<writer> writers() {
    return {
        {"--hash-out", {"--hash-out", "@"}},
        {"--trace-out", {"--trace-frame", "1", "--trace-out", "@"}},
        {"--screenshot", {"--screenshot", "@"}},
        {"--state-out", {"--state-frame", "1", "--state-out", "@"}},
        {"--wav-out", {"--wav-out", "@"}},
        {"--mem-out", {"--mem-frame", "1", "--mem-out", "@"}},
        {"--ring-out", {"--ring-out", "@"}},
        {"--frame-log", {"--frame-log", "@"}},
        {"--present-out", {"--present-out", "@"}},
        {"--ram-view-list", {"--ram-view-list", "@"}},
        {"--wide-stats", {"--wide-stats", "@"}, FERL_RUNTIME_EXTRAS_PATH},
    };
}

std::vector<std::string> with_target(const writer& w, const std::string& target) {
    std::vector<std::string> out;
    for (const std::string& word : w.words) out.push_back(word == "@" ? target : word);
    return out;
}

std::string image_for(const writer& w) {
    return w.program == std::string(FERL_RUNTIME_EXTRAS_PATH) ? std::string(FERL_TESTPROG_DIR) + "/wide_scene.nes"
                                                              : "game.nes";
}

}  // namespace

// The table: every writer against every target that is not a writable
// regular file. The message names the file and the reason; the run ends with
// 2 and never waits; a target that was there stays what it was.
TEST_F(FileOutputs, EveryWriterRefusesEveryTargetItMustNotWrite) {
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0666), 0);
    struct target {
        const char* label;
        std::string path;
        std::string reason;  // after "cannot write PATH: "
    };
    const target targets[] = {
        {"missing folder", path("missing/out"), "No such file or directory"},
        {"folder", path("folder"), "Is a directory"},
        {"named pipe", path("pipe"), plat_out_reason(PLAT_OUT_PIPE)},
        {"device", "/dev/full", plat_out_reason(PLAT_OUT_DEVICE)},
    };
    for (const writer& w : writers()) {
        for (const target& t : targets) {
            SCOPED_TRACE(std::string(w.name) + " into " + t.label);
            const snapshot before = take(t.path);
            std::vector<std::string> args = {image_for(w), "--frames", "3"};
            for (const std::string& a : with_target(w, t.path)) args.push_back(a);
            const limited_run r = run_program(w.program, args, dir);
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find("cannot write " + t.path + ": " + t.reason + "\n"), std::string::npos) << r.err;
            EXPECT_TRUE(take(t.path) == before);
        }
    }
}

// A disk that fills while the run writes: the write fails with its reason
// and the run ends with 2, never 0; the file that was there stays whole and
// no part of the new one is left beside it.
TEST_F(FileOutputs, AWriteCutShortByAFullDiskEndsTheRunWithTwo) {
    for (const writer& w : writers()) {
        SCOPED_TRACE(w.name);
        write("out", "previous contents\n", 0644);
        std::vector<std::string> args = {image_for(w), "--frames", "3"};
        for (const std::string& a : with_target(w, path("out"))) args.push_back(a);
        child_program::limits setup;
        setup.file_size = 16;  // every writer writes more than this
        const limited_run r = run_program(w.program, args, dir, setup);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("cannot write " + path("out") + ": " + std::strerror(EFBIG) + "\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(path("out")), "previous contents\n");
        EXPECT_EQ(child_program::temporary_files(dir), "");
    }
}

// A state save that fails during the run (on a disk that fills: a state is
// larger than the limit, the run's other files smaller) ends the run after
// its frame; the other outputs and the battery save are still written whole,
// the state saves after it are named as missed, and the run ends with 2: also
// when that state save is the only failure of the run.
TEST_F(FileOutputs, AStateSaveThatFailsEndsTheRunAndLosesNoOther) {
    write("battery.nes", battery_image(), 0644);
    child_program::limits full_disk;
    full_disk.file_size = 100000;
    struct row {
        const char* label;
        bool later;  // a second state save, at a frame the run no longer reaches
    };
    for (const row& variant : {row{"with a later state save", true}, row{"alone", false}}) {
        SCOPED_TRACE(variant.label);
        for (const char* name : {"hash.txt", "sound.wav", "battery.sav"}) std::remove(path(name).c_str());
        std::vector<std::string> args = {"battery.nes", "--frames", "10", "--hash-out", "hash.txt", "--wav-out",
                                         "sound.wav", "--save-file", "battery.sav", "--save-state", "3:big.state"};
        if (variant.later) args.insert(args.end(), {"--save-state", "8:late.state"});
        const limited_run r = run_program(FERL_RUNTIME_PATH, args, dir, full_disk);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("--save-state big.state: "), std::string::npos) << r.err;
        const bool named = r.err.find("--save-state late.state: the run ended before frame 8\n") != std::string::npos;
        EXPECT_EQ(named, variant.later) << r.err;
        // Frames 0 to 3 ran: a whole line each.
        const std::string hash = read_file(path("hash.txt"));
        EXPECT_EQ(std::count(hash.begin(), hash.end(), '\n'), 4) << hash;
        EXPECT_NE(hash.find("\n3 trace="), std::string::npos) << hash;
        const std::string wav = read_file(path("sound.wav"));
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
        EXPECT_EQ(uint32_t(uint8_t(wav[4]) | uint8_t(wav[5]) << 8 | uint8_t(wav[6]) << 16 |
                           uint32_t(uint8_t(wav[7])) << 24),
                  wav.size() - 8);
        EXPECT_EQ(read_file(path("battery.sav")).size(), 8192u);
        EXPECT_FALSE(take(path("big.state")).exists);
        EXPECT_FALSE(take(path("late.state")).exists);
        EXPECT_EQ(child_program::temporary_files(dir), "");
    }
}

// A file marked read-only, or one this user may not write, is refused as
// such, for root too, and keeps its bytes and its mode.
TEST_F(FileOutputs, AReadOnlyTargetKeepsItsBytesAndMode) {
    struct owner {
        const char* label;
        bool unprivileged;
        mode_t mode;
    };
    std::vector<owner> owners = {{"this user, marked read-only", false, 0444}};
    if (getuid() == 0 && can_run_unprivileged()) owners.push_back({"an unprivileged user, root's file", true, 0644});
    for (const owner& o : owners) {
        for (const writer& w : writers()) {
            SCOPED_TRACE(std::string(w.name) + " as " + o.label);
            write("locked", "previous contents\n", o.mode);
            const snapshot before = take(path("locked"));
            std::vector<std::string> args = {image_for(w), "--frames", "3"};
            for (const std::string& a : with_target(w, path("locked"))) args.push_back(a);
            child_program::limits setup;
            setup.unprivileged = o.unprivileged;
            const limited_run r = run_program(w.program, args, dir, setup);
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find("cannot write " + path("locked") + ": is read-only\n"), std::string::npos) << r.err;
            EXPECT_TRUE(take(path("locked")) == before);
        }
    }
}

// The two logs merged across runs and replaced whole (the miss log and the
// capture log) fail as every output does: "cannot write FILE: reason", exit
// 2, whatever was there left as it was and no temporary file beside it.
TEST_F(FileOutputs, TheMergedLogsNameTheReasonTheyCannotBeWritten) {
    if (!can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user can be had here (setresuid refused)";
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0666), 0);
    write("locked", "previous contents\n", 0444);
    const writer logs[] = {
        {"--miss-log", {"--interp-only", "--miss-log", "@"}},
        {"--capture-log", {"--capture-log", "@"}},
    };
    struct target {
        const char* label;
        std::string path;
        std::string reason;  // after "cannot write PATH: "
        child_program::limits lim = {};
    };
    child_program::limits full_disk, unprivileged;
    full_disk.file_size = 16;  // both logs write more than this
    unprivileged.unprivileged = true;
    const target targets[] = {
        {"missing folder", path("missing/out"), "No such file or directory"},
        {"folder", path("folder"), "is a folder"},
        {"named pipe", path("pipe"), "is not a regular file"},
        {"device", "/dev/full", "is not a regular file"},
        {"full disk", path("out"), std::strerror(EFBIG), full_disk},
        {"read-only file", path("locked"), "is read-only", unprivileged},
    };
    for (const writer& w : logs) {
        for (const target& t : targets) {
            SCOPED_TRACE(std::string(w.name) + " into " + t.label);
            const snapshot before = take(t.path);
            std::vector<std::string> args = {"game.nes", "--frames", "3"};
            for (const std::string& a : with_target(w, t.path)) args.push_back(a);
            const limited_run r = run_program(w.program, args, dir, t.lim);
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find("cannot write " + t.path + ": " + t.reason + "\n"), std::string::npos) << r.err;
            EXPECT_TRUE(take(t.path) == before);
            EXPECT_EQ(child_program::temporary_files(dir), "");
        }
    }
}

// No output may name the image or another file the run reads, however it is
// spelled (here through a hard link): refused before anything runs. A
// numbered picture's name that is an input (a link to it named like the
// picture of frame 2) is refused at start too, before the pictures of the
// frames before it.
TEST_F(FileOutputs, AnOutputNamingAnInputOfTheRunIsRefusedAtStart) {
    ASSERT_EQ(link(path("game.nes").c_str(), path("image_link").c_str()), 0);
    write("pads.txt", "0 A\n", 0644);
    write("bios.rom", std::string(8192, '\0'), 0644);
    write("game.sav", std::string(8192, '\0'), 0644);
    write("old.state", "not a state", 0644);
    write("patch.ips", "PATCHEOF", 0644);
    write("zapper.txt", "0 1 1 0\n", 0644);
    struct input {
        std::vector<std::string> words;  // the option that reads the file, or none for the image
        std::string file;
        std::string named;  // how the message names the input
    };
    const input inputs[] = {
        {{}, "image_link", "the image game.nes"},
        {{"--input", "pads.txt"}, "pads.txt", "--input pads.txt"},
        {{"--load-state", "old.state"}, "old.state", "--load-state old.state"},
        {{"--fds-bios", "bios.rom"}, "bios.rom", "--fds-bios bios.rom"},
        {{"--save-file", "game.sav"}, "game.sav", "--save-file game.sav"},
        {{"--fds-import-ips", "patch.ips"}, "patch.ips", "--fds-import-ips patch.ips"},
        {{"--zapper-port", "1", "--zapper-input", "zapper.txt"}, "zapper.txt", "--zapper-input zapper.txt"},
    };
    // Every writer over the image; every input under one writer; the numbered
    // pictures over the image and the --input script.
    struct pairing {
        writer w;
        const input* in;
        std::string given = "";  // the numbered writer's path
        std::string link = "";   // its picture of frame 2, a link to the input
    };
    std::vector<pairing> pairs;
    for (const writer& w : writers())
        if (w.program == std::string(FERL_RUNTIME_PATH)) pairs.push_back({w, &inputs[0]});  // the extras' report: the game's own
    for (const input& in : inputs) pairs.push_back({writers()[0], &in});
    pairs.push_back({{"--screenshot", {"--screenshot", "@", "--shot-every", "1"}}, &inputs[0], "./shot.png",
                     "./shot_00002.png"});
    pairs.push_back({{"--present-out", {"--present-out", "@", "--present-every", "1"}}, &inputs[1], "p.txt",
                     "p_00002.txt"});
    for (const pairing& p : pairs) {
        SCOPED_TRACE(std::string(p.w.name) + " over " + p.in->named);
        const snapshot before = take(path(p.in->file)), image = take(path("game.nes"));
        std::vector<std::string> args = {"game.nes", "--frames", "3"};
        args.insert(args.end(), p.in->words.begin(), p.in->words.end());
        const bool numbered = !p.given.empty();
        if (numbered) {
            ASSERT_EQ(link(path(p.in->file).c_str(), path(p.link).c_str()), 0);
        }
        const std::string spelled = numbered ? p.given : "./" + p.in->file;
        for (const std::string& a : with_target(p.w, spelled)) args.push_back(a);
        const limited_run r = run_program(FERL_RUNTIME_PATH, args, dir);
        EXPECT_EQ(r.code, 2) << r.err;
        const std::string output = numbered ? p.link + ", a numbered picture of " + p.w.name + " " + p.given + ","
                                            : std::string(p.w.name) + " " + spelled;
        EXPECT_NE(r.err.find(output + " is the same file as " + p.in->named +
                             ": an output may not overwrite an input of the run\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(take(path(p.in->file)) == before);
        EXPECT_TRUE(take(path("game.nes")) == image);
        if (numbered) {
            // Nothing ran: no picture of frame 0 or 1, nor the last one.
            for (const char* frame : {"_00000", "_00001", ""}) {
                std::string picture = p.link;
                picture.replace(picture.rfind("_00002"), 6, frame);
                EXPECT_FALSE(take(path(picture)).exists) << picture;
            }
            unlink(path(p.link).c_str());
        }
    }
    // Inputs and outputs that are different files run as before.
    const limited_run r =
        run_program(FERL_RUNTIME_PATH, {"game.nes", "--frames", "3", "--input", "pads.txt", "--hash-out", "h.txt"}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(take(path("h.txt")).bytes.empty());
}

// A file asked for after a frame the run never reaches is a failure with the
// wording of the state saves, and no empty file is left.
TEST_F(FileOutputs, AFrameOutputPastTheEndOfTheRunEndsWithTwo) {
    struct row {
        std::vector<std::string> words;
        const char* option;
    };
    const row rows[] = {
        {{"--mem-frame", "99", "--mem-out", "late.txt"}, "--mem-out"},
        {{"--state-frame", "99", "--state-out", "late.txt"}, "--state-out"},
        {{"--trace-frame", "99", "--trace-out", "late.txt"}, "--trace-out"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.option);
        std::vector<std::string> args = {"game.nes", "--frames", "5"};
        args.insert(args.end(), r.words.begin(), r.words.end());
        const limited_run got = run_program(FERL_RUNTIME_PATH, args, dir);
        EXPECT_EQ(got.code, 2) << got.err;
        EXPECT_NE(got.err.find(std::string(r.option) + " late.txt: the run ended before frame 99\n"),
                  std::string::npos)
            << got.err;
        EXPECT_FALSE(take(path("late.txt")).exists);
    }
    // Frame 4 is the last of five: written, exit 0.
    const limited_run got = run_program(FERL_RUNTIME_PATH, {"game.nes", "--frames", "5", "--mem-frame", "4", "--mem-out",
                                                        "last.txt"},
                                    dir);
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_FALSE(take(path("last.txt")).bytes.empty());
}

// The platform's output calls on their own: a write that fails keeps its
// first reason to the close, and a pipe with a reader is refused too.
TEST(FileOut, TheFirstFailureIsKeptUntilTheClose) {
    const int code = run_in_child([] {
        signal(SIGXFSZ, SIG_IGN);
        char tmpl[] = "/tmp/ferl_outfileXXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        const std::string file = std::string(tmpl) + "/f";
        rlimit limit{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        int error = -100;
        FILE* f = plat_out_open(file.c_str(), true, &error);
        if (!f) return 3;
        for (int i = 0; i < 20000; i++) std::fputs("0123456789", f);
        if (plat_out_close(f) != EFBIG) return 4;
        // Under the limit everything holds, and a second open empties the file.
        f = plat_out_open(file.c_str(), false, &error);
        if (!f || std::fputs("short", f) < 0 || plat_out_close(f) != 0) return 5;
        if (child_program::read_file(file) != "short") return 6;
        const std::string pipe_path = std::string(tmpl) + "/p";
        if (mkfifo(pipe_path.c_str(), 0600) != 0) return 7;
        const int reader = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader < 0) return 8;
        error = 0;
        if (plat_out_open(pipe_path.c_str(), true, &error) != nullptr || error != PLAT_OUT_PIPE) return 9;
        close(reader);
        // A reader that went away: the write fails with its reason, the process lives on.
        plat_ignore_write_signals();
        int ends[2];
        if (pipe(ends) != 0) return 10;
        close(ends[0]);
        if (write(ends[1], "x", 1) != -1 || errno != EPIPE) return 11;
        std::string command = std::string("rm -rf '") + tmpl + "'";
        return std::system(command.c_str()) == 0 ? 0 : 12;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace file_outputs_test
