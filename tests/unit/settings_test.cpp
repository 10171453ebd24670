/*
 * Checks how settings are read from and written to an INI file, using real files in a temporary
 * folder made for each test. The reading tests put text into the fixture's path, load it over the
 * defaults and look at single fields and at what reached the error stream. The writing tests save
 * a record and compare the file byte for byte or load it back. The last fixture test makes saves
 * fail in several ways and checks that the old file survives and no temporary file stays behind.
 * Its steps reuse one path, so their order matters.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window/settings.h"

namespace settings_test {

namespace {

// A file that cannot be opened also gives an empty string, so use exists() to tell a missing file
// from an empty one.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Replaces any earlier content. The stream closes on return, so the text is on file before the
// next call reads it.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Also true for folders and named pipes. stat does not open the path, so a pipe cannot block it.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class Settings : public ::testing::Test {
protected:
    std::string dir;
    std::string path;
    void SetUp() override {
        // Has to be a writable array, because mkdtemp replaces the six X characters in place.
        char tmpl[] = "/tmp/ferl_settings_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/config.ini";
    }
    void TearDown() override {
        // Write permission comes back first, since rm cannot empty a folder it may not write to.
        std::string cmd = "chmod -R u+w '" + dir + "' && rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Loads `text` over the defaults; returns what went to the error stream.
    std::string load(const std::string& text, cyc_settings* s, const cyc_settings_hook* hook = nullptr) {
        write_file(path, text);
        // Loading changes only what the text names, so the defaults have to be in place first.
        // This also lets a test reuse one record without carrying over values from an earlier
        // load.
        cyc_settings_default(s);
        char* buf = nullptr;
        size_t len = 0;
        FILE* err = open_memstream(&buf, &len);
        EXPECT_TRUE(cyc_settings_load(s, path.c_str(), err, hook));
        // Closing the stream brings buf and len up to date; reading them earlier could miss text.
        std::fclose(err);
        std::string out(buf, len);
        std::free(buf);
        return out;
    }
};

// The exact bytes a save of the defaults must produce, including comments, order and empty values.
// Several tests compare against it, so a changed default or a new key has to be added here too.
// [Game] comes last because the lines a hook writes are appended to that section. The Player1
// select key is a single backslash at the end of its line, which must be read as a value and not
// as a line continuation.
const char* const DEFAULT_FILE =
    "# Carvallex cycle-backend settings: the launcher, the in-game menu and the\n"
    "# window write this file. Keys are SDL key and controller names.\n"
    "[Display]\nWindowScale = 3\nFullscreen = 0\nIntegerScale = 1\nLinearFilter = 0\nVSync = 0\n"
    "HdPackEnabled = 1\nHdPackDir = \n"
    "[Audio]\nEnabled = 1\nVolume = 100\n"
    "[Input]\nPlayer1Source = 1\nPlayer1Device = \nPlayer1Deadzone = 30\n"
    "Player2Source = 2\nPlayer2Device = \nPlayer2Deadzone = 30\n"
    "[Launcher]\nSkipLauncher = 0\n"
    "[Netplay]\nPlayerName = \n"
    "[Zapper]\nMouse = 1\nCrosshair = 1\n"
    "[FDS]\n# on, off, or default (the game's own setting)\nAutoSwap = default\nFastLoad = default\n"
    "# the FDS BIOS file, any name (checked by size and CRC); empty: the launcher asks for it\nBios = \n"
    "[Keyboard.Player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\nright = Right\n"
    "[Gamepad.Player1]\na = a\nb = x\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\n"
    "[Keyboard.Player2]\na = None\nb = None\nselect = None\nstart = None\nup = None\ndown = None\nleft = None\n"
    "right = None\n"
    "[Gamepad.Player2]\na = a\nb = x\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\n"
    "[Keyboard.Shortcuts]\ndisk = D\nmenu = Escape\nfast_forward = Tab\nscreenshot = F12\nfullscreen = F11\n"
    "save_state = F8\nload_state = F9\n"
    "[Gamepad.Shortcuts]\ndisk = leftshoulder\nmenu = rightshoulder\nfast_forward = righttrigger+\n"
    "screenshot = none\nfullscreen = none\nsave_state = none\nload_state = none\n"
    "[Game]\nViewMode = 0\n";

TEST_F(Settings, DefaultsWriteTheExactFile) {
    cyc_settings s;
    cyc_settings_default(&s);
    ASSERT_TRUE(cyc_settings_save(&s, path.c_str(), nullptr));
    EXPECT_EQ(read_file(path), DEFAULT_FILE);
    EXPECT_FALSE(exists(path + ".tmp"));
}

// Gives the fields values that differ from the defaults, so one that save or load forgets comes
// back as its default and breaks the comparison.
TEST_F(Settings, RoundTripKeepsEveryField) {
    cyc_settings s;
    cyc_settings_default(&s);
    s.window_scale = 5;
    s.fullscreen = 2;
    s.integer_scale = 0;
    s.linear_filter = 1;
    s.vsync = 1;
    s.audio_enabled = 0;
    s.volume = 37;
    s.skip_launcher = 1;
    std::strcpy(s.player_name, "Ana Maria");
    s.view_mode = 2;
    s.zapper_mouse = 0;
    s.zapper_crosshair = 0;
    s.hd_pack_enabled = 0;
    // Contains a second " = " and backslashes: the line must be split at the first equals sign
    // only, and the rest kept as it is.
    std::strcpy(s.hd_pack_dir, "C:\\packs\\hd = pack");
    // The two entries are AutoSwap and FastLoad, where 1 is on, 0 is off and -1 leaves it to the
    // game's own setting.
    s.fds_hle[0] = 1;
    s.fds_hle[1] = 0;
    std::strcpy(s.fds_bios, "/bios/disksys.rom");
    cyc_bindings& b = s.bindings;
    b.source[0] = 2;
    b.source[1] = 0;
    std::strcpy(b.device[0], "030000005e0400008e02000014010000");
    b.deadzone[0] = 0;
    b.deadzone[1] = 100;
    // Each binding is a key number followed by a pad number. A pad chord is stored as 1000 plus
    // its button mask, here 1065, which keeps it apart from single inputs such as 102.
    b.button[1][0] = {225, 1000 + 0x41};  // left shift; chord a+start
    b.button[1][5] = {0, 102};            // lefty-
    b.button[0][2] = {0, 0};
    b.shortcut[CYC_SC_SCREENSHOT] = {58, 21};  // F1; touchpad

    ASSERT_TRUE(cyc_settings_save(&s, path.c_str(), nullptr));
    cyc_settings back;
    cyc_settings_default(&back);
    ASSERT_TRUE(cyc_settings_load(&back, path.c_str(), nullptr, nullptr));
    // This field is not saved. Loading sets it from the keys it meets, so the expected record
    // needs it before the two are compared.
    s.zapper_seen = CYC_SEEN_MOUSE | CYC_SEEN_CROSSHAIR;  // both keys were in the file
    // Compares whole records, including the bytes after the end of each text, so both must start
    // from cyc_settings_default.
    EXPECT_EQ(std::memcmp(&s, &back, sizeof s), 0);
    EXPECT_EQ(back.volume, 37);
    EXPECT_STREQ(back.hd_pack_dir, "C:\\packs\\hd = pack");
    EXPECT_EQ(back.bindings.button[1][0].pad, 1000 + 0x41);
}

// One settings field as the test sees it.
struct field {
    const char* name;
    // A plain function pointer is enough because the lambdas made by FIELD capture nothing.
    int32_t (*get)(const cyc_settings&);
};
// Turns one expression into both the name shown on failure and the getter, so the two cannot
// disagree.
#define FIELD(expr) field{#expr, [](const cyc_settings& s) -> int32_t { return (int32_t)(s.expr); }}

// Numbers out of range are clamped without a message: WindowScale 12 becomes 8 and Volume -5
// becomes 0. Text that cannot be read is reported and leaves the value as it was, which need not
// be the default: after "WindowScale = 5", the line "WindowScale = 3x" still leaves 5. For 0/1
// fields such as SkipLauncher, a nonzero number counts as 1.
TEST_F(Settings, ReadsValuesAsTheTableSays) {
    struct {
        // Names mostly ignore case, but the "Keyboard." and "Player" parts do not:
        // [Keyboard.SHORTCUTS] works while [keyboard.Player1] and [Keyboard.player1] are skipped.
        // Unknown keys are passed over silently in sections such as [Audio] and [FDS], but
        // [Zapper] reports them.
        const char* text;
        field f;
        int32_t want;
        // Only whether something was reported; the wording is checked in
        // ErrorLineNamesFileLineKeyAndValue.
        bool error;
    } cases[] = {
        {"[Display]\nWindowScale = 0", FIELD(window_scale), 1, false},
        {"[Display]\nWindowScale = 12", FIELD(window_scale), 8, false},
        {"[Display]\nWindowScale = 5\nWindowScale = 3x", FIELD(window_scale), 5, true},
        {"[display]\n  windowscale\t=  2  ", FIELD(window_scale), 2, false},
        {"[Display]\nFullscreen = -4", FIELD(fullscreen), 0, false},
        {"[Display]\nFullscreen = 9", FIELD(fullscreen), 2, false},
        {"[Display]\nIntegerScale = -3", FIELD(integer_scale), 1, false},
        {"[Display]\nVSync = +1", FIELD(vsync), 1, false},
        {"[Display]\nLinearFilter = 1.0", FIELD(linear_filter), 0, true},
        {"[Display]\nHdPackEnabled = 0", FIELD(hd_pack_enabled), 0, false},
        {"[Audio]\nVolume = -5", FIELD(volume), 0, false},
        {"[Audio]\nVolume = 250", FIELD(volume), 100, false},
        {"[Audio]\nVolume = 50 ; loud", FIELD(volume), 100, true},
        {"[Audio]\nVolume = 99999999999", FIELD(volume), 100, true},
        {"[Audio]\nEnabled = 0\nBogus = x", FIELD(audio_enabled), 0, false},
        {"[Launcher]\nSkipLauncher = 7", FIELD(skip_launcher), 1, false},
        {"[Game]\nViewMode = 9", FIELD(view_mode), 2, false},
        {"[Game]\nViewMode = -1", FIELD(view_mode), 0, false},
        {"[Game]\nViewMode = two", FIELD(view_mode), 0, true},
        {"WindowScale = 1", FIELD(window_scale), 3, false},                    // before any section
        {"[Other]\nWindowScale = 1\n[Audio]\nVolume = 5", FIELD(window_scale), 3, false},
        {"[Display ]\nWindowScale = 1", FIELD(window_scale), 3, false},
        {"[Display\nWindowScale = 1", FIELD(window_scale), 1, false},       // no ']': to the end
        {"[Display]\n; WindowScale = 1\n#WindowScale = 2\nWindowScale 4", FIELD(window_scale), 3, false},
        {"[Zapper]\nMouse = off", FIELD(zapper_mouse), 0, false},
        {"[Zapper]\nMouse = OFF", FIELD(zapper_seen), CYC_SEEN_MOUSE, false},
        {"[Zapper]\nMouse = ", FIELD(zapper_mouse), 1, true},
        {"[Zapper]\nMouse = ", FIELD(zapper_seen), 0, true},
        {"[Zapper]\nCrosshair = 0\nCrosshair = True", FIELD(zapper_crosshair), 1, false},
        {"[Zapper]\nCrosshair = 0", FIELD(zapper_seen), CYC_SEEN_CROSSHAIR, false},
        {"[Zapper]\nTrigger = 1", FIELD(zapper_seen), 0, true},
        {"[FDS]\nAutoSwap = on\nAutoSwap = ", FIELD(fds_hle[0]), -1, false},
        {"[FDS]\nAutoSwap = yes", FIELD(fds_hle[0]), -1, true},
        {"[FDS]\nFastLoad = OFF", FIELD(fds_hle[1]), 0, false},
        {"[FDS]\nFastLoad = 1", FIELD(fds_hle[1]), 1, false},
        {"[FDS]\nFastLoad = DEFAULT\nSomething = 3", FIELD(fds_hle[1]), -1, false},
        {"[Input]\nPlayer1Source = 9", FIELD(bindings.source[0]), 2, false},
        {"[Input]\nPlayer1SOURCE = -2", FIELD(bindings.source[0]), 0, false},
        {"[Input]\nplayer1source = 0", FIELD(bindings.source[0]), 1, false},  // "Player" is case-sensitive
        {"[Input]\nPlayer3Source = 0", FIELD(bindings.source[0]), 1, false},
        {"[Input]\nPlayer2Deadzone = 150", FIELD(bindings.deadzone[1]), 100, false},
        {"[Input]\nPlayer2Deadzone = x", FIELD(bindings.deadzone[1]), 30, true},
        {"[Keyboard.Player1]\nA = F1", FIELD(bindings.button[0][0].key), 58, false},
        {"[keyboard.Player1]\na = F1", FIELD(bindings.button[0][0].key), 29, false},
        {"[Keyboard.player1]\na = F1", FIELD(bindings.button[0][0].key), 29, false},
        {"[Keyboard.Player12]\na = F1", FIELD(bindings.button[0][0].key), 29, false},
        {"[Keyboard.Player2]\nright = esc", FIELD(bindings.button[1][7].key), 41, false},
        {"[Keyboard.Player1]\nb = NoSuchKey", FIELD(bindings.button[0][1].key), 27, true},
        {"[Keyboard.Player1]\nturbo = F1", FIELD(bindings.button[0][1].key), 27, false},
        {"[Gamepad.Player2]\nA = a+start", FIELD(bindings.button[1][0].pad), 1000 + 0x41, false},
        {"[Gamepad.Player2]\nA = wheel", FIELD(bindings.button[1][0].pad), 1, true},
        {"[Keyboard.SHORTCUTS]\nmenu = F1", FIELD(bindings.shortcut[1].key), 58, false},
        {"[Gamepad.Shortcuts]\nload_state = righttrigger+", FIELD(bindings.shortcut[6].pad), 111, false},
        {"[Gamepad.Shortcuts]\nDisk = none", FIELD(bindings.shortcut[0].pad), 0, false},
    };
#undef FIELD
    for (const auto& c : cases) {
        cyc_settings s;
        // Starts from the defaults again for every row, so the rows do not depend on their order.
        std::string err = load(c.text, &s);
        EXPECT_EQ(c.f.get(s), c.want) << c.text << " -> " << c.f.name;
        EXPECT_EQ(!err.empty(), c.error) << c.text << " -> " << err;
    }
}

// Long text is shortened, not refused, and one byte is kept for the terminator: 100 characters of
// player name become 63, 60 of device become 39 and 700 of BIOS path become 511. The 100-character
// pack folder fits and stays whole.
TEST_F(Settings, TextFieldsAreCutToTheirSize) {
    cyc_settings s;
    std::string name(100, 'n'), dev(60, 'd'), dir(700, 'p');
    load("[Netplay]\nPlayerName = " + name + "\n[Input]\nPlayer2Device = " + dev + "\n[FDS]\nBios = " + dir +
             "\n[Display]\nHdPackDir = " + dir.substr(0, 100) + "\n",
         &s);
    EXPECT_EQ(std::string(s.player_name), name.substr(0, 63));
    EXPECT_EQ(std::string(s.bindings.device[1]), dev.substr(0, 39));
    EXPECT_EQ(std::string(s.fds_bios), dir.substr(0, 511));
    EXPECT_EQ(std::string(s.hd_pack_dir), dir.substr(0, 100));
}

TEST_F(Settings, ErrorLineNamesFileLineKeyAndValue) {
    cyc_settings s;
    // The 1500-character comment is read in two pieces, each counted as a line.
    std::string err = load("[Display]\n#" + std::string(1500, 'x') + "\nWindowScale = 3x\n", &s);
    EXPECT_EQ(err, path + ":4: cannot read WindowScale = 3x (kept the default)\n");
}

TEST_F(Settings, MissingFileLeavesTheRecord) {
    cyc_settings s, before;
    cyc_settings_default(&s);
    // Differs from the default of 100, so a load that reset the record before failing would be
    // noticed.
    s.volume = 12;
    before = s;
    EXPECT_FALSE(cyc_settings_load(&s, (dir + "/absent.ini").c_str(), stderr, nullptr));
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

struct game_keys {
    std::vector<std::string> seen;
    // Static because the hook holds plain function pointers; the object comes back through user.
    // Returning true accepts the key, so no error is printed.
    static bool load(void* user, const char* key, const char* value) {
        static_cast<game_keys*>(user)->seen.push_back(std::string(key) + "=" + value);
        return true;
    }
    // Writes a fixed line whatever was loaded, so the saved text shows the hook's own output and
    // not an echo of the input.
    static void save(void*, FILE* f) { std::fputs("Widescreen = 1\n", f); }
};

// The hook gets only the [Game] keys that the settings do not know themselves: ViewMode goes to
// its field, and the unknown Look in [Display] is not offered. Keys keep their spelling, and "Hud
// =" arrives with an empty value.
TEST_F(Settings, GameKeysGoToTheHook) {
    game_keys g;
    cyc_settings_hook hook = {&g, game_keys::load, game_keys::save};
    cyc_settings s;
    std::string err = load("[Game]\nViewMode = 1\nwidescreen = on\nHud =\n[Display]\nLook = 1\n", &s, &hook);
    EXPECT_EQ(err, "");
    EXPECT_EQ(s.view_mode, 1);
    EXPECT_EQ(g.seen, (std::vector<std::string>{"widescreen=on", "Hud="}));

    ASSERT_TRUE(cyc_settings_save(&s, path.c_str(), &hook));
    std::string text = read_file(path);
    // The expected ending is 7 + 13 + 15 = 35 characters, so the hook's line must be the very last
    // one, inside [Game].
    EXPECT_EQ(text.substr(text.size() - 35), "[Game]\nViewMode = 1\nWidescreen = 1\n");

    // Without extras in this build, GAME_KEYS takes the keys and writes nothing.
    EXPECT_EQ(load("[Game]\nwidescreen = on\n", &s, &GAME_KEYS), "");
    cyc_settings_default(&s);
    ASSERT_TRUE(cyc_settings_save(&s, path.c_str(), &GAME_KEYS));
    // The default file ends right after ViewMode, so an exact match shows that nothing was
    // appended.
    EXPECT_EQ(read_file(path), DEFAULT_FILE);
}

TEST_F(Settings, FailedWriteKeepsThePreviousFile) {
    // Differs from what a save writes, so each step can tell a kept file from a replaced one.
    const std::string old = "[Audio]\nVolume = 7\n";
    cyc_settings s;
    cyc_settings_default(&s);

    // A read-only target is not replaced, and the temporary file goes away.
    write_file(path, old);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // A rename needs write permission on the folder, not on the file it replaces, so file mode
    // 0444 would not stop it. The save has to refuse such a target itself.
    EXPECT_FALSE(cyc_settings_save(&s, path.c_str(), nullptr));
    EXPECT_EQ(read_file(path), old);
    EXPECT_FALSE(exists(path + ".tmp"));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    // The temporary file cannot be created (its folder does not exist).
    EXPECT_FALSE(cyc_settings_save(&s, (dir + "/missing/config.ini").c_str(), nullptr));
    // A save does not create missing folders on the way to its target.
    EXPECT_FALSE(exists(dir + "/missing"));

    // A folder or a named pipe with the name of a temporary file is left as
    // it is: the save takes a name of its own, never waiting on the pipe.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    EXPECT_TRUE(cyc_settings_save(&s, path.c_str(), nullptr));
    EXPECT_EQ(read_file(path), DEFAULT_FILE);
    // rmdir accepts only an empty folder, so this also shows that the save put nothing inside it.
    ASSERT_EQ(rmdir((path + ".tmp").c_str()), 0);
    write_file(path, old);
    // Opening a pipe for writing normally waits for a reader, and there is none here, so a save
    // that opened this name would hang the test.
    ASSERT_EQ(mkfifo((path + ".tmp").c_str(), 0600), 0);
    EXPECT_TRUE(cyc_settings_save(&s, path.c_str(), nullptr));
    EXPECT_EQ(read_file(path), DEFAULT_FILE);
    ASSERT_EQ(unlink((path + ".tmp").c_str()), 0);
    // The save above succeeded, so the old text goes back for the full-disk step, which expects it
    // at the end.
    write_file(path, old);

    // The rename fails (the target is a folder that is not empty).
    std::string folder = dir + "/folder.ini";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // Shows afterwards that the failed save neither emptied nor replaced the folder.
    write_file(folder + "/keep", "x");
    EXPECT_FALSE(cyc_settings_save(&s, folder.c_str(), nullptr));
    EXPECT_EQ(read_file(folder + "/keep"), "x");
    EXPECT_FALSE(exists(folder + ".tmp"));

    // A full disk (a file size limit in a child): the write error shows at
    // the flush, the old file stays and no temporary file is left.
    const std::string target = path;
    // fork copies unwritten output buffers, so they are emptied first to keep text from being
    // printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The signal for passing the size limit would end the child by default. Ignored, it lets
        // the write fail with an error that the save can handle.
        signal(SIGXFSZ, SIG_IGN);
        // The limit lasts as long as the process, which is why a child takes it on. The default
        // file is longer than 100 bytes, so it cannot be written in full.
        const rlimit limit{100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        // Exit code 0 means the save failed as expected, 1 that it claimed success and 2 that the
        // limit could not be set. _exit leaves at once, so the child runs neither TearDown nor the
        // remaining tests.
        _exit(cyc_settings_save(&s, target.c_str(), nullptr) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has not exited normally and also counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(path), old);
    // Lists the whole folder, because a save may choose a temporary name other than path + ".tmp".
    const std::string names = [&] {
        std::string all;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) all += std::string(e->d_name) + " ";
            closedir(d);
        }
        return all;
    }();
    EXPECT_EQ(names.find(".tmp"), std::string::npos) << names;

    // And a good write still replaces it.
    EXPECT_TRUE(cyc_settings_save(&s, path.c_str(), nullptr));
    EXPECT_EQ(read_file(path), DEFAULT_FILE);
}

// Blanks around a number and a leading sign are accepted. Trailing text, hexadecimal and values
// beyond 32 bits are refused: 2147483647 passes and 2147483648 does not.
TEST(SettingsText, ParseIntAndEqCi) {
    struct {
        const char* text;
        bool ok;
        int32_t v;
    } cases[] = {{" -12 ", true, -12}, {"+7", true, 7},       {"0", true, 0},   {"2147483647", true, 2147483647},
                 {"3x", false, 0},     {"", false, 0},        {"-", false, 0},  {"2147483648", false, 0},
                 {"1 2", false, 0},    {"0x10", false, 0},    {" ", false, 0}};
    for (const auto& c : cases) {
        // A refused text must leave the output alone, so 99 has to survive. The settings rely on
        // this kind of result to keep the earlier value.
        int32_t out = 99;
        EXPECT_EQ(parse_int(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.v : 99) << c.text;
    }
    EXPECT_TRUE(eq_ci("Display", "dISPLAY"));
    // Both strings must end together; a matching beginning is not enough.
    EXPECT_FALSE(eq_ci("Display", "Displays"));
    EXPECT_FALSE(eq_ci("", "x"));
}

}  // namespace

}  // namespace settings_test
