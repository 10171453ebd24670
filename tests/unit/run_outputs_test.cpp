// Every output of a run is checked and claimed before its first frame. The
// start-up's output check runs in this process over every output option
// against the targets it must refuse (a missing folder, a read-only file, a
// folder this user may not write) and every pair of outputs aimed at one file
// under every spelling; the runtime as a program shows that a refused output
// ends the run before the machine is powered on, with nothing written.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "extensions/session.h"
#include "host/options.h"
#include "platform/run_inputs.h"
#include "platform/run_outputs.h"
#include "platform/save_atomic.h"
#include "tests/unit/battery_image.h"
#include "tests/unit/child_process.h"
#include "tests/unit/fds_images.h"

namespace run_outputs_test {

namespace {

using child_program::NOBODY;
using child_program::read_file;

// A game extras record with one option that names a file the game writes.
const cyc_extras_option REPORT_OPTION[] = {{"--report", CYC_EXTRAS_FILE_OUT, "a report at exit"}};
cyc_extras report_record() {
    cyc_extras record{};
    record.options = REPORT_OPTION;
    record.option_count = 1;
    return record;
}
const cyc_extras REPORT_RECORD = report_record();

// One output option: how the messages name it and the words that aim it at
// TARGET ("@"; "0:@" for a state save). Every command line is headless.
struct writer {
    const char* name;
    std::vector<std::string> words;
};
const writer WRITERS[] = {
    {"--hash-out", {"--hash-out", "@"}},
    {"--trace-out", {"--trace-frame", "0", "--trace-out", "@"}},
    {"--screenshot", {"--screenshot", "@"}},
    {"--state-out", {"--state-frame", "0", "--state-out", "@"}},
    {"--wav-out", {"--wav-out", "@"}},
    {"--mem-out", {"--mem-frame", "0", "--mem-out", "@"}},
    {"--ring-out", {"--ring-out", "@"}},
    {"--frame-log", {"--frame-log", "@"}},
    {"--present-out", {"--present-out", "@"}},
    {"--ram-view-list", {"--ram-view-list", "@"}},
    {"--save-state", {"--save-state", "0:@"}},
    {"--miss-log", {"--miss-log", "@"}},
    {"--capture-log", {"--capture-log", "@"}},
    {"--save-file", {"--save-file", "@"}},
    {"--datach-save-file", {"--datach-save-file", "@"}},
    {"--fds-export-ips", {"--fds-export-ips", "@"}},
    {"--report", {"--report", "@"}},
};

std::vector<std::string> aimed(const writer& w, const std::string& target) {
    std::vector<std::string> out;
    for (const std::string& word : w.words) out.push_back(word == "@" ? target : word == "0:@" ? "0:" + target : word);
    return out;
}

// The start-up's verdict on a command line and what it printed.
struct verdict {
    bool passed = true;
    std::string said;
};

// The start-up of "FerlRuntime game.nes --frames 2 WORDS" in this process:
// the options parsed, the inputs they name registered, every output checked
// and claimed, all from a clean state.
verdict start_up(const std::vector<std::string>& given) {
    std::vector<std::string> words = {"FerlRuntime", "game.nes", "--frames", "2"};
    words.insert(words.end(), given.begin(), given.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    cyc_session_reset(&REPORT_RECORD);
    s_state_save_count = 0;
    run_inputs_clear();
    run_outputs_clear();
    verdict v;
    host_options o;
    host_options_init(&o);
    if (host_parse_options(int(argv.size()), argv.data(), &o, stderr) != 0) {
        v.said = "(the options were refused)";
        return v;
    }
    host_register_inputs(o, "game.nes");
    char* text = nullptr;
    size_t length = 0;
    FILE* err = open_memstream(&text, &length);
    if (!err) return v;
    v.passed = host_outputs_check(o, "game.nes", err);
    std::fclose(err);
    v.said.assign(text, length);
    std::free(text);
    s_state_save_count = 0;
    return v;
}

// The same in a child process that runs as an unprivileged user; the child's
// verdict comes back through a pipe.
verdict start_up_unprivileged(const std::vector<std::string>& given) {
    verdict v;
    int fds[2];
    if (pipe(fds) != 0) {
        v.said = "(no pipe)";
        return v;
    }
    const int code = run_in_child([&] {
        close(fds[0]);
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
                              setresuid(NOBODY, NOBODY, NOBODY) != 0))
            return 3;
        const verdict seen = start_up(given);
        if (write(fds[1], seen.said.data(), seen.said.size()) != ssize_t(seen.said.size())) return 4;
        return seen.passed ? 1 : 0;
    });
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) v.said.append(buffer, size_t(n));
    close(fds[0]);
    v.passed = code != 0;
    if (code != 0 && code != 1) v.said += "(the child failed: " + std::to_string(code) + ")";
    return v;
}

