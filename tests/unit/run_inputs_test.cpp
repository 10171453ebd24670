// No output of a run lands on a file the run reads. The file layer knows the
// run's inputs by identity: every writer (plain outputs, replacements,
// appends) refuses one however it is named (its name, "./name",
// "sub/../name", a symbolic link, a hard link), unless the writer owns that
// kind of file (a save written back over itself). The layer is tested on its
// own, then the runtime as a program: every writer over the image under every
// spelling, and every output against every input of a run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/options.h"
#include "machine/loader.h"
#include "platform/file_io.h"
#include "platform/file_out.h"
#include "platform/platform.h"
#include "platform/run_inputs.h"
#include "platform/run_outputs.h"
#include "platform/save_atomic.h"
#include "tests/unit/battery_image.h"
#include "tests/unit/child_process.h"
#include "tests/unit/fds_images.h"

namespace run_inputs_test {

namespace {

using child_program::limited_run;
using child_program::read_file;

const std::string REFUSED = ": an output may not overwrite an input of the run";

// The registry belongs to a run, and this test program runs many tests in one
// process: every test starts with none, so a file a test makes cannot be
// taken for an input an earlier test read (a file system reuses the inode
// numbers of deleted files).
class ForgetInputs : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        run_inputs_clear();
        run_outputs_clear();
    }
};
const bool s_forget_installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ForgetInputs);
    return true;
}();

// A folder of its own for each test, removed afterwards.
class RunInputs : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_inputsXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
        run_inputs_clear();
    }
    void TearDown() override {
        run_inputs_clear();
        EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // The temporary files left in the folder.
    std::string leftovers() const { return child_program::temporary_files(dir); }

    std::string dir;
};

// The spellings of one file `name` in the folder: the name, "./name",
// "sub/../name", and a symbolic and a hard link made beside it (their names
// from `alias`, which keeps the input's own suffix).
struct spelling {
    const char* label;
    std::string text;
};
std::vector<spelling> spellings(const std::string& dir, const std::string& name, const std::string& alias) {
    const std::string link_name = "link_" + alias, hard_name = "hard_" + alias;
    EXPECT_EQ(symlink(name.c_str(), (dir + "/" + link_name).c_str()), 0);
    EXPECT_EQ(link((dir + "/" + name).c_str(), (dir + "/" + hard_name).c_str()), 0);
    return {{"its name", name},
            {"./", "./" + name},
            {"sub/../", "sub/../" + name},
            {"a symbolic link", link_name},
            {"a hard link", hard_name}};
}

// Opens `target` the checked way for appending; the message it was refused
// with, "" when it opened.
std::string open_to_append(const std::string& target) {
    int error = 0;
    const int fd = file_open_regular(target.c_str(), FILE_APPEND, nullptr, &error);
    if (fd >= 0) {
        close(fd);
        return "";
    }
    return error == FILE_KIND_INPUT ? file_input_refusal() : "(another reason)";
}

}  // namespace

// ---- The layer on its own ----

// Each writer of the layer under each spelling of a registered file: refused
// with the sentence that names the input, the file and the link untouched,
// no temporary file left.
TEST_F(RunInputs, EveryWriterOfTheLayerRefusesAnInputHoweverItIsNamed) {
    write("game.nes", "the game");
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(file_read_all(path("game.nes").c_str(), 1024, &data, &size, nullptr, "the image"));
    std::free(data);
    struct writer {
        const char* label;
        // Tries to write `target`; the message it was refused with, "" when it wrote.
        std::string (*attempt)(const std::string& target);
    };
    const writer writers[] = {
        {"plain output",
         [](const std::string& target) -> std::string {
             int error = 0;
             if (FILE* f = plat_out_open(target.c_str(), true, &error)) {
                 std::fputs("output", f);
                 plat_out_close(f);
                 return "";
             }
             return error == PLAT_OUT_INPUT ? plat_out_message(target.c_str(), error) : "(another reason)";
         }},
        {"replacement",
         [](const std::string& target) -> std::string {
             char why[1300] = "";
             return save_atomic(target.c_str(), "save", 4, why, sizeof why, FILE_ROLE_SAVE) ? "" : why;
         }},
        {"append", open_to_append},
    };
    const std::vector<spelling> names = spellings(dir, "game.nes", "game.nes");
    for (const writer& w : writers) {
        for (const spelling& s : names) {
            SCOPED_TRACE(std::string(w.label) + " through " + s.label);
            const std::string target = path(s.text);
            EXPECT_EQ(w.attempt(target), target + " is the same file as the image " + path("game.nes") + REFUSED);
            EXPECT_EQ(read_file(path("game.nes")), "the game");
            EXPECT_TRUE(plat_path_is_link(path("link_game.nes").c_str()));
            EXPECT_EQ(leftovers(), "");
        }
    }
    // Another file is written as ever.
    EXPECT_EQ(writers[0].attempt(path("out.txt")), "");
    EXPECT_EQ(read_file(path("out.txt")), "output");
}

