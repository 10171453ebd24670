// The launcher: SHA-256 against published vectors and sha256sum, the ROM
// check's sizes and refusals, quoting for the Windows command line, the
// launcher.ini edit, and whole runs in a temporary folder laid out like the
// package (launcher, runtime/FerlRuntime) with a launcher built for the test
// program's digest, against the real runtime and a stand-in script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher.h"

extern char** environ;

namespace launcher_test {

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string hex_of(const std::string& bytes) {
    uint8_t d[32];
    sha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d);
    return sha256_hex(d);
}

// Runs a program with its arguments in a folder; stdout and stderr go to the
// file err. PATH may be replaced; DISPLAY is unset so no box waits. Returns the
// raw wait status.
int run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
        const std::string& err, const std::string& path = "") {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words;
    for (char** e = environ; *e; e++) {
        if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0) continue;
        if (!path.empty() && std::strncmp(*e, "PATH=", 5) == 0) continue;
        env_words.push_back(*e);
    }
    if (!path.empty()) env_words.push_back("PATH=" + path);
    env_words.push_back("SDL_VIDEODRIVER=dummy");
    std::vector<char*> env;
    for (std::string& w : env_words) env.push_back(w.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

int code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(LauncherSha256, PublishedVectorsAndSha256sum) {
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", hex_of(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex_of("abc"));
    EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
              hex_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    EXPECT_EQ("cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
              hex_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                     "mnopqrstnopqrstu"));
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", hex_of(std::string(1000000, 'a')));

    // Lengths around the block and padding edges, against sha256sum.
    std::string dir = ::testing::TempDir() + "ferl_sha_" + std::to_string(getpid());
    fs::create_directories(dir);
    for (size_t n : {55, 56, 63, 64, 65, 119, 120, 1000, 70001}) {
        std::string bytes(n, 0);
        for (size_t i = 0; i < n; i++) bytes[i] = (char)(i * 131 + n);
        std::string file = dir + "/data.bin";
        write(file, bytes);
        ASSERT_EQ(0, code_of(run("/usr/bin/sha256sum", {file}, dir, dir + "/out.txt")));
        EXPECT_EQ(slurp(dir + "/out.txt").substr(0, 64), hex_of(bytes)) << n;
    }
    fs::remove_all(dir);
}

TEST(LauncherQuoted, TextComesBackFromTheWindowsSplit) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"two words", "\"two words\""},
        {"C:\\dir\\", "\"C:\\dir\\\\\""},          // one trailing backslash doubled
        {"a\\\"b", "\"a\\\\\\\"b\""},                // backslash then quote: three and the quote
        {"a\\\\b", "\"a\\\\b\""},                   // between ordinary characters unchanged
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, quoted(c.in)) << c.in;
}

TEST(LauncherIni, TheRomKeyIsSetKeepingEveryOtherLine) {
    std::string text = "; comment\n[Other]\nROM=keep\n[launcher]\nX = 1\nrom = old\n\n[After]\nY=2\n";
    EXPECT_EQ("old", ini_value(text, "Launcher", "ROM"));
    std::string set = ini_with_value(text, "Launcher", "ROM", "/roms/new game.nes");
    EXPECT_EQ("; comment\n[Other]\nROM=keep\n[launcher]\nX = 1\nROM=/roms/new game.nes\n\n[After]\nY=2\n", set);
    EXPECT_EQ("/roms/new game.nes", ini_value(set, "Launcher", "ROM"));
    EXPECT_EQ("keep", ini_value(set, "Other", "ROM"));
    // A section without the key gets it after its last line; a file without
    // the section gets the section.
    EXPECT_EQ("[Launcher]\nA=1\nROM=r\n\n[B]\n", ini_with_value("[Launcher]\nA=1\n\n[B]\n", "Launcher", "ROM", "r"));
    EXPECT_EQ("[B]\nZ=1\n\n[Launcher]\nROM=r\n", ini_with_value("[B]\nZ=1", "Launcher", "ROM", "r"));
    EXPECT_EQ("[Launcher]\nROM=r\n", ini_with_value("", "Launcher", "ROM", "r"));
    EXPECT_EQ("q", ini_value("[Launcher]\nROM = \"q\"\n", "Launcher", "ROM"));
}

class LauncherCheck : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ::testing::TempDir() + "ferl_check_" + std::to_string(getpid());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A ROM of size bytes with the magic; content bytes from 16 on.
    std::string rom(size_t size, bool trainer = false) {
        std::string b(size, '\x5A');
        std::memcpy(b.data(), "NES\x1A", std::min<size_t>(4, size));
        if (size > 6) b[6] = trainer ? 4 : 0;
        return b;
    }
    std::string put(const std::string& name, const std::string& bytes) {
        write(dir + "/" + name, bytes);
        return dir + "/" + name;
    }
    std::string dir;
};