// Whether an unprivileged run can be had here (root can drop to nobody; any
// other user is unprivileged already).
bool can_run_unprivileged() {
    if (getuid() != 0) return true;
    return run_in_child([] {
               return setgroups(0, nullptr) == 0 && setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
                              setresuid(NOBODY, NOBODY, NOBODY) == 0
                          ? 0
                          : 1;
           }) == 0;
}

class RunOutputs : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_claimsXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char logs_tmpl[] = "/tmp/ferl_claims_logsXXXXXX";
        ASSERT_NE(mkdtemp(logs_tmpl), nullptr);
        logs = logs_tmpl;
        // An unprivileged check looks in here too.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        write("game.nes", battery_image(), 0644);
        ASSERT_EQ(mkdir("sub", 0755), 0);
    }
    void TearDown() override {
        cyc_session_reset(cyc_host_extras());
        run_inputs_clear();
        run_outputs_clear();
        if (chdir(old_cwd) != 0) ADD_FAILURE() << "cannot return to " << old_cwd;
        EXPECT_EQ(std::system(("rm -rf '" + dir + "' '" + logs + "'").c_str()), 0);
    }
    void write(const std::string& name, const std::string& bytes, mode_t mode) const {
        std::ofstream(name, std::ios::binary) << bytes;
        chmod(name.c_str(), mode);
    }
    // Every name in the folder and its folders, with each file's contents.
    std::set<std::string> contents() const {
        std::set<std::string> out;
        std::function<void(const std::string&)> walk = [&](const std::string& at) {
            DIR* d = opendir(at.c_str());
            if (!d) return;
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                const std::string full = at + "/" + name;
                struct stat st;
                if (lstat(full.c_str(), &st) != 0) continue;
                out.insert(full + (S_ISREG(st.st_mode) ? "=" + read_file(full) : ""));
                if (S_ISDIR(st.st_mode)) walk(full);
            }
            closedir(d);
        };
        walk(".");
        return out;
    }

    // The runtime (or `program`) run in the folder with `args` and the extra
    // environment words, its output kept beside the folder; the exit code,
    // or -1 when it did not end in time.
    int run_program(const std::string& program, std::vector<std::string> args,
                    const std::vector<std::string>& env_words = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("CARVALLEX_", 0) == 0 || v.rfind("SDL_", 0) == 0) continue;
            env.push_back(v);
        }
        env.insert(env.end(), env_words.begin(), env_words.end());
        args.insert(args.begin(), program);
        pid_t pid = -1;
        if (child_program::spawn(pid, args, logs + "/stdout.txt", logs + "/stderr.txt", dir, &env) != 0) return -1;
        for (int i = 0; i < 3000; i++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    std::string out_text() const { return read_file(logs + "/stdout.txt"); }
    std::string err_text() const { return read_file(logs + "/stderr.txt"); }

    std::string dir, logs;
    char old_cwd[4096];
};

}  // namespace