// A writer replaces a file of its own kind, and the file stays an input of
// the run after it was replaced; a file also named as a plain input (a state
// given to load at start) is not the state writer's to replace.
TEST_F(RunInputs, AWriterReplacesOnlyFilesOfItsOwnKindAndTheyStayProtected) {
    write("game.sav", "old save");
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(file_read_all(path("game.sav").c_str(), 1024, &data, &size, nullptr, "the save file", FILE_ROLE_SAVE));
    std::free(data);
    struct stat before{};
    ASSERT_EQ(stat(path("game.sav").c_str(), &before), 0);
    char why[1300] = "";
    ASSERT_TRUE(save_atomic(path("game.sav").c_str(), "new save", 8, why, sizeof why, FILE_ROLE_SAVE)) << why;
    EXPECT_EQ(read_file(path("game.sav")), "new save");
    // The new file took the old one's place in the registry.
    EXPECT_FALSE(save_atomic(path("game.sav").c_str(), "state", 5, why, sizeof why, FILE_ROLE_STATE));
    EXPECT_EQ(std::string(why), path("game.sav") + " is the same file as the save file " + path("game.sav") + REFUSED);
    int error = 0;
    EXPECT_EQ(plat_out_open(path("game.sav").c_str(), false, &error), nullptr);
    EXPECT_EQ(error, PLAT_OUT_INPUT);
    EXPECT_EQ(read_file(path("game.sav")), "new save");
    // The old identity is free again: a new file that happens to get it is
    // not taken for the save (a file system that reuses the number at once
    // shows it here).
    for (int i = 0; i < 64; ++i) {
        const std::string name = "fresh" + std::to_string(i);
        write(name, "x");
        struct stat st{};
        ASSERT_EQ(stat(path(name).c_str(), &st), 0);
        if (st.st_ino != before.st_ino || st.st_dev != before.st_dev) continue;
        FILE* f = plat_out_open(path(name).c_str(), false, &error);
        EXPECT_NE(f, nullptr) << "a file with the replaced save's old identity: " << plat_out_reason(error);
        if (f) plat_out_close(f);
        break;
    }

    // Named as a plain input before the state reader read it.
    write("old.state", "state");
    run_input_add_path(path("old.state").c_str(), "--load-state", FILE_ROLE_NONE);
    ASSERT_TRUE(file_read_all(path("old.state").c_str(), 1024, &data, &size, nullptr, "the save state", FILE_ROLE_STATE));
    std::free(data);
    EXPECT_FALSE(save_atomic(path("old.state").c_str(), "new", 3, why, sizeof why, FILE_ROLE_STATE));
    EXPECT_EQ(std::string(why), path("old.state") + " is the same file as --load-state " + path("old.state") + REFUSED);
    // A state only the state reader read is the state writer's.
    write("slot.state", "state");
    ASSERT_TRUE(file_read_all(path("slot.state").c_str(), 1024, &data, &size, nullptr, "the save state", FILE_ROLE_STATE));
    std::free(data);
    EXPECT_TRUE(save_atomic(path("slot.state").c_str(), "new", 3, why, sizeof why, FILE_ROLE_STATE)) << why;
    EXPECT_EQ(leftovers(), "");
}