TEST_F(LauncherCheck, SizesMagicDigestAndFolders) {
    struct {
        size_t size;
        bool trainer;
        bool ok;
    } cases[] = {
        {16, false, false},        // nothing after the header
        {17, false, true},
        {528, true, false},        // the trainer leaves nothing
        {529, true, true},
        {8388608, false, true},    // 8 MiB is hashed
        {8388609, false, false},
    };
    for (const auto& c : cases) {
        std::string bytes = rom(c.size, c.trainer);
        std::string path = put("rom.nes", bytes);
        std::string digest = hex_of(bytes.substr(c.trainer ? 528 : 16));
        EXPECT_EQ(c.ok, compatible(path, digest.c_str())) << c.size;
    }
    std::string bytes = rom(100);
    std::string digest = hex_of(bytes.substr(16));
    EXPECT_TRUE(compatible(put("good.nes", bytes), digest.c_str()));
    std::string wrong = digest;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_FALSE(compatible(put("good.nes", bytes), wrong.c_str()));
    std::string bad = bytes;
    bad[3] = 0x1B;
    EXPECT_FALSE(compatible(put("bad.nes", bad), hex_of(bad.substr(16)).c_str()));
    EXPECT_FALSE(compatible(dir, digest.c_str()));
    EXPECT_FALSE(compatible(dir + "/missing.nes", digest.c_str()));
    EXPECT_FALSE(compatible("", digest.c_str()));
}