// One target an output must be refused at: its path, the reason its line
// gives, and whether the check runs as an unprivileged user.
struct target {
    const char* label;
    std::string path;
    std::string reason;
    bool unprivileged = false;
};

// The table: every output option against a folder that is not there, a file
// marked read-only and a folder this user may not write. Each is refused at
// start with the line its writer would print, and nothing is made or changed;
// on a file it may write the same option passes.
class RunOutputsTable : public RunOutputs {
protected:
    void expect_refused(const target& t) {
        for (const writer& w : WRITERS) {
            SCOPED_TRACE(std::string(w.name) + " into " + t.label);
            const std::set<std::string> before = contents();
            const verdict v = t.unprivileged ? start_up_unprivileged(aimed(w, t.path)) : start_up(aimed(w, t.path));
            EXPECT_FALSE(v.passed);
            EXPECT_EQ(v.said, "cannot write " + t.path + ": " + t.reason + "\n");
            EXPECT_TRUE(contents() == before) << "the check wrote something";
            const verdict fine = t.unprivileged ? start_up_unprivileged(aimed(w, "fine.out"))
                                                : start_up(aimed(w, "fine.out"));
            EXPECT_TRUE(fine.passed) << fine.said;
        }
    }
};

TEST_F(RunOutputsTable, EveryOutputIsRefusedAtStartInAMissingFolder) {
    expect_refused({"a missing folder", "missing/out.x", "No such file or directory"});
}

TEST_F(RunOutputsTable, EveryOutputIsRefusedAtStartOnAReadOnlyFile) {
    write("locked.out", "previous contents\n", 0444);
    expect_refused({"a read-only file", "locked.out", "is read-only"});
}

