// FerlRuntime run as a program: exit codes and messages of the start-up, and
// the files of headless runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/battery_image.h"
#include "tests/unit/child_process.h"

namespace runtime_run_test {

namespace {

using child_program::read_file;
using child_program::run_result;

class RuntimeRun : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_runXXXXXX";
        const char* made = mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        dir = made;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    // Runs the program with the arguments, its output captured in files.
    run_result run(const std::vector<std::string>& args, const char* executable = FERL_RUNTIME_PATH) const {
        return child_program::run(executable, args, dir);
    }

    std::string dir;
};

constexpr const char* CANNOT_LOAD = "cannot load selected ROM (invalid or unsupported cartridge)\n";

// Each refused image ends with 2 and two lines: the file and the reason the
// loader gave, then the load error itself.
TEST_F(RuntimeRun, ImagesThatCannotBeLoadedEndWithTwo) {
    auto header = [](int prg_banks, int chr_banks, int flags6, int flags7) {
        return std::string("NES\x1a", 4) + char(prg_banks) + char(chr_banks) + char(flags6) + char(flags7) +
               std::string(8, '\0');
    };
    write("garbage.nes", header(0, 0, 0, 0));
    write("empty.nes", "");
    write("short.nes", "NES");
    write("nomagic.nes", std::string("NEZ\x1a", 4) + std::string(40000, '\0'));
    write("truncated.nes", header(2, 1, 0, 0) + std::string(20000, '\xEA'));
    write("board.nes", header(2, 1, 0xF0, 0xF0) + std::string(32768 + 8192, '\xEA'));  // board 255
    ASSERT_EQ(mkdir(path("folder.nes").c_str(), 0700), 0);
    // Sparse: a size beyond anything an image can be, without the disk space.
    write("huge.nes", "");
    ASSERT_EQ(truncate(path("huge.nes").c_str(), off_t(1) << 31), 0);
    struct row {
        const char* name;
        std::string reason;
    };
    const row rows[] = {
        {"missing.nes", "cannot open (No such file or directory)"},
        {"folder.nes", "is a folder"},
        {"huge.nes", "too large for an image (2147483648 bytes, at most 134218256)"},
        {"empty.nes", "too short for an iNES header (0 bytes)"},
        {"short.nes", "too short for an iNES header (3 bytes)"},
        {"nomagic.nes", "no iNES header magic (NES followed by $1A)"},
        {"garbage.nes", "PRG size 0"},
        {"truncated.nes", "file is 20016 bytes, shorter than the 40976 its header says"},
        {"board.nes", "board 255 not supported"},
    };
    for (const row& r : rows) {
        run_result got = run({path(r.name), "--frames", "1"});
        EXPECT_EQ(got.code, 2) << r.name;
        EXPECT_EQ(got.err, path(r.name) + ": " + r.reason + "\n" + CANNOT_LOAD) << r.name;
        EXPECT_EQ(got.out, "") << r.name;
    }
}

TEST_F(RuntimeRun, NoImagePrintsTheUsage) {
    run_result r = run({"--frames", "1"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind(std::string("usage: ") + FERL_RUNTIME_PATH + " <rom.nes | disk.fds>", 0), 0u);
}

TEST_F(RuntimeRun, OptionErrorsEndBeforeTheImageIsRead) {
    run_result r = run({path("missing.nes"), "--region", "secam"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "--region: ntsc or pal\n");
}


TEST_F(RuntimeRun, DiskImagesAreIdentifiedAndNeedTheBios) {
    std::string side(65500, '\0');
    std::memcpy(side.data(), "\x01*NINTENDO-HVC*", 15);
    write("game.fds", std::string("FDS\x1a\x01", 5) + std::string(11, '\0') + side);
    write("raw.fds", side);
    for (const char* name : {"game.fds", "raw.fds"}) {
        run_result r = run({path(name), "--frames", "1", "--acccoin"});
        EXPECT_EQ(r.code, 2) << name;
        EXPECT_EQ(r.err, "--acccoin/--spam need a cartridge\n") << name;
        r = run({path(name), "--frames", "1"});
        EXPECT_EQ(r.code, 2) << name;
        EXPECT_EQ(r.err, path(name) +
                             " needs the Famicom Disk System BIOS, and none is selected.\nTo provide it, give "
                             "--fds-bios FILE, or build with game.toml [fds] bios (the window reads [FDS] Bios in its "
                             "config.ini; headless runs do not).\n")
            << name;
    }
}

// The test program the runs below load.
std::string program() { return std::string(FERL_TESTPROG_DIR) + "/headless_frames.nes"; }

uint32_t le32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

uint64_t le64(const std::string& bytes, size_t at) { return le32(bytes, at) | uint64_t(le32(bytes, at + 4)) << 32; }

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

TEST_F(RuntimeRun, ZeroFramesStillWriteTheFiles) {
    run_result r = run({program(), "--frames", "0", "--hash-out", path("h.txt"), "--wav-out", path("a.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("mode="), std::string::npos);
    EXPECT_NE(r.out.find(" frames=0 "), std::string::npos);
    EXPECT_EQ(read_file(path("h.txt")), "");
    std::string wav = read_file(path("a.wav"));
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), 36u);
    EXPECT_EQ(le32(wav, 40), 0u);
}

TEST_F(RuntimeRun, HashLinesRepeatAcrossRuns) {
    ASSERT_EQ(run({program(), "--frames", "5", "--hash-out", path("a.txt")}).code, 0);
    ASSERT_EQ(run({program(), "--frames", "5", "--hash-out", path("b.txt")}).code, 0);
    std::string a = read_file(path("a.txt"));
    EXPECT_EQ(a, read_file(path("b.txt")));
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = a.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(a.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(std::to_string(i) + " trace=", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(" hw="), std::string::npos);
    }
    // The program changes memory every frame.
    EXPECT_NE(lines[3].substr(lines[3].find(" mem=")), lines[4].substr(lines[4].find(" mem=")));
}

TEST_F(RuntimeRun, FrameLogHoldsTheRequestedFramesInBothTimings) {
    for (const char* timing : {"vblank", "mesen"}) {
        std::string log = path(std::string("log-") + timing);
        run_result r = run({program(), "--frames", "14", "--frame-log", log, "--frame-log-frames", "10:12",
                            "--frame-log-at", timing});
        ASSERT_EQ(r.code, 0) << r.err;
        std::string bytes = read_file(log);
        // NROM with CHR ROM: no cartridge RAM, no CHR RAM, 2 KB nametables.
        const size_t record = 36 + 32 + 256 + 2048 + 2048 + 122880;
        ASSERT_EQ(bytes.size(), 12 + 3 * record) << timing;
        EXPECT_EQ(bytes.substr(0, 8), "CYCFRAME");
        EXPECT_EQ(le32(bytes, 8), 2u);
        uint64_t previous_cycles = 0;
        for (int i = 0; i < 3; ++i) {
            size_t at = 12 + i * record;
            EXPECT_EQ(int32_t(le32(bytes, at)), 10 + i) << timing;
            uint64_t cycles = le64(bytes, at + 4);
            EXPECT_GT(cycles, previous_cycles);
            previous_cycles = cycles;
            EXPECT_EQ(le32(bytes, at + 12), 2048u);
            EXPECT_EQ(le32(bytes, at + 16), 2048u);
            EXPECT_EQ(le32(bytes, at + 20), 0u);
            EXPECT_EQ(le32(bytes, at + 24), 0u);
            EXPECT_EQ(le32(bytes, at + 28), 122880u);
            EXPECT_EQ(le32(bytes, at + 32), 0u);
        }
    }
}

TEST_F(RuntimeRun, WavHoldsEverySample) {
    run_result r = run({program(), "--frames", "10", "--wav-out", path("a.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("audio: 48000 Hz, "), std::string::npos);
    std::string wav = read_file(path("a.wav"));
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 24), 48000u);
}

// The counts of the "shortcuts:" line of a run's output by name; empty when
// the run printed none.
std::map<std::string, unsigned long long> shortcut_counts(const std::string& out) {
    std::map<std::string, unsigned long long> counts;
    const size_t at = out.find("\nshortcuts: ");
    if (at == std::string::npos) return counts;
    std::istringstream line(out.substr(at + 12, out.find('\n', at + 1) - at - 12));
    for (std::string item; line >> item;) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos) counts[item.substr(0, eq)] = std::stoull(item.substr(eq + 1));
    }
    return counts;
}

// The shortcut line comes only when asked for (CARVALLEX_SHORTCUT_STATS=1),
// names every shortcut, counts none with every shortcut off, and in a silent
// run counts the CPU's quick cycles and passed loops besides the PPU's.
TEST_F(RuntimeRun, ShortcutLineOnRequest) {
    struct env_case {
        const char* stats;
        const char* off;
        const char* extra;  // an output option, or null
    };
    const env_case cases[] = {
        {nullptr, nullptr, nullptr}, {"0", nullptr, nullptr}, {"1", nullptr, nullptr},
        {"1", "1", nullptr},         {"1", "1", "--hash-out"}, {"1", nullptr, "--wav-out"},
    };
    const char* const names[] = {"ppu_behind",   "oam_behind",   "scroll_behind", "ppu_paths",         "access_ahead",
                                 "apu_quiet",    "quick_cycles", "loop_cycles",   "status_loop_cycles"};
    for (const env_case& c : cases) {
        const std::string label = std::string("stats=") + (c.stats ? c.stats : "unset") +
                                  " off=" + (c.off ? c.off : "unset") + " " + (c.extra ? c.extra : "silent");
        std::vector<std::string> args = {program(), "--frames", "10"};
        if (c.extra) {
            args.push_back(c.extra);
            args.push_back(path("out"));
        }
        if (c.stats) setenv("CARVALLEX_SHORTCUT_STATS", c.stats, 1);
        if (c.off) setenv("CARVALLEX_NO_SHORTCUTS", c.off, 1);
        run_result r = run(args);
        unsetenv("CARVALLEX_SHORTCUT_STATS");
        unsetenv("CARVALLEX_NO_SHORTCUTS");
        ASSERT_EQ(r.code, 0) << label << r.err;
        const auto counts = shortcut_counts(r.out);
        if (!c.stats || std::strcmp(c.stats, "1") != 0) {
            EXPECT_TRUE(counts.empty()) << label << r.out;
            continue;
        }
        ASSERT_EQ(counts.size(), std::size(names)) << label << r.out;
        unsigned long long total = 0;
        for (const char* name : names) {
            ASSERT_EQ(counts.count(name), 1u) << label << " " << name;
            total += counts.at(name);
        }
        if (c.off) {
            EXPECT_EQ(total, 0u) << label << r.out;
        } else {
            EXPECT_GT(counts.at("ppu_paths"), 0u) << label << r.out;
            EXPECT_GT(counts.at("ppu_behind"), 0u) << label << r.out;
        }
        if (!c.off && !c.extra) {
            EXPECT_GT(counts.at("quick_cycles"), 0u) << label << r.out;
            EXPECT_GT(counts.at("loop_cycles"), 0u) << label << r.out;
        }
    }
}

TEST_F(RuntimeRun, NumberedScreenshotsAndTheFinalOne) {
    run_result r = run({program(), "--frames", "5", "--screenshot", path("shot.png"), "--shot-every", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* name : {"shot_00000.png", "shot_00002.png", "shot_00004.png", "shot.png"}) {
        std::string png = read_file(path(name));
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    }
    EXPECT_FALSE(exists(path("shot_00001.png")));
    EXPECT_FALSE(exists(path("shot_00005.png")));
}

TEST_F(RuntimeRun, MissLogMergesAcrossRuns) {
    std::string log = path("miss.txt");
    ASSERT_EQ(run({program(), "--interp-only", "--frames", "3", "--miss-log", log}).code, 0);
    std::string first = read_file(log);
    run_result r = run({program(), "--interp-only", "--frames", "3", "--miss-log", log});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("miss-log: "), std::string::npos);
    std::string second = read_file(log);
    // Every counter of the first run doubled.
    size_t checked = 0;
    for (size_t at = 0, nl; (nl = first.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = first.substr(at, nl - at);
        if (line.rfind("4k:", 0) != 0) continue;
        size_t space = line.find(' ');
        unsigned long count = std::stoul(line.substr(space + 1));
        std::string doubled = line.substr(0, space + 1) + std::to_string(count * 2) + "\n";
        EXPECT_NE(second.find(doubled), std::string::npos) << line;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

TEST_F(RuntimeRun, StartUpRefusals) {
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{program(), "--frames", "1", "--save-file", program()}, "save files must be different from the ROM image\n"},
        {{program(), "--frames", "1", "--save-file", path("a.sav"), "--datach-save-file", path("a.sav")},
         "cartridge and Datach saves must use different files\n"},
        {{program(), "--frames", "1", "--align", "4"}, "--align: 0..3 for this region\n"},
        {{program(), "--frames", "1", "--extra-scanlines", "8"},
         "--extra-scanlines requires an MMC1 or MMC3 cartridge\n"},
        {{program(), "--frames", "1", "--zapper-input", path("z.txt")}, "--zapper-input needs a Zapper port\n"},
    };
    for (const row& r : rows) {
        run_result got = run(r.args);
        EXPECT_EQ(got.code, 2) << r.err;
        EXPECT_EQ(got.err, r.err);
    }
    // The ROM survives a refused save path.
    EXPECT_EQ(read_file(program()).substr(0, 4), "NES\x1a");
}

TEST_F(RuntimeRun, StateFileFailuresEndWithTwo) {
    run_result r = run({program(), "--frames", "1", "--load-state", path("none.state")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("--load-state " + path("none.state") + ": ", 0), 0u) << r.err;
    // A state file that could not be written is refused before the run.
    r = run({program(), "--frames", "2", "--save-state", "0:" + path("dir/none/a.state")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "cannot write " + path("dir/none/a.state") + ": No such file or directory\n");
}

// An output that could not be written ends a headless run with 2 before the
// image is read: the line names it and its reason, and the battery save is
// left as it was. A run that started and then fails (a state save it never
// reaches) still writes the save and ends with 2.
TEST_F(RuntimeRun, FailedRunsEndWithTwoAndAStartedRunStillWritesTheSave) {
    write("game.nes", battery_image());
    const std::string bad = path("no/such/folder/out");
    // Every output names the reason, the merged logs and the state saves too.
    const std::string cannot = "cannot write " + bad + ": No such file or directory\n";
    const std::vector<std::vector<std::string>> refused = {
        {"--hash-out", bad},
        {"--trace-frame", "1", "--trace-out", bad},
        {"--wav-out", bad},
        {"--frame-log", bad},
        {"--state-frame", "1", "--state-out", bad},
        {"--mem-frame", "1", "--mem-out", bad},
        {"--screenshot", bad},
        {"--screenshot", bad, "--shot-every", "2"},
        {"--present-out", bad},
        {"--interp-only", "--miss-log", bad},
        {"--ring-out", bad},
        {"--capture-log", bad},
        {"--ram-view-list", bad},
        {"--save-state", "1:" + bad},
    };
    const std::string save = path("game.sav"), previous(8192, '\x11');
    for (const std::vector<std::string>& words : refused) {
        SCOPED_TRACE(words[0]);
        write("game.sav", previous);
        std::vector<std::string> args = {path("game.nes"), "--frames", "3", "--save-file", save};
        args.insert(args.end(), words.begin(), words.end());
        run_result got = run(args);
        EXPECT_EQ(got.code, 2) << got.err;
        EXPECT_EQ(got.err, cannot);
        EXPECT_EQ(got.out, "") << "the run went on past its start";
        EXPECT_TRUE(read_file(save) == previous) << "the save was written";
    }
    std::remove(save.c_str());
    run_result late = run({path("game.nes"), "--frames", "3", "--save-file", save, "--save-state",
                           "50:" + path("late.state")});
    EXPECT_EQ(late.code, 2);
    EXPECT_EQ(late.err, "--save-state " + path("late.state") + ": the run ended before frame 50\n");
    EXPECT_EQ(read_file(save).substr(0, 1), "\x42");
    EXPECT_FALSE(exists(path("late.state")));
    // The same run with nothing failing ends with 0.
    std::remove(save.c_str());
    run_result ok = run({path("game.nes"), "--frames", "3", "--save-file", save});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(read_file(save).substr(0, 1), "\x42");
}

// --acccoin on an image that is not the test ROM: the menu wait is bounded,
// the verdict says the tests never started, and nothing of the image's bytes
// read as test tables is printed.
TEST_F(RuntimeRun, AccCoinOnAnotherImageIsNoPass) {
    // The program only loops, and the RAM fill leaves $F0 at $00EC, which
    // reads as a menu that is ready. At $8100 its bytes happen to look like a
    // page table: one page of 64 "tests" whose results sit at $00EC.
    std::string prg(32768, '\0');
    prg.replace(0, 3, "\x4C\x00\x80", 3);  // JMP $8000
    std::string page("\x02\x81" "X\xFF", 4);
    for (int i = 0; i < 64; ++i) page += std::string("T\xFF\xEC\x00\x00\x00", 6);
    page += '\xFF';
    prg.replace(0x100, page.size(), page);
    prg.replace(0x7FFA, 6, "\x00\x80\x00\x80\x00\x80", 6);
    write("other.nes", std::string("NES\x1a\x02\x01", 6) + std::string(10, '\0') + prg + std::string(8192, '\0'));
    run_result r = run({path("other.nes"), "--acccoin"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find(" TIMEOUT\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  ["), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" passed, "), std::string::npos) << r.out;
    const std::string verdict = "AccuracyCoin: the tests never started (is this the AccuracyCoin ROM?)\n";
    ASSERT_GE(r.out.size(), verdict.size());
    EXPECT_EQ(r.out.substr(r.out.size() - verdict.size()), verdict) << r.out;
}

// An NROM image: 32 KB PRG, 8 KB CHR, vertical mirroring; NES 2.0 with the
// given timing when nes2_timing >= 0.
std::string nrom_image(int prg_banks, int nes2_timing) {
    std::string h("NES\x1a", 4);
    h += char(prg_banks);
    h += char(1);
    h += char(0x01);
    h += char(nes2_timing >= 0 ? 0x08 : 0x00);
    h += std::string(4, '\0');
    h += char(nes2_timing >= 0 ? nes2_timing : 0);
    h += std::string(3, '\0');
    std::string prg(size_t(prg_banks) * 16384, '\xEA');
    prg[prg.size() - 3] = '\x80';  // vectors at $8000 / $C000
    prg[prg.size() - 5] = '\x80';
    prg[prg.size() - 1] = '\x80';
    return h + prg + std::string(8192, '\0');
}

TEST_F(RuntimeRun, ModuleThatNamesItsProgramRefusesOtherImages) {
    const char* named = FERL_RUNTIME_NAMED_PATH;
    const std::string metadata_error = "Cartridge metadata differs from the compiled program; regenerate native code\n";
    const std::string prg_prefix = "PRG ROM does not match the ROM 'headless_frames' was recompiled from (hash ";
    const std::string prg_suffix = ", expected 12345678)\n";
    auto refused_for_prg = [&](const run_result& r) {
        return r.code == 2 && r.err.rfind(prg_prefix, 0) == 0 && r.err.size() > prg_suffix.size() &&
               r.err.compare(r.err.size() - prg_suffix.size(), prg_suffix.size(), prg_suffix) == 0;
    };
    write("ines.nes", nrom_image(2, -1));
    write("small.nes", nrom_image(1, -1));
    write("multi.nes", nrom_image(2, 2));
    write("pal.nes", nrom_image(2, 1));
    std::string save = path("game.sav");
    write("game.sav", "");

    // Same metadata: the digest passes and the PRG hash refuses the image.
    run_result r = run({path("ines.nes"), "--frames", "1", "--save-file", save}, named);
    EXPECT_TRUE(refused_for_prg(r)) << r.err;
    EXPECT_TRUE(refused_for_prg(run({path("multi.nes"), "--frames", "1"}, named)));
    // A PAL-only NES 2.0 header runs as PAL and passes the digest there, but
    // is refused before the digest when NTSC is asked for.
    EXPECT_TRUE(refused_for_prg(run({path("pal.nes"), "--frames", "1"}, named)));
    r = run({path("pal.nes"), "--frames", "1", "--region", "ntsc"}, named);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, metadata_error);
    r = run({path("small.nes"), "--frames", "1"}, named);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, metadata_error);
    EXPECT_EQ(r.out, "");
    // The refused image's save was not touched.
    EXPECT_EQ(read_file(save), "");
}

}  // namespace

}  // namespace runtime_run_test