// A package folder: launcher (built for the test program), runtime/FerlRuntime
// (the real runtime or a stand-in script) and the test program as game.nes.
class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ::testing::TempDir() + "ferl_launcher_" + std::to_string(getpid());
        fs::remove_all(dir);
        fs::create_directories(dir + "/pkg/runtime");
        fs::create_directories(dir + "/elsewhere");
        fs::create_directories(dir + "/bin");
        launcher = dir + "/pkg/launcher";
        fs::copy_file(FERL_LAUNCHER_FIXTURE_PATH, launcher);
        game = dir + "/pkg/game.nes";
        fs::copy_file(std::string(FERL_TESTPROG_DIR) + "/headless_frames.nes", game);
        err = dir + "/err.txt";
    }
    void TearDown() override { fs::remove_all(dir); }
    void real_runtime() { fs::copy_file(FERL_RUNTIME_PATH, dir + "/pkg/runtime/FerlRuntime"); }
    // The stand-in runtime records its arguments, folder and input, then dies
    // by SIGTERM.
    void stand_in(const char* end = "kill -TERM $$") {
        std::string script = dir + "/pkg/runtime/FerlRuntime";
        write(script, std::string("#!/bin/sh\n"
                                  "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.argv\"\n"
                                  "pwd > \"$0.cwd\"\n"
                                  "cat > \"$0.stdin\"\n"
                                  "echo stand-in ran\n") +
                          end + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    // A fake file dialog that records in dialog.log that it ran and cancels
    // (SDL may also try it for the message boxes when there is no display);
    // returns the PATH that finds it.
    std::string cancelling_dialog() {
        const std::string bin = dir + "/bin";
        write(bin + "/zenity",
              "#!/bin/sh\n[ \"$1\" = --file-selection ] && echo ran >> \"" + dir + "/dialog.log\"\nexit 1\n");
        fs::permissions(bin + "/zenity", fs::perms::owner_all);
        return bin + ":/usr/bin:/bin";
    }

    std::string dir, launcher, game, err;
};

TEST_F(LauncherRun, RealRuntimeRunsAppendsToTheLogAndPassesItsCodeThrough) {
    real_runtime();
    ASSERT_EQ(0, code_of(run(launcher, {"game.nes", "--frames", "3"}, dir + "/pkg", err)));
    std::string first = slurp(dir + "/pkg/beta.log");
    EXPECT_NE(std::string::npos, first.find("frames=3")) << first;
    // A relative ROM from another folder: the runtime gets the checked file.
    ASSERT_EQ(0, code_of(run(launcher, {"../pkg/game.nes", "--frames", "2"}, dir + "/elsewhere", err)));
    std::string both = slurp(dir + "/pkg/beta.log");
    EXPECT_EQ(0u, both.find(first)) << "the log is appended, never truncated";
    EXPECT_NE(std::string::npos, both.find("frames=2")) << both;
    // The runtime's own failure code, quiet: no box, nothing on the launcher's stderr.
    EXPECT_EQ(2, code_of(run(launcher, {"game.nes", "--frames", "2", "--no-such-option"}, dir + "/pkg", err)));
    EXPECT_EQ("", slurp(err));
    EXPECT_NE(std::string::npos, slurp(dir + "/pkg/beta.log").find("--no-such-option"));
    // Check mode starts nothing.
    EXPECT_EQ(0, code_of(run(launcher, {"--check-rom", "game.nes"}, dir + "/pkg", err)));
    EXPECT_EQ(2, code_of(run(launcher, {"--check-rom", "beta.log"}, dir + "/pkg", err)));
}

TEST_F(LauncherRun, RefusedRomsMissingRuntimeAndUnwritableLog) {
    // Argument mode refusals: a quiet word as the ROM, a missing file, --check-rom
    // with two paths; quiet ones print nothing.
    EXPECT_EQ(2, code_of(run(launcher, {"--frames", "3"}, dir + "/pkg", err)));
    EXPECT_EQ("", slurp(err));
    EXPECT_EQ(2, code_of(run(launcher, {"missing.nes"}, dir + "/pkg", err)));
    EXPECT_NE(std::string::npos, slurp(err).find("ROM ausente ou incompativel com esta build beta."));
    EXPECT_EQ(2, code_of(run(launcher, {"--check-rom", "game.nes", "game.nes"}, dir + "/pkg", err)));
    // No runtime: the start error, 2.
    EXPECT_EQ(2, code_of(run(launcher, {"game.nes"}, dir + "/pkg", err)));
    EXPECT_NE(std::string::npos, slurp(err).find("Nao foi possivel iniciar."));
    // beta.log that cannot be opened (a folder, a file marked read-only: the
    // tests may run as root): a quiet run shows no box but says why.
    real_runtime();
    const std::string log = dir + "/pkg/beta.log";
    struct unwritable {
        const char* label;
        std::function<void()> make;
        std::string reason;
    };
    const unwritable logs[] = {
        {"folder", [&] { fs::create_directory(log); }, std::strerror(EISDIR)},
        {"read-only file", [&] {
             write(log, "previous lines\n");
             fs::permissions(log, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         }, "is read-only"},
    };
    for (const unwritable& u : logs) {
        SCOPED_TRACE(u.label);
        fs::remove(log);
        u.make();
        for (const std::vector<std::string>& quiet :
             {std::vector<std::string>{"game.nes", "--headless"}, std::vector<std::string>{"game.nes", "--frames", "1"}}) {
            EXPECT_EQ(2, code_of(run(launcher, quiet, dir + "/pkg", err)));
            EXPECT_EQ("cannot write " + log + ": " + u.reason + "\n", slurp(err));
        }
        EXPECT_EQ(2, code_of(run(launcher, {"game.nes"}, dir + "/pkg", err)));
        EXPECT_NE(std::string::npos, slurp(err).find("cannot write " + log + ": " + u.reason + "\n"));
        EXPECT_NE(std::string::npos, slurp(err).find("Nao foi possivel criar beta.log."));
    }
    EXPECT_EQ("previous lines\n", slurp(log));
    // A named pipe as beta.log with nobody reading: refused at once, the
    // launcher not held up (the timeout's 124 if it waited).
    fs::remove(dir + "/pkg/beta.log");
    ASSERT_EQ(0, mkfifo((dir + "/pkg/beta.log").c_str(), 0600));
    EXPECT_EQ(2, code_of(run("/usr/bin/timeout", {"20", launcher, "game.nes"}, dir + "/pkg", err)));
    EXPECT_NE(std::string::npos, slurp(err).find("Nao foi possivel criar beta.log."));
}

// beta.log that is another name of the ROM (a link or a second name): the
// runtime's output is never appended to the game; refused with the reason,
// 2, the ROM unchanged.
TEST_F(LauncherRun, TheLogIsNeverAppendedToTheRom) {
    real_runtime();
    const std::string rom = slurp(game);
    const std::string log = dir + "/pkg/beta.log";
    struct row {
        const char* label;
        int (*make)(const char* target, const char* name);
    };
    for (const row& r : {row{"symbolic link", symlink}, row{"hard link", link}}) {
        SCOPED_TRACE(r.label);
        fs::remove(log);
        ASSERT_EQ(0, r.make(game.c_str(), log.c_str()));
        EXPECT_EQ(2, code_of(run(launcher, {"game.nes", "--frames", "2"}, dir + "/pkg", err)));
        EXPECT_NE(std::string::npos, slurp(err).find(log + " is the same file as the image " + game +
                                                     ": an output may not overwrite an input of the run"))
            << slurp(err);
        EXPECT_EQ(rom, slurp(game));
    }
    // The ROM named beta.log itself.
    fs::remove(log);
    fs::copy_file(game, log);
    EXPECT_EQ(2, code_of(run(launcher, {"beta.log", "--frames", "2"}, dir + "/pkg", err)));
    EXPECT_EQ(rom, slurp(log));
}

TEST_F(LauncherRun, ArgumentsReachTheRuntimeAsGivenAndASignalIsNeverSuccess) {
    stand_in();
    std::vector<std::string> args = {"game.nes", "two words", "a \"quote\"", "back\\slash\\", "", "--x=1"};
    args[0] = "../pkg/game.nes";
    int status = run(launcher, args, dir + "/elsewhere", err);
    EXPECT_EQ(128 + SIGTERM, code_of(status));
    EXPECT_NE(std::string::npos, slurp(err).find("O jogo encerrou com erro."));  // not quiet: the game error
    std::string script = dir + "/pkg/runtime/FerlRuntime";
    EXPECT_EQ("[" + dir + "/elsewhere/../pkg/game.nes]\n[two words]\n[a \"quote\"]\n[back\\slash\\]\n[]\n[--x=1]\n",
              slurp(script + ".argv"));
    EXPECT_EQ(fs::canonical(dir + "/pkg").string() + "\n", slurp(script + ".cwd"));
    EXPECT_TRUE(fs::exists(script + ".stdin"));
    EXPECT_EQ("", slurp(script + ".stdin"));
    EXPECT_EQ("stand-in ran\n", slurp(dir + "/pkg/beta.log"));
    // Quiet: the same code, no box text.
    EXPECT_EQ(128 + SIGTERM, code_of(run(launcher, {"game.nes", "--hidden"}, dir + "/pkg", err)));
    EXPECT_EQ("", slurp(err));
}

TEST_F(LauncherRun, InteractiveModeRemembersStartsAndCancels) {
    stand_in("exit 0");
    std::string bin = dir + "/bin";
    std::string path = cancelling_dialog();
    std::string ini = dir + "/pkg/launcher.ini";

    // A remembered good ROM starts at once; the key is written again.
    write(ini, "[Launcher]\nROM=" + game + "\n[Other]\nK=v\n");
    EXPECT_EQ(0, code_of(run(launcher, {}, dir + "/elsewhere", err, path)));
    EXPECT_FALSE(fs::exists(dir + "/dialog.log"));
    EXPECT_EQ("[" + game + "]\n", slurp(dir + "/pkg/runtime/FerlRuntime.argv"));
    EXPECT_EQ("[Launcher]\nROM=" + game + "\n[Other]\nK=v\n", slurp(ini));

    // A remembered ROM that fails: the notice, the dialog, cancel gives 0 and
    // keeps launcher.ini.
    std::string old = "[Launcher]\nROM=" + dir + "/pkg/launcher.ini\n";
    write(ini, old);
    fs::remove(dir + "/pkg/runtime/FerlRuntime.argv");
    EXPECT_EQ(0, code_of(run(launcher, {}, dir + "/pkg", err, path)));
    EXPECT_NE(std::string::npos, slurp(err).find("Esta ROM nao e compativel com esta build beta."));
    EXPECT_EQ("ran\n", slurp(dir + "/dialog.log"));
    EXPECT_EQ(old, slurp(ini));
    EXPECT_FALSE(fs::exists(dir + "/pkg/runtime/FerlRuntime.argv"));

    // No dialog program: say so and exit 2.
    EXPECT_EQ(2, code_of(run(launcher, {}, dir + "/pkg", err, dir + "/elsewhere")));
    EXPECT_NE(std::string::npos, slurp(err).find("give the ROM as an argument"));

    // A dialog that picks the good ROM: remembered and started.
    write(bin + "/zenity", "#!/bin/sh\n[ \"$1\" = --file-selection ] || exit 1\necho '" + game + "'\n");
    fs::permissions(bin + "/zenity", fs::perms::owner_all);
    write(ini, "");
    EXPECT_EQ(0, code_of(run(launcher, {}, dir + "/pkg", err, path)));
    EXPECT_EQ("[Launcher]\nROM=" + game + "\n", slurp(ini));
    EXPECT_EQ("[" + game + "]\n", slurp(dir + "/pkg/runtime/FerlRuntime.argv"));

    // Under a file-size limit (its own messages cut by it too) the choice
    // cannot be remembered: the launcher still starts the game, never ended
    // by the limit.
    write(ini, "");
    fs::remove(dir + "/pkg/runtime/FerlRuntime.argv");
    EXPECT_EQ(0, code_of(run("/usr/bin/prlimit", {"--fsize=16", launcher}, dir + "/pkg", err, path)));
    EXPECT_EQ("", slurp(ini));
    EXPECT_TRUE(fs::exists(dir + "/pkg/runtime/FerlRuntime.argv"));
}

// A launcher.ini that is there but cannot be read (a folder, a FIFO, a file
// over its 1 MiB bound) is refused with its reason, never waited on and never
// replaced: the dialog's choice starts the game without being remembered.
TEST_F(LauncherRun, AnUnreadableLauncherIniIsRefusedAndLeftAsItIs) {
    stand_in("exit 0");
    const std::string bin = dir + "/bin", ini = dir + "/pkg/launcher.ini";
    write(bin + "/zenity", "#!/bin/sh\n[ \"$1\" = --file-selection ] || exit 1\necho '" + game + "'\n");
    fs::permissions(bin + "/zenity", fs::perms::owner_all);
    const std::string path = bin + ":/usr/bin:/bin";
    std::string large = "[Launcher]\nROM=" + game + "\n";
    while (large.size() <= (1u << 20)) large += "; a note that keeps the file growing past what the launcher reads\n";
    struct row {
        const char* name;
        const char* reason;
    };
    for (const row& r : {row{"folder", "is a folder"}, row{"FIFO", "is not a regular file"},
                         row{"too large", "is larger than 1048576 bytes"}}) {
        SCOPED_TRACE(r.name);
        fs::remove_all(ini);
        fs::remove(dir + "/pkg/runtime/FerlRuntime.argv");
        if (r.name == std::string("folder")) fs::create_directory(ini);
        if (r.name == std::string("FIFO")) {
            ASSERT_EQ(0, mkfifo(ini.c_str(), 0600));
        }
        if (r.name == std::string("too large")) write(ini, large);
        const fs::file_status before = fs::symlink_status(ini);
        EXPECT_EQ(0, code_of(run("/usr/bin/timeout", {"20", launcher}, dir + "/pkg", err, path)));
        const std::string said = slurp(err);
        EXPECT_NE(std::string::npos, said.find("cannot read " + ini + ": " + r.reason)) << said;
        EXPECT_NE(std::string::npos, said.find("Nao foi possivel lembrar a ROM.")) << said;
        EXPECT_EQ("[" + game + "]\n", slurp(dir + "/pkg/runtime/FerlRuntime.argv"));
        EXPECT_EQ(before.type(), fs::symlink_status(ini).type());
        if (r.name == std::string("too large")) {
            EXPECT_TRUE(slurp(ini) == large);
        }
    }
}

// A relative ROM path in launcher.ini names a file of the launcher's folder,
// wherever the launcher was started from: the file checked is the file the
// runtime (started in that folder) gets, by its full path; the remembered
// text stays as written.
TEST_F(LauncherRun, InteractiveModeResolvesARelativeRememberedRomInTheLaunchersFolder) {
    stand_in("exit 0");
    const std::string path = cancelling_dialog();
    const std::string ini = dir + "/pkg/launcher.ini", argv = dir + "/pkg/runtime/FerlRuntime.argv";
    struct row {
        const char* rom;        // as written in launcher.ini
        const char* in_caller;  // a copy of the game beside the caller, or nullptr
        bool in_package;        // the game in the launcher's folder
        bool starts;
    };
    for (const row& c : {row{"game.nes", nullptr, true, true}, row{"./game.nes", "game.nes", true, true},
                         row{"other.nes", "other.nes", false, false}}) {
        SCOPED_TRACE(c.rom);
        fs::remove(argv);
        fs::remove(dir + "/dialog.log");
        if (c.in_caller) fs::copy_file(game, dir + "/elsewhere/" + c.in_caller, fs::copy_options::overwrite_existing);
        const std::string text = std::string("[Launcher]\nROM=") + c.rom + "\n";
        write(ini, text);
        EXPECT_EQ(0, code_of(run(launcher, {}, dir + "/elsewhere", err, path)));
        EXPECT_EQ(text, slurp(ini));
        if (c.starts) {
            EXPECT_FALSE(fs::exists(dir + "/dialog.log"));
            EXPECT_EQ("[" + dir + "/pkg/" + c.rom + "]\n", slurp(argv));
        } else {
            EXPECT_NE(std::string::npos, slurp(err).find("Esta ROM nao e compativel com esta build beta."));
            EXPECT_EQ("ran\n", slurp(dir + "/dialog.log"));
            EXPECT_FALSE(fs::exists(argv));
        }
    }
}

}  // namespace

}  // namespace launcher_test