TEST_F(RunOutputsTable, EveryOutputIsRefusedAtStartInAFolderThisUserMayNotWrite) {
    if (!can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user can be had here (setresuid refused)";
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // "fine.out" is written in here
    ASSERT_EQ(mkdir("shut", 0555), 0);
    expect_refused({"a folder this user may not write", "shut/out.x", "Permission denied", true});
}

// Two outputs of one run aimed at one file, under every spelling of it, are
// refused at start with both names; two outputs on different files pass. A
// second writer the start-up does not check (a window's quick-state slot, its
// settings file, a picture taken during the run) meets the claim when it
// writes, on a file still to be made as on one that is there: refused by the
// file layer, naming the first, nothing written.
TEST_F(RunOutputs, TwoOutputsOfOneRunNeverWriteOneFile) {
    struct pair {
        writer first, second;
        // The second writes during the run, through the file layer as a
        // writer of this role, once the start-up has passed.
        bool late = false;
        file_role role = FILE_ROLE_NONE;
    };
    const pair pairs[] = {
        {{"--hash-out", {"--hash-out", "@"}}, {"a quick-state slot", {}}, true, FILE_ROLE_STATE},
        {{"--save-state", {"--save-state", "0:@"}}, {"a picture", {}}, true, FILE_ROLE_NONE},
        {{"--save-file", {"--save-file", "@"}}, {"the window's settings", {}}, true, FILE_ROLE_SETTINGS},
        {{"--hash-out", {"--hash-out", "@"}}, {"--trace-out", {"--trace-frame", "1", "--trace-out", "@"}}},
        {{"--save-state", {"--save-state", "0:@"}}, {"--miss-log", {"--miss-log", "@"}}},
        {{"--hash-out", {"--hash-out", "@"}}, {"--capture-log", {"--capture-log", "@"}}},
        {{"--save-file", {"--save-file", "@"}}, {"--hash-out", {"--hash-out", "@"}}},
        {{"--screenshot", {"--screenshot", "@"}}, {"--wav-out", {"--wav-out", "@"}}},
        {{"--ring-out", {"--ring-out", "@"}}, {"--ram-view-list", {"--ram-view-list", "@"}}},
        {{"--fds-export-ips", {"--fds-export-ips", "@"}}, {"--present-out", {"--present-out", "@"}}},
        {{"--frame-log", {"--frame-log", "@"}}, {"--report", {"--report", "@"}}},
        {{"--datach-save-file", {"--datach-save-file", "@"}}, {"--save-state", {"--save-state", "0:@"}}},
    };
    // The first output's file and the second's names for it: a file still to
    // be made (its name, "./", "sub/../", a link to it, the absolute path),
    // and a file that is there already (a symbolic and a hard link to it).
    ASSERT_EQ(symlink("t.out", "link.out"), 0);
    write("old.out", "an earlier run's file\n", 0644);
    ASSERT_EQ(symlink("old.out", "old_link.out"), 0);
    ASSERT_EQ(link("old.out", "old_hard.out"), 0);
    const struct {
        std::string file;
        std::vector<std::string> names;
    } files[] = {
        {"t.out", {"t.out", "./t.out", "sub/../t.out", "link.out", dir + "/t.out"}},
        {"old.out", {"old_link.out", "old_hard.out"}},
    };
    for (const pair& p : pairs) {
        for (const auto& f : files) {
            for (const std::string& spelled : f.names) {
                // A late writer's refusal names the file as it was given.
                const std::string a = std::string(p.first.name) + " " + f.file,
                                  b = p.late ? spelled : std::string(p.second.name) + " " + spelled;
                SCOPED_TRACE(a + " and " + p.second.name + " " + spelled);
                std::vector<std::string> words = aimed(p.first, f.file);
                for (const std::string& word : aimed(p.second, spelled)) words.push_back(word);
                const std::set<std::string> before = contents();
                verdict v = start_up(words);
                if (p.late) {
                    EXPECT_TRUE(v.passed) << v.said;
                    char why[2600] = "";
                    v.passed = save_atomic(spelled.c_str(), "late\n", 5, why, sizeof why, p.role);
                    v.said = std::string(why) + "\n";
                }
                EXPECT_FALSE(v.passed);
                // Either may be claimed first; a file that is there already
                // may be read by one of them (a save, a merged log), which
                // then names it as its input.
                bool named = false;
                for (const char* ending :
                     {": two outputs of the run may not write one file\n",
                      ": an output may not overwrite an input of the run\n"})
                    named = named || v.said == a + " is the same file as " + b + ending ||
                            v.said == b + " is the same file as " + a + ending;
                EXPECT_TRUE(named) << v.said;
                EXPECT_TRUE(contents() == before) << "the check wrote something";
            }
        }
        // On two files of their own both pass.
        std::vector<std::string> words = aimed(p.first, "t.out");
        for (const std::string& word : aimed(p.second, "other.out")) words.push_back(word);
        const verdict v = start_up(words);
        EXPECT_TRUE(v.passed) << p.first.name << " and " << p.second.name << ": " << v.said;
        if (p.late) {
            char why[2600] = "";
            EXPECT_TRUE(save_atomic("other.out", "late\n", 5, why, sizeof why, p.role)) << p.second.name << ": " << why;
            EXPECT_EQ(read_file("other.out"), "late\n");
            std::remove("other.out");
        }
    }
    // One option naming its own file twice (two state saves) is one writer.
    EXPECT_TRUE(start_up({"--save-state", "1:s.out", "--save-state", "5:./s.out"}).passed);
}

// A claimed file is the file its writer goes on writing: replaced by a new
// file (its old identity now another file's), it is still the writer's under
// every name of the new file, and the old file is no longer claimed.
TEST_F(RunOutputs, AClaimFollowsItsFileWhenTheFileIsReplaced) {
    write("a.out", "first\n", 0644);
    run_outputs_clear();
    char why[1200] = "";
    ASSERT_TRUE(run_output_claim("a.out", "--hash-out", FILE_ROLE_NONE, why, sizeof why)) << why;
    // The writer's replacement: the old file keeps its identity under
    // another name, a new file takes the claimed name.
    ASSERT_EQ(std::rename("a.out", "old.out"), 0);
    write("a.out", "second\n", 0644);
    ASSERT_EQ(link("a.out", "hard.out"), 0);
    EXPECT_TRUE(run_output_claimable("old.out", "--ring-out", FILE_ROLE_NONE, why, sizeof why)) << why;
    EXPECT_TRUE(run_output_claim("old.out", "--ring-out", FILE_ROLE_NONE, why, sizeof why)) << why;
    for (const char* name : {"./a.out", "hard.out"}) {
        EXPECT_FALSE(run_output_claimable(name, "--wav-out", FILE_ROLE_NONE, why, sizeof why)) << name;
        EXPECT_EQ(std::string(why), "--wav-out " + std::string(name) +
                                        " is the same file as --hash-out a.out: two outputs of the run may not "
                                        "write one file");
    }
    // Its own writer takes it again.
    EXPECT_TRUE(run_output_claim("hard.out", "--hash-out", FILE_ROLE_NONE, why, sizeof why)) << why;
}

// The runtime itself: a refused output ends the run with 2 before the machine
// is powered on (no "ppu:" line, no summary) and nothing is written; this
// holds for the outputs the start-up finds outside the options too (the ring
// dump of the environment, a game option's report) and for a window run.
TEST_F(RunOutputs, ARefusedOutputEndsTheRunBeforeItsFirstFrame) {
    write("wide.nes", read_file(std::string(FERL_TESTPROG_DIR) + "/wide_scene.nes"), 0644);
    struct row {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> env = {};
        const char* program = FERL_RUNTIME_PATH;
    };
    std::vector<row> rows;
    for (const writer& w : WRITERS) {
        if (w.name == std::string("--report")) continue;
        std::vector<std::string> args = {"game.nes", "--frames", "2"};
        for (const std::string& word : aimed(w, "missing/out.x")) args.push_back(word);
        rows.push_back({w.name, args});
    }
    rows.push_back({"--wide-stats", {"wide.nes", "--frames", "2", "--wide-stats", "missing/out.x"}, {},
                    FERL_RUNTIME_EXTRAS_PATH});
    rows.push_back({"CARVALLEX_CYC_RING_DUMP", {"game.nes", "--frames", "2"}, {"CARVALLEX_CYC_RING_DUMP=missing/out.x"}});
    const std::vector<std::string> window = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                             "CARVALLEX_NO_LAUNCHER=1"};
    // A window runs from a copy of the program (its files are beside it).
    ASSERT_EQ(mkdir((logs + "/prog").c_str(), 0755), 0);
    const std::string copy = child_program::program_copy(FERL_RUNTIME_PATH, logs + "/prog");
    ASSERT_NE(copy, "");
    rows.push_back({"the window's --present-out",
                    {"game.nes", "--hidden", "--exit-after", "2", "--config", logs + "/config.ini", "--present-out",
                     "missing/out.x"},
                    window, copy.c_str()});
    rows.push_back({"the window's ring dump",
                    {"game.nes", "--hidden", "--exit-after", "2", "--config", logs + "/config.ini"},
                    {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "CARVALLEX_NO_LAUNCHER=1",
                     "CARVALLEX_CYC_RING_DUMP=missing/out.x"},
                    copy.c_str()});
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::set<std::string> before = contents();
        EXPECT_EQ(run_program(r.program, r.args, r.env), 2) << err_text();
        EXPECT_NE(err_text().find("cannot write missing/out.x: No such file or directory\n"), std::string::npos)
            << err_text();
        EXPECT_EQ(out_text().find("ppu: implementation="), std::string::npos) << out_text();
        EXPECT_EQ(out_text().find("mode="), std::string::npos) << out_text();
        EXPECT_TRUE(contents() == before) << "the run wrote something";
    }
}