// The temporary file's name fits wherever the target's name fits: names up to
// the folder's longest are written by every writer; temporary files that a
// process now gone left are removed when the folder is first written, those
// of running processes kept.
TEST_F(RunInputs, TemporaryNamesFitWhereverTheTargetsNameFits) {
    const size_t longest = size_t(pathconf(dir.c_str(), _PC_NAME_MAX));
    for (size_t length : {size_t(230), longest - 11, longest - 1, longest}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        char why[1300] = "";
        EXPECT_TRUE(save_atomic(path(name).c_str(), "saved", 5, why, sizeof why)) << why;
        EXPECT_EQ(read_file(path(name)), "saved");
        int error = 0;
        FILE* f = plat_out_open(path(name).c_str(), true, &error);
        ASSERT_NE(f, nullptr) << plat_out_reason(error);
        std::fputs("output", f);
        EXPECT_EQ(plat_out_close(f), 0);
        EXPECT_EQ(read_file(path(name)), "output");
        EXPECT_EQ(leftovers(), "");
    }
}

// Before a file is written, the temporary files of that target that no
// writer holds any more go: whatever process id they carry (a run in another
// process namespace has ids this one cannot see), and only they. A writer's
// lock marks its temporary file as live, in whatever process it is: a test's
// lock, and a real writer's.
TEST_F(RunInputs, OnlyTheTargetsLeftoversThatNoWriterHoldsAreRemoved) {
    const size_t longest = size_t(pathconf(dir.c_str(), _PC_NAME_MAX));
    const std::string cut_target(longest, 'c');
    const std::string self = std::to_string(getpid());
    ASSERT_EQ(mkdir(path("elsewhere").c_str(), 0755), 0);
    write("elsewhere/kept.txt", "linked");
    struct leftover {
        const char* label;
        std::string name;
        bool removed;
        enum { PLAIN, HELD, LINK, FOREIGN, PIPE, WRITER } kind = PLAIN;
    };
    // A writer of the same target in another process, its new content under
    // a temporary name (as on a file system without unnamed files).
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(stdout);
    const pid_t writer = fork();
    if (writer == 0) {
        file_replace_use_unnamed(false);
        int error = 0;
        FILE* out = plat_out_open(path("game.sav").c_str(), false, &error);
        if (!out || ::write(ready[1], "1", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    ASSERT_GT(writer, 0);
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    close(ready[0]);
    close(ready[1]);
    const std::vector<leftover> table = {
        {"a live writer's", "game.sav.tmp-" + std::to_string(writer) + "-0", false, leftover::WRITER},
        {"an ended run's", "game.sav.tmp-999999-0", true},
        {"a live process id, unheld", "game.sav.tmp-" + std::to_string(getppid()) + "-3", true},
        {"this process id, unheld", "game.sav.tmp-" + self + "-4", true},
        {"a two-digit attempt", "game.sav.tmp-12345-42", true},
        {"a held one", "game.sav.tmp-4242-1", false, leftover::HELD},
        {"a symbolic link", "game.sav.tmp-777-1", false, leftover::LINK},
        {"another user's", "game.sav.tmp-778-1", false, leftover::FOREIGN},
        {"a named pipe", "game.sav.tmp-779-1", false, leftover::PIPE},
        {"another target's", "notes.tmp-999999-1", false},
        {"a longer name", "game.sav.old.tmp-999999-1", false},
        {"a three-digit attempt", "game.sav.tmp-999999-100", false},
        {"no attempt", "game.sav.tmp-999999-", false},
        {"the cut name of a long target", cut_target.substr(0, longest - 14) + ".tmp-9999999-0", true},
        {"a cut name too short", cut_target.substr(0, longest - 15) + ".tmp-9999999-0", false},
    };
    int held = -1;
    for (const leftover& l : table) {
        if (l.kind == leftover::WRITER) continue;
        if (l.kind == leftover::LINK) {
            ASSERT_EQ(symlink("elsewhere/kept.txt", path(l.name).c_str()), 0);
            continue;
        }
        if (l.kind == leftover::PIPE) {
            ASSERT_EQ(mkfifo(path(l.name).c_str(), 0600), 0);
            continue;
        }
        write(l.name, "partial");
        if (l.kind == leftover::FOREIGN) {
            ASSERT_EQ(chown(path(l.name).c_str(), 65534, 65534), 0);
        }
        if (l.kind == leftover::HELD) {
            // Held by another process, as a writer in another container holds its own.
            held = open(path(l.name).c_str(), O_RDONLY);
            ASSERT_GE(held, 0);
        }
    }
    const pid_t holder = fork();
    if (holder == 0) {
        if (flock(held, LOCK_EX) != 0) _exit(1);
        pause();
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    close(held);
    for (int i = 0; i < 200; ++i) {  // until the child has the lock
        const int probe = open(path("game.sav.tmp-4242-1").c_str(), O_RDONLY);
        const bool free = flock(probe, LOCK_EX | LOCK_NB) == 0;
        close(probe);
        if (!free) break;
        usleep(5000);
    }
    ASSERT_TRUE(save_atomic(path("game.sav").c_str(), "saved", 5));
    ASSERT_TRUE(save_atomic(path(cut_target).c_str(), "saved", 5));
    for (const leftover& l : table) {
        struct stat st;
        const bool gone = lstat(path(l.name).c_str(), &st) != 0;
        EXPECT_EQ(gone, l.removed) << l.label << ": " << l.name;
    }
    EXPECT_EQ(read_file(path("elsewhere/kept.txt")), "linked");
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// Terminated at random moments while it replaces a file again and again (by
// SIGTERM, or SIGHUP when its terminal closes), a process leaves the old or
// the new file whole and never a temporary file.
TEST_F(RunInputs, ASignalDuringAReplacementLeavesNoTemporaryFile) {
    const std::string target = path("game.sav");
    const std::string big(1 << 18, 's');
    write("game.sav", big);
    srand(unsigned(getpid()));
    for (int stop : {SIGTERM, SIGHUP}) {
        for (int round = 0; round < 20; ++round) {
            const pid_t child = fork();
            if (child == 0) {
                signal(stop, SIG_DFL);
                for (;;) save_atomic(target.c_str(), big.data(), big.size());
            }
            ASSERT_GT(child, 0);
            // A random moment, then the next one at which a replacement is
            // under way (its temporary file exists).
            usleep(useconds_t(200 + rand() % 5000));
            for (int wait = 0; wait < 100000 && leftovers().empty(); ++wait) {
            }
            kill(child, stop);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status));
            ASSERT_EQ(leftovers(), "") << strsignal(stop) << ", round " << round;
            EXPECT_EQ(read_file(target).size(), big.size());
        }
    }
}

// ---- The runtime as a program ----

namespace {

// One writer of the runtime: the words that make it write `@` (or, for
// numbered pictures, the numbered name of `@`), the environment words, the
// program, and whether it is a window run.
struct writer {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> env = {};
    bool numbered = false;   // writes @'s name with "_00000" before its extension
    bool extras = false;     // FerlRuntimeExtras
    bool window = false;     // a window run (hidden, dummy drivers)
    bool early = false;      // an option the in-process start-up check below takes as it is given
};

std::vector<writer> writers() {
    std::vector<writer> all = {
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
        {"--miss-log", {"--interp-only", "--miss-log", "@"}},
        {"--capture-log", {"--capture-log", "@"}},
        {"--save-file", {"--save-file", "@"}},
        {"--fds-export-ips", {"--fds-export-ips", "@"}},
        {"numbered --screenshot", {"--screenshot", "@", "--shot-every", "1"}, {}, true},
        {"numbered --present-out", {"--present-out", "@", "--present-every", "1"}, {}, true},
        {"CARVALLEX_CYC_RING_DUMP", {}, {"CARVALLEX_CYC_RING_DUMP=@"}},
        {"--wide-stats", {"--wide-stats", "@"}, {}, false, true},
        {"--config", {"--config", "@"}, {}, false, false, true},
    };
    for (writer& w : all)
        w.early = !w.numbered && w.env.empty() && !w.extras && !w.window;
    return all;
}

// A numbered picture's name "dir/name_NNNNN.ext" as the base "dir/name.ext"
// the writer is given.
std::string numbered_base(const std::string& target) {
    const size_t mark = target.rfind("_0000");
    return target.substr(0, mark) + target.substr(mark + 6);
}

class RunInputsProgram : public RunInputs {
protected:
    void SetUp() override {
        RunInputs::SetUp();
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        // Named as the first numbered picture would be, so the numbered
        // writers can meet it too.
        write("game_00000.nes", battery_image());
        write("wide_00000.nes", read_file(std::string(FERL_TESTPROG_DIR) + "/wide_scene.nes"));
        // A window runs from a copy of the program (its files are beside it).
        ASSERT_EQ(mkdir(path("prog").c_str(), 0755), 0);
        window_program = child_program::program_copy(FERL_RUNTIME_PATH, path("prog"));
        ASSERT_NE(window_program, "");
    }

    // Runs the writer with its target `target`, after `before` words.
    limited_run run(const writer& w, const std::string& image, const std::string& target,
                    const std::vector<std::string>& before = {}) const {
        const std::string given = w.numbered ? numbered_base(target) : target;
        const std::string program = w.extras ? FERL_RUNTIME_EXTRAS_PATH : w.window ? window_program : FERL_RUNTIME_PATH;
        std::vector<std::string> args = {program, image};
        // Frame 0 writes every output asked for at a frame (frame 1 after a
        // loaded state, which goes on after its frame 0).
        const bool loaded = std::find(before.begin(), before.end(), "--load-state") != before.end();
        if (w.window)
            args.insert(args.end(), {"--hidden", "--exit-after", "1"});
        else
            args.insert(args.end(), {"--frames", loaded ? "2" : "1"});
        args.insert(args.end(), before.begin(), before.end());
        child_program::limits lim;
        for (const std::string& word : w.words) args.push_back(word == "@" ? given : word == "0:@" ? "0:" + given : word);
        for (const std::string& word : w.env) lim.env.push_back(word.substr(0, word.find('=') + 1) + given);
        if (w.window)
            lim.env.insert(lim.env.end(),
                           {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "CARVALLEX_NO_LAUNCHER=1"});
        return child_program::run_limited(args, dir, lim);
    }

    std::string window_program;
};

// A Datach cartridge (its shared EEPROM is the second save) whose program
// waits in a loop.
std::string datach_image() {
    std::string header("NES\x1a\x08\x00\xd0\x98\x00\x00\x00\x07", 12);
    header += std::string(4, '\0');
    std::string prg(8 * 16384, '\xEA');
    const size_t last = prg.size() - 16384;  // fixed at $C000
    prg.replace(last, 3, "\x4C\x00\xC0", 3);  // JMP $C000
    prg.replace(prg.size() - 6, 6, "\x00\xC0\x00\xC0\x00\xC0", 6);
    return header + prg;
}

// One input of a run: how the messages name it, the words that make the run
// read it, its file, the image of a run that reads it, and the writer that
// may replace it (it is written back over itself by that writer).
struct input {
    const char* named;
    std::vector<std::string> words;
    const char* file;
    const char* image = "game_00000.nes";
    const char* owner = nullptr;
};
const input INPUTS[] = {
    {"the image game_00000.nes", {}, "game_00000.nes"},
    {"--load-state old.state", {"--load-state", "old.state"}, "old.state"},
    {"--input pads.txt", {"--input", "pads.txt"}, "pads.txt"},
    {"--window-input pads.txt", {"--window-input", "pads.txt"}, "pads.txt"},
    {"--zapper-input zapper.txt", {"--zapper-port", "1", "--zapper-input", "zapper.txt"}, "zapper.txt"},
    {"--fds-bios bios.rom", {"--fds-bios", "bios.rom"}, "bios.rom"},
    {"--fds-import-ips patch.ips", {"--fds-import-ips", "patch.ips"}, "patch.ips"},
    {"--save-file game.sav", {"--save-file", "game.sav"}, "game.sav", "game_00000.nes", "--save-file"},
    {"--datach-save-file d.sav", {"--datach-save-file", "d.sav"}, "d.sav", "datach.nes"},
    {"--miss-log m.log", {"--miss-log", "m.log"}, "m.log", "game_00000.nes", "--miss-log"},
    {"--capture-log c.log", {"--capture-log", "c.log"}, "c.log", "game_00000.nes", "--capture-log"},
    {"the disk BIOS's side file bios.toml", {"--fds-bios", "bios.rom"}, "bios.toml", "disk.fds"},
};

// The start-up's output check of a command line of the image, the input's
// words and the writer's words aimed at `target`: its verdict, what it said.
bool start_up_check(const writer& w, const std::vector<std::string>& input_words, const std::string& target,
                    std::string* said) {
    std::vector<std::string> words = {"FerlRuntime", "game_00000.nes"};
    words.insert(words.end(), input_words.begin(), input_words.end());
    for (const std::string& word : w.words) words.push_back(word == "@" ? target : word == "0:@" ? "0:" + target : word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    host_options o;
    host_options_init(&o);
    s_state_save_count = 0;
    EXPECT_EQ(host_parse_options(int(argv.size()), argv.data(), &o, stderr), 0);
    run_inputs_clear();
    run_outputs_clear();
    host_register_inputs(o, "game_00000.nes");
    char* text = nullptr;
    size_t length = 0;
    FILE* err = open_memstream(&text, &length);
    if (!err) return true;
    const bool distinct = host_outputs_check(o, "game_00000.nes", err);
    std::fclose(err);
    said->assign(text, length);
    std::free(text);
    s_state_save_count = 0;
    return distinct;
}

}  // namespace

// The option-level check of the start-up, in this process: with the inputs
// the command line names registered, every output option over every input of
// the run, spelled every way, is refused before the machine runs with the
// option's name; files that are not the same pass.
// (Past it, the file layer refuses the same writes; its writers are tested
// above, and the other writers, numbered pictures among them, as programs
// below.)
TEST_F(RunInputs, TheStartUpRefusesEveryOutputOptionOverEveryInputHoweverItIsNamed) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const input& in : INPUTS) write(in.file, in.named);
    write("out.txt", "another file");
    for (const writer& w : writers()) {
        if (!w.early) continue;
        for (const input& in : INPUTS) {
            if (in.owner && in.owner == std::string(w.name)) continue;
            // A save on the image or on the other save has a message of its own.
            const bool save = std::string(w.name) == "--save-file";
            if (save && (in.file == std::string("game_00000.nes") || std::string(in.file) == "d.sav")) continue;
            for (const spelling& sp : spellings(dir, in.file, in.file)) {
                SCOPED_TRACE(std::string(w.name) + " over " + in.named + " through " + sp.label);
                std::string said;
                EXPECT_FALSE(start_up_check(w, in.words, sp.text, &said));
                // Of two files that are both read and written (logs, saves)
                // each is refused as the other's input, so either or both
                // lines are printed; a file the run only reads is named once.
                const std::string as_output = std::string(w.name) + " " + sp.text + " is the same file as " + in.named;
                const bool written = in.owner || (!in.words.empty() && in.words[0] == "--datach-save-file");
                const std::string as_input =
                    written ? in.words[0] + " " + in.file + " is the same file as " + w.name + " " + sp.text : "-";
                const std::string one = as_output + REFUSED + "\n", other = as_input + REFUSED + "\n";
                EXPECT_TRUE(said == one || said == other || said == one + other || said == other + one) << said;
            }
            unlink((std::string("link_") + in.file).c_str());
            unlink((std::string("hard_") + in.file).c_str());
        }
        // The same option on a file of its own passes.
        std::string said;
        EXPECT_TRUE(start_up_check(w, {"--input", "pads.txt"}, "out.txt", &said)) << w.name << ": " << said;
    }
    ASSERT_EQ(chdir(cwd), 0);
}

// Every writer tested as a program (numbered pictures, the ring dump at
// exit, the extras' report, the window's settings) over the image, spelled
// every way: refused at start or by the file layer with a sentence naming the
// image, exit 2, the image whole.
TEST_F(RunInputsProgram, EveryWriterTheStartUpDoesNotKnowRefusesTheImageHoweverItIsNamed) {
    for (const writer& w : writers()) {
        if (w.early) continue;
        const std::string image = w.extras ? "wide_00000.nes" : "game_00000.nes";
        const std::string bytes = read_file(path(image));
        for (const spelling& s : spellings(dir, image, std::string(w.extras ? "w" : "g") + "_00000.nes")) {
            SCOPED_TRACE(std::string(w.name) + " through " + s.label);
            const limited_run r = run(w, image, s.text);
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find(" is the same file as the image "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(REFUSED), std::string::npos) << r.err;
            EXPECT_TRUE(read_file(path(image)) == bytes) << "the image was written over";
            EXPECT_EQ(leftovers(), "");
        }
        for (const char* alias : {"link_", "hard_"})
            unlink(path(std::string(alias) + (w.extras ? "w" : "g") + "_00000.nes").c_str());
    }
}

// The same writers against every input of a run (each named as it is given):
// refused with a sentence naming the input as it was given, exit 2, the input
// whole (a log or save the run also writes stays its own kind of file).
TEST_F(RunInputsProgram, EveryWriterTheStartUpDoesNotKnowRefusesEveryInputOfTheRun) {
    // A disk, its BIOS (a stand-in) and the BIOS's side file with its CRC.
    const std::string bios = read_file(std::string(FERL_TESTPROG_DIR) + "/fds_bios.nes");
    ASSERT_EQ(bios.size(), 8192u);
    write("bios.rom", bios);
    write("bios.toml", fdsimg::bios_toml(bios));
    const std::vector<uint8_t> disk = fdsimg::image({fdsimg::side({}, 0, fdsimg::HEADER)}, fdsimg::HEADER);
    write("disk.fds", std::string(disk.begin(), disk.end()));
    write("pads.txt", "0 A\n");
    write("zapper.txt", "0 1 1 0\n");
    write("patch.ips", "PATCHEOF");
    write("game.sav", std::string(8192, '\0'));
    write("m.log", "# miss log\n");
    write("c.log", "# capture log\n");
    // The Datach's shared EEPROM and a state, written once by runs so they
    // are what the runs read.
    write("datach.nes", datach_image());
    limited_run made = child_program::run_limited(
        {FERL_RUNTIME_PATH, "datach.nes", "--frames", "1", "--datach-save-file", "d.sav"}, dir);
    ASSERT_EQ(made.code, 0) << made.err;
    made = child_program::run_limited({FERL_RUNTIME_PATH, "game_00000.nes", "--frames", "1", "--save-state", "0:old.state"},
                                      dir);
    ASSERT_EQ(made.code, 0) << made.err;

    for (const writer& w : writers()) {
        if (w.early || w.extras || w.window) continue;  // the extras and the window: the test below
        for (const input& in : INPUTS) {
            SCOPED_TRACE(std::string(w.name) + " over " + in.named);
            const std::string before = read_file(path(in.file));
            std::string target = in.file;
            if (w.numbered) {
                // A name the numbered picture takes, linked to the input; a
                // loaded state goes on after its frame 0.
                const bool loaded = !in.words.empty() && in.words[0] == "--load-state";
                target = std::string(loaded ? "pic_00001" : "pic_00000") + std::strrchr(in.file, '.');
                ASSERT_EQ(symlink(in.file, path(target).c_str()), 0);
            }
            const limited_run r = run(w, in.image, target, in.words);
            if (w.numbered) unlink(path(target).c_str());
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_NE(r.err.find(std::string(" is the same file as ") + in.named + REFUSED), std::string::npos)
                << r.err;
            // A merged log or a save is rewritten by its own writer; no other writes it.
            const std::string now = read_file(path(in.file));
            if (in.owner && std::string(in.owner) == "--save-file")
                EXPECT_EQ(now.size(), before.size()) << "the save was written over";
            else if (in.owner)
                EXPECT_EQ(now.substr(0, 2), "# ") << "the log was written over";
            else
                EXPECT_TRUE(now == before) << "the input was written over";
            EXPECT_EQ(leftovers(), "");
        }
    }
    // The same outputs on files of their own run as ever.
    const limited_run r = child_program::run_limited(
        {FERL_RUNTIME_PATH, "game_00000.nes", "--frames", "2", "--input", "pads.txt", "--screenshot", "pic.png",
         "--shot-every", "1"},
        dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(read_file(path("pic_00001.png")).empty());
}

// The window's writers: its settings file and what it reads before its first
// save (the virtual-pad script), and the game extras' report.
TEST_F(RunInputsProgram, TheWindowsSettingsAndTheExtrasReportNeverReplaceAnInput) {
    write("vp.txt", "10 a\n");
    write("pads.txt", "0 A\n");
    const writer config = writers().back();
    ASSERT_EQ(std::string(config.name), "--config");
    const std::string game = read_file(path("game_00000.nes"));
    limited_run r = run(config, "game_00000.nes", "vp.txt", {"--virtual-pad", "vp.txt"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("vp.txt is the same file as --virtual-pad vp.txt" + REFUSED), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("vp.txt")), "10 a\n");
    // The extras' report over an input other than the image.
    const writer stats = writers()[writers().size() - 2];
    ASSERT_EQ(std::string(stats.name), "--wide-stats");
    r = run(stats, "wide_00000.nes", "pads.txt", {"--input", "pads.txt"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("pads.txt is the same file as --input pads.txt" + REFUSED), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("pads.txt")), "0 A\n");
}

}  // namespace run_inputs_test