// A window's own battery save (saves/ beside the program, here a copy of it)
// in a folder this user may not write: the run says so at start and plays
// on, and the save is tried again when the window closes.
TEST_F(RunOutputs, AWindowWhoseOwnSaveCannotBeWrittenSaysSoAndPlaysOn) {
    if (!can_run_unprivileged()) GTEST_SKIP() << "no unprivileged user can be had here (setresuid refused)";
    const std::string program = logs + "/prog/FerlRuntime", saves = logs + "/prog/saves";
    ASSERT_EQ(mkdir((logs + "/prog").c_str(), 0755), 0);
    {
        std::ofstream(program, std::ios::binary) << read_file(FERL_RUNTIME_PATH);
    }
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(saves.c_str(), 0555), 0);
    ASSERT_EQ(chmod(logs.c_str(), 0777), 0);  // the settings file goes there
    // A disk image and its BIOS (a stand-in, with its side file).
    const std::string bios = read_file(std::string(FERL_TESTPROG_DIR) + "/fds_bios.nes");
    write("bios.rom", bios, 0644);
    write("bios.toml", fdsimg::bios_toml(bios), 0644);
    const std::vector<uint8_t> disk = fdsimg::image({fdsimg::side({}, 0, fdsimg::HEADER)}, fdsimg::HEADER);
    write("disk.fds", std::string(disk.begin(), disk.end()), 0644);
    child_program::limits lim;
    lim.unprivileged = true;
    lim.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "CARVALLEX_NO_LAUNCHER=1"};
    const std::string later = " (the game runs on; the save is tried again at exit)\n";
    // The cartridge's save is written at exit and fails again there.
    child_program::limited_run r = child_program::run_limited(
        {program, "game.nes", "--hidden", "--exit-after", "5", "--config", logs + "/config.ini"}, dir, lim);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.code, 2) << r.err;
    const std::string save = saves + "/game.sav";
    const size_t said = r.err.find("cannot write " + save + ": Permission denied" + later);
    const size_t at_exit = r.err.find("cannot write save " + save + "; previous file retained: Permission denied\n");
    EXPECT_NE(said, std::string::npos) << r.err;
    EXPECT_NE(at_exit, std::string::npos) << r.err;
    EXPECT_LT(said, at_exit) << r.err;
    // The disk's save is written only when the disk changed: this one runs on
    // to its end.
    r = child_program::run_limited({program, "disk.fds", "--fds-bios", "bios.rom", "--hidden", "--exit-after", "5",
                                    "--config", logs + "/config.ini"},
                                   dir, lim);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("cannot write " + saves + "/disk.fdssave: Permission denied" + later), std::string::npos)
        << r.err;

    // No saves folder can be had beside the program: none can be made there
    // (a read-only install), or a plain file has its name. Told at start,
    // and the game still runs.
    ASSERT_EQ(rmdir(saves.c_str()), 0);
    struct refusal {
        const char* label;
        bool plain_file;  // else nothing is there
        const char* reason;
    };
    for (const refusal& how : {refusal{"read-only install", false, "Permission denied"},
                               refusal{"a file named saves", true, "Not a directory"}}) {
        SCOPED_TRACE(how.label);
        if (how.plain_file) write(saves, "not a folder", 0644);
        for (const std::vector<std::string>& run :
             {std::vector<std::string>{"game.nes"}, std::vector<std::string>{"disk.fds", "--fds-bios", "bios.rom"}}) {
            SCOPED_TRACE(run[0]);
            std::vector<std::string> args = {program};
            args.insert(args.end(), run.begin(), run.end());
            for (const char* word : {"--hidden", "--exit-after", "5", "--config"}) args.push_back(word);
            args.push_back(logs + "/config.ini");
            r = child_program::run_limited(args, dir, lim);
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.code, 0) << r.err;
            const std::string kind = run[0] == "game.nes" ? "cartridge" : "disk";
            EXPECT_NE(r.err.find("cannot create " + kind + " save path: " + how.reason +
                                 " (the game runs on; nothing is saved)\n"),
                      std::string::npos)
                << r.err;
        }
        if (how.plain_file) {
            EXPECT_EQ(read_file(saves), "not a folder");
        }
    }
}

// The pairs of outputs on one file as the runtime meets them: exit 2 with
// both names, before the first frame, and nothing written. A numbered
// picture's every name is its writer's from the start, in a window run (whose
// frames have no end) as well.
TEST_F(RunOutputs, TwoOutputsOnOneFileEndTheRunBeforeItsFirstFrame) {
    struct row {
        std::vector<std::string> words;
        std::string said;
        bool window = false;
    };
    const row rows[] = {
        {{"--screenshot", "s.png", "--shot-every", "1", "--hash-out", "s_00001.png"},
         "--hash-out s_00001.png is the same file as a numbered picture of --screenshot s.png"},
        {{"--present-out", "p.png", "--present-every", "1", "--save-state", "1:sub/../p_00001.png"},
         "--save-state sub/../p_00001.png is the same file as a numbered picture of --present-out p.png"},
        {{"--screenshot", "s", "--shot-every", "1", "--present-out", "s.png", "--present-every", "1"},
         "a numbered picture of --present-out s.png is the same file as a numbered picture of --screenshot s"},
        {{"--present-out", "p.png", "--present-every", "1", "--save-file", "p_123456.png"},
         "--save-file p_123456.png is the same file as a numbered picture of --present-out p.png", true},
        {{"--hash-out", "same.txt", "--trace-frame", "1", "--trace-out", "./same.txt"},
         "--trace-out ./same.txt is the same file as --hash-out same.txt"},
        {{"--save-state", "1:x", "--miss-log", "sub/../x"}, "--save-state x is the same file as --miss-log sub/../x"},
        {{"--hash-out", "x", "--capture-log", "x"}, "--capture-log x is the same file as --hash-out x"},
        {{"--save-file", "new.sav", "--hash-out", "new.sav"}, "--hash-out new.sav is the same file as --save-file new.sav"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.said);
        std::vector<std::string> args = {"game.nes", "--frames", "2"};
        if (r.window) args = {"game.nes", "--hidden", "--exit-after", "2", "--config", logs + "/config.ini"};
        args.insert(args.end(), r.words.begin(), r.words.end());
        const std::set<std::string> before = contents();
        EXPECT_EQ(run_program(FERL_RUNTIME_PATH, args,
                              r.window ? std::vector<std::string>{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                                                  "CARVALLEX_NO_LAUNCHER=1"}
                                       : std::vector<std::string>{}),
                  2)
            << err_text();
        const std::string err = err_text();
        EXPECT_NE(err.find(r.said + ": two outputs of the run may not write one file\n"), std::string::npos) << err;
        EXPECT_EQ(out_text().find("ppu: implementation="), std::string::npos) << out_text();
        EXPECT_TRUE(contents() == before) << "the run wrote something";
    }
    // Names beside the numbered form (too few digits, another extension,
    // another stem) are other files: the run writes them all, and every
    // numbered picture.
    const std::vector<std::string> args = {"game.nes", "--frames", "2", "--screenshot", "s.png", "--shot-every",
                                           "1", "--present-out", "p.png", "--present-every", "1", "--hash-out",
                                           "s_0001.png", "--save-state", "1:p_00001.txt", "--frame-log", "sp_00001.png"};
    EXPECT_EQ(run_program(FERL_RUNTIME_PATH, args), 0) << err_text();
    for (const char* name : {"s.png", "s_00000.png", "s_00001.png", "p.png", "p_00000.png", "p_00001.png"})
        EXPECT_EQ(read_file(name).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    for (const char* name : {"s_0001.png", "p_00001.txt", "sp_00001.png"}) EXPECT_FALSE(read_file(name).empty()) << name;
}

}  // namespace run_outputs_test
