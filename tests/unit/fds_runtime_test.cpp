// Disk images run through FerlRuntime with the stand-in BIOS: boot in every
// layout, CRC reporting, disk saves across runs, IPS export and import, and
// the BIOS start-up messages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "machine/ines.h"
#include "tests/unit/child_process.h"
#include "tests/unit/fds_images.h"

namespace fds_runtime_test {

namespace {

using bytes = std::vector<uint8_t>;

using child_program::read_file;
using child_program::run_result;

// The disk program's files, assembled with ca65 (tests/asm/fds_disk.s): a
// marker in CPU RAM and (save variant) the BIOS's write routine and a second
// marker, sixteen tiles, a file above the boot ID, the write routine's
// parameters and the vectors.
fdsimg::file disk_file(const char* name) {
    const std::string records = read_file(std::string(FERL_TESTPROG_DIR) + "/fds_disk.nes");
    bool found = false;
    fdsimg::file f = fdsimg::assembled(bytes(records.begin(), records.end()), name, &found);
    EXPECT_TRUE(found) << name;
    return f;
}

std::vector<fdsimg::file> files(bool save) {
    std::vector<fdsimg::file> f;
    f.push_back(disk_file(save ? "SAVEPROG" : "PROGRAM"));
    f.push_back(disk_file("TILES"));
    f.push_back(disk_file("HIGHID"));  // above the boot ID: not loaded
    if (save) f.push_back(disk_file("SAVEPARM"));
    f.push_back(disk_file("VECTORS"));
    return f;
}

class FdsRuntime : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_fdsXXXXXX";
        const char* made = mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        dir = made;
        std::string bios = read_file(std::string(FERL_TESTPROG_DIR) + "/fds_bios.nes");
        ASSERT_EQ(bios.size(), 8192u);
        write("bios.rom", bios);
        bios_crc = nes_crc32(0, reinterpret_cast<const uint8_t*>(bios.data()), bios.size());
        char toml[64];
        std::snprintf(toml, sizeof toml, "crc32 = 0x%08X\n", bios_crc);
        write("bios.toml", toml);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& data) const {
        std::ofstream(path(name), std::ios::binary) << data;
    }
    void write(const std::string& name, const bytes& data) const {
        write(name, std::string(data.begin(), data.end()));
    }

    run_result run(const std::vector<std::string>& args, const char* executable = FERL_RUNTIME_PATH) const {
        return child_program::run(executable, args, dir);
    }

    // Runs the image headless and returns the memory dump of the last frame.
    std::string boot(const std::string& image, std::vector<std::string> extra, run_result* result,
                     int frames = 60) const {
        std::vector<std::string> args = {path(image), "--headless", "--frames", std::to_string(frames),
                                         "--fds-bios", path("bios.rom"), "--mem-frame", std::to_string(frames - 1),
                                         "--mem-out", path("mem.txt")};
        args.insert(args.end(), extra.begin(), extra.end());
        *result = run(args);
        return read_file(path("mem.txt"));
    }

    // One byte of a dumped memory ("ram", "chr_ram").
    static int dumped(const std::string& dump, const char* name, unsigned address) {
        char key[32];
        std::snprintf(key, sizeof key, "%s %04X:", name, address & ~31u);
        size_t at = dump.find(key);
        if (at == std::string::npos) return -1;
        at += std::strlen(key) + 3 * (address & 31);
        return std::stoi(dump.substr(at + 1, 2), nullptr, 16);
    }

    std::string dir;
    uint32_t bios_crc = 0;
};

}  // namespace

TEST_F(FdsRuntime, EveryLayoutBootsAndLoadsCpuAndPpuFiles) {
    struct layout_case {
        fdsimg::layout_kind kind;
        const char* name;
    };
    for (const layout_case& c : {layout_case{fdsimg::HEADER, "disk.fds"}, layout_case{fdsimg::RAW, "raw.fds"},
                                 layout_case{fdsimg::QD, "disk.qd"}}) {
        SCOPED_TRACE(c.name);
        write(c.name, fdsimg::image({fdsimg::side(files(false), 0, c.kind)}, c.kind));
        run_result r;
        std::string mem = boot(c.name, {}, &r);
        ASSERT_EQ(r.code, 0) << r.err;
        char line[256];
        std::snprintf(line, sizeof line, "fds: %s, 1 side, BIOS %s (CRC32 %08X), drive loaded\n",
                      path(c.name).c_str(), path("bios.rom").c_str(), bios_crc);
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(dumped(mem, "ram", 0x300), 0x5A);
        EXPECT_NE(dumped(mem, "ram", 0x310), 0x77);  // RAM keeps its power-on fill
        EXPECT_EQ(dumped(mem, "chr_ram", 0x0000), 0x11);
        EXPECT_EQ(dumped(mem, "chr_ram", 0x000F), 0x20);
        EXPECT_NE(r.out.find("fds: side 0 in the drive at exit, 0 disk bytes written, 0 disk saves written (no "
                             "--save-file: in memory only)"),
                  std::string::npos);
    }
}

TEST_F(FdsRuntime, BadCrcIsReportedByProfile) {
    write("disk.fds", fdsimg::image({fdsimg::side(files(false), 0, fdsimg::RAW)}, fdsimg::HEADER));
    struct crc_case {
        std::vector<std::string> options;
        bool boots;
    };
    const crc_case cases[] = {
        {{"--fds-crc", "mesen"}, true},
        {{"--fds-crc", "mesen", "--fds-crc-check"}, false},
        {{"--fds-crc", "mesen", "--fds-profile", "mesen2"}, true},
        {{"--fds-crc", "mesen", "--fds-profile", "hardware"}, false},
        {{"--fds-profile", "hardware"}, true},
    };
    for (const crc_case& c : cases) {
        SCOPED_TRACE(c.options.size());
        run_result r;
        std::string mem = boot("disk.fds", c.options, &r);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(dumped(mem, "ram", 0x300) == 0x5A, c.boots);
    }
}

TEST_F(FdsRuntime, WrittenFileLeavesADiskSaveTheNextRunReads) {
    write("disk.fds", fdsimg::image({fdsimg::side(files(true), 0, fdsimg::RAW)}, fdsimg::HEADER));
    run_result r;
    std::string mem = boot("disk.fds", {"--save-file", path("disk.sav"), "--fds-export-ips", path("disk.ips")}, &r,
                           150);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dumped(mem, "ram", 0x301), 0xA5);  // the write routine returned
    EXPECT_NE(r.out.find("fds: no disk save yet at " + path("disk.sav")), std::string::npos);
    EXPECT_NE(r.out.find("saved 1 changed side to " + path("disk.sav")), std::string::npos) << r.out;
    EXPECT_EQ(read_file(path("disk.sav")).size(), 44u + 12 + 65500);
    std::string ips = read_file(path("disk.ips"));
    ASSERT_GT(ips.size(), 8u);
    EXPECT_EQ(ips.substr(0, 5), "PATCH");

    run_result again;
    boot("disk.fds", {"--save-file", path("disk.sav")}, &again, 10);
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("fds: disk save " + path("disk.sav") + ": 1 changed side put back"),
              std::string::npos)
        << again.out;

    // The exported patch applied to the image gives the written file.
    run_result imported;
    boot("disk.fds", {"--no-save", "--fds-import-ips", path("disk.ips")}, &imported, 10);
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_NE(imported.out.find("fds: Mesen save " + path("disk.ips") + ": 1 side from it\n"), std::string::npos)
        << imported.out;

    // A disk save for another image is refused and left alone.
    write("other.fds", fdsimg::image({fdsimg::side(files(false), 0, fdsimg::RAW)}, fdsimg::HEADER));
    run_result other;
    boot("other.fds", {"--save-file", path("disk.sav")}, &other, 2);
    EXPECT_EQ(other.code, 2);
    EXPECT_NE(other.err.find("disk save " + path("disk.sav") +
                             " is made for a different disk image; not applied, left as it is (move it away to "
                             "start from the image)\n"),
              std::string::npos);
    EXPECT_EQ(read_file(path("disk.sav")).size(), 44u + 12 + 65500);
}

// A run that ends before the drive has been idle for 60 frames leaves the
// program's write in the disk save all the same: the exit writes it, before
// the exit line counts the saves.
TEST_F(FdsRuntime, ExitWritesWhatTheTimersHaveNotYet) {
    write("disk.fds", fdsimg::image({fdsimg::side(files(true), 0, fdsimg::RAW)}, fdsimg::HEADER));
    run_result r;
    const std::string mem = boot("disk.fds", {"--save-file", path("disk.sav")}, &r, 90);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dumped(mem, "ram", 0x301), 0xA5);  // the write routine returned
    const std::string saved = "[cyc disk] f=90 saved 1 changed side to " + path("disk.sav") + "\n";
    const std::string exit_line = "fds: side 0 in the drive at exit, 37 disk bytes written, 1 disk save written to " +
                                  path("disk.sav");
    EXPECT_NE(r.out.find(saved), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(exit_line), std::string::npos) << r.out;
    EXPECT_LT(r.out.find(saved), r.out.find(exit_line));
    EXPECT_EQ(read_file(path("disk.sav")).size(), 44u + 12 + 65500);
}

TEST_F(FdsRuntime, BiosStartUpMessages) {
    write("disk.fds", fdsimg::image({fdsimg::side(files(false), 0, fdsimg::RAW)}, fdsimg::HEADER));
    run_result r = run({path("disk.fds"), "--headless", "--frames", "1", "--fds-bios", path("missing.rom")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              "Cannot read the FDS BIOS " + path("missing.rom") + " (--fds-bios): No such file or directory.\n");

    write("wrong.rom", std::string(8192, 'x'));
    r = run({path("disk.fds"), "--headless", "--frames", "1", "--fds-bios", path("wrong.rom")});
    EXPECT_EQ(r.code, 2);
    std::string xs(8192, 'x');
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "%s (--fds-bios) is not the FDS BIOS: 8192 bytes, CRC32 %08X; expected 8192 bytes, CRC32 "
                  "5E607DCF.\nTo use the right file, give --fds-bios the RAM Adapter BIOS.\n",
                  path("wrong.rom").c_str(), nes_crc32(0, reinterpret_cast<const uint8_t*>(xs.data()), xs.size()));
    EXPECT_EQ(r.err, expected);

    r = run({path("disk.fds"), "--headless", "--frames", "1"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, path("disk.fds") +
                         " needs the Famicom Disk System BIOS, and none is selected.\nTo provide it, give --fds-bios "
                         "FILE, or build with game.toml [fds] bios (the window reads [FDS] Bios in its config.ini; "
                         "headless runs do not).\n");

    r = run({path("disk.fds"), "--headless", "--frames", "1", "--fds-bios", path("bios.rom"), "--save-file",
             path("disk.fds")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, path("disk.fds") + " is the disk image; saves never write the image\n");
}

// A module that names a cartridge program refuses every disk image: the
// made-up cartridge record of the disk system is not its cartridge.
TEST_F(FdsRuntime, ModuleNamingACartridgeRefusesDiskImages) {
    write("disk.fds", fdsimg::image({fdsimg::side(files(false), 0, fdsimg::RAW)}, fdsimg::HEADER));
    run_result r = run({path("disk.fds"), "--headless", "--frames", "1", "--fds-bios", path("bios.rom")},
                       FERL_RUNTIME_NAMED_PATH);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("Cartridge metadata differs from the compiled program; regenerate native code\n"),
              std::string::npos)
        << r.err;
}

// A disk program's frame-log records end with the 171-byte disk-audio record.
TEST_F(FdsRuntime, FrameLogCarriesTheDiskAudioRecord) {
    write("disk.fds", fdsimg::image({fdsimg::side(files(false), 0, fdsimg::RAW)}, fdsimg::HEADER));
    run_result r = run({path("disk.fds"), "--headless", "--frames", "2", "--fds-bios", path("bios.rom"),
                        "--frame-log", path("frames.log")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string log = read_file(path("frames.log"));
    const size_t record = 324 + 2048 + 2048 + 32768 + 8192 + 122880 + 171;
    ASSERT_EQ(log.size(), 12 + 2 * record);
    EXPECT_EQ(uint8_t(log[12 + 32]), 171);
    EXPECT_EQ(uint8_t(log[12 + record - 171 + 10]), 232);  // master speed after power-on
}

// A disk program's square wave at F = $400 comes out of the WAV at
// F x 1789773 / 4194304 Hz.
TEST_F(FdsRuntime, WavPeaksAtTheWaveFrequency) {
    std::vector<fdsimg::file> f = files(false);
    f[0] = disk_file("SOUND");
    write("disk.fds", fdsimg::image({fdsimg::side(f, 0, fdsimg::RAW)}, fdsimg::HEADER));
    run_result r = run({path("disk.fds"), "--headless", "--frames", "150", "--fds-bios", path("bios.rom"),
                        "--wav-out", path("out.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string wav = read_file(path("out.wav"));
    ASSERT_GT(wav.size(), 44u);
    const uint32_t rate = uint8_t(wav[24]) | uint8_t(wav[25]) << 8 | uint8_t(wav[26]) << 16;
    const size_t count = (wav.size() - 44) / 2;
    std::vector<double> samples;
    // The last second and a half: the program has long started.
    for (size_t i = count - size_t(rate) * 3 / 2; i < count; ++i)
        samples.push_back(int16_t(uint8_t(wav[44 + 2 * i]) | uint8_t(wav[45 + 2 * i]) << 8));
    auto power = [&](double hz) {
        double re = 0, im = 0;
        const double w = 2 * M_PI * hz / rate;
        for (size_t i = 0; i < samples.size(); ++i) {
            re += samples[i] * std::cos(w * double(i));
            im += samples[i] * std::sin(w * double(i));
        }
        return re * re + im * im;
    };
    // A coarse scan, then a fine one around its peak.
    double best = 0, best_hz = 0;
    for (double hz = 300; hz < 600; hz += 1.0) {
        const double p = power(hz);
        if (p > best) best = p, best_hz = hz;
    }
    const double coarse = best_hz;
    for (double hz = coarse - 1; hz <= coarse + 1; hz += 0.02) {
        const double p = power(hz);
        if (p > best) best = p, best_hz = hz;
    }
    EXPECT_NEAR(best_hz, 0x400 * 1789773.0 / 4194304.0, 1.0);
}

// A state saved while the BIOS is reading the disk resumes the full run: the
// media block and the adapter come back, and the hash lines of the frames
// after the saved one are those of the run that never stopped. A state of
// another disk image is refused.
TEST_F(FdsRuntime, SaveStatesResumeInTheMiddleOfALoad) {
    write("disk.fds", fdsimg::image({fdsimg::side(files(true), 0, fdsimg::RAW)}, fdsimg::HEADER));
    const auto lines = [&](const std::string& name) {
        std::vector<std::string> out;
        std::istringstream in(read_file(path(name)));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    const std::vector<std::string> common = {path("disk.fds"), "--frames", "150", "--fds-bios", path("bios.rom")};
    std::vector<std::string> full = common;
    for (const std::string& a : {std::string("--hash-out"), path("full.txt"), std::string("--save-state"),
                                 "30:" + path("s.state")})
        full.push_back(a);
    run_result r = run(full);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> resumed = common;
    for (const std::string& a : {std::string("--hash-out"), path("part.txt"), std::string("--load-state"),
                                 path("s.state")})
        resumed.push_back(a);
    r = run(resumed);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> a = lines("full.txt"), b = lines("part.txt");
    ASSERT_EQ(a.size(), 150u);
    ASSERT_EQ(b.size(), 119u);
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], a[31 + i]) << "frame " << 31 + i;

    // The same program on a disk whose side differs: refused before anything ran.
    write("other.fds", fdsimg::image({fdsimg::side(files(false), 0, fdsimg::RAW)}, fdsimg::HEADER));
    std::vector<std::string> other = {path("other.fds"), "--frames", "40", "--fds-bios", path("bios.rom"),
                                      "--load-state", path("s.state")};
    r = run(other);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("save state of another disk image or FDS options"), std::string::npos) << r.err;
}
namespace {

// The loading assist with the stand-in BIOS: the boot side's program asks
// the BIOS for the side whose disk ID is name, then sets its marker.
bytes side_named(const std::vector<fdsimg::file>& f, const char* name) {
    bytes s = fdsimg::side(f, 0, fdsimg::RAW);
    for (int i = 0; i < 10; ++i) s[15 + i] = 0;
    s[15] = 0x01;
    for (int i = 0; i < 4; ++i) s[16 + i] = uint8_t(name[i]);
    return s;
}

bytes asking_program(const char* wanted) {
    bytes p = {0xA9, 0x13, 0x85, 0xFA, 0xA9, 0x60, 0x85, 0xFB, 0x20, 0x03, 0xE0,
               0xA9, 0x5A, 0x8D, 0x00, 0x03, 0x4C, 0x10, 0x60};
    p.push_back(0x01);
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(wanted[i]));
    p.resize(p.size() + 5, 0);
    return p;
}

class FdsAssistRuntime : public FdsRuntime {
protected:
    void SetUp() override {
        FdsRuntime::SetUp();
        char toml[128];
        std::snprintf(toml, sizeof toml, "crc32 = 0x%08X\nhle_id_check = 0xE006\nhle_id_pointer = 0xFA\n", bios_crc);
        write("bios.toml", toml);
    }
    // Sides named AAAA (the boot side, with the program), BBBB and CCCC,
    // each but the first with a file of its own at $0320.
    void make_image(const char* wanted) const { make_image(asking_program(wanted)); }
    void make_image(const bytes& program) const {
        std::vector<bytes> sides;
        sides.push_back(side_named({{0, 0x6000, 0, program},
                                    {0, 0xDFF6, 0, {0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60}}},
                                   "AAAA"));
        sides.push_back(side_named({{0, 0x0320, 0, bytes(4, 0xB1)}}, "BBBB"));
        sides.push_back(side_named({{0, 0x0320, 0, bytes(4, 0xC1)}}, "CCCC"));
        write("three.fds", fdsimg::image(sides, fdsimg::HEADER));
    }
};

// The ring lines of one kind.
std::vector<std::string> ring_lines(const std::string& dump, const std::string& what) {
    std::vector<std::string> out;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line))
        if (line.find(what) != std::string::npos) out.push_back(line);
    return out;
}

// The frame of a ring line (its second column).
unsigned long long frame_of(const std::string& line) {
    std::istringstream in(line);
    unsigned long long index = 0, frame = 0;
    in >> index >> frame;
    return frame;
}

// The details of the assist's decisions ("fds.hle" lines but the
// configuration), in order, each with its frame: "12 eject side=0 hold=3".
std::vector<std::string> decisions(const std::string& ring) {
    std::vector<std::string> out;
    for (const std::string& line : ring_lines(ring, " fds.hle ")) {
        const std::string detail = line.substr(line.find(" fds.hle ") + 9);
        if (detail.rfind("config", 0) != 0) out.push_back(std::to_string(frame_of(line)) + " " + detail);
    }
    return out;
}

TEST_F(FdsAssistRuntime, SwapPutsInTheSideTheProgramAsksForAndItsFileLoads) {
    make_image("CCCC");
    run_result r;
    std::string mem = boot("three.fds", {"--fds-hle", "all", "--ring-out", path("ring.txt")}, &r, 240);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("fds hle: auto-swap on (cli), fast-load on (cli)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fds hle: HLE SWAP FAST; 1 disk-ID request seen, 1 auto swap, 0 disk bumps, 1 load span, "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dumped(mem, "ram", 0x0300), 0x5A);
    EXPECT_EQ(dumped(mem, "ram", 0x0320), 0xC1);
    const std::string ring = read_file(path("ring.txt"));
    auto swap = ring_lines(ring, "swap side=2 matches=4");
    auto eject = ring_lines(ring, "eject side=0 hold=3");
    auto insert = ring_lines(ring, "insert side=2 round=0");
    ASSERT_EQ(swap.size(), 1u) << ring.substr(0, 4000);
    ASSERT_EQ(eject.size(), 1u);
    ASSERT_EQ(insert.size(), 1u);
    // Frames: the eject at the request's frame end, the insert two frame
    // ends later.
    EXPECT_EQ(frame_of(eject[0]), frame_of(swap[0]));
    EXPECT_EQ(frame_of(insert[0]), frame_of(eject[0]) + 2);
    // The BIOS waits for the drive through the eject and the insert, then
    // reads the new side: no retry, so no second request.
    EXPECT_TRUE(ring_lines(ring, "keep side").empty());
}

TEST_F(FdsAssistRuntime, WithoutTheAssistTheProgramWaitsAndNothingSwaps) {
    struct row {
        const char* wanted;
        const char* event;
    };
    // With auto-swap and no matching side, the wait loop's polls bring a
    // bump of the side in the drive.
    for (const row& c : {row{"BBBB", "fds.hle"}, row{"ZZZZ", "wait put_back=0 poll_frames=20"}}) {
        SCOPED_TRACE(c.wanted);
        make_image(c.wanted);
        run_result r;
        std::vector<std::string> extra = {"--ring-out", path("ring.txt")};
        if (std::strcmp(c.wanted, "ZZZZ") == 0) extra.insert(extra.end(), {"--fds-hle", "auto-swap"});
        std::string mem = boot("three.fds", extra, &r, 120);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(dumped(mem, "ram", 0x0300), 0x5A);
        const std::string ring = read_file(path("ring.txt"));
        EXPECT_FALSE(ring_lines(ring, "fds.idreq").empty());
        if (std::strcmp(c.wanted, "BBBB") == 0) {
            EXPECT_TRUE(ring_lines(ring, c.event).empty());  // no assist decisions at all
            EXPECT_NE(r.out.find("fds hle: HLE OFF; 1 disk-ID request seen, 0 auto swaps, 0 disk bumps, "),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("fds: side 0 in the drive at exit"), std::string::npos) << r.out;
        } else {
            EXPECT_FALSE(ring_lines(ring, "nomatch drive=0").empty());
            EXPECT_FALSE(ring_lines(ring, c.event).empty()) << ring.substr(0, 3000);
        }
    }
}

}  // namespace

namespace {

TEST_F(FdsAssistRuntime, UnknownAssistWordsEndStartUp) {
    make_image("AAAA");
    run_result r;
    boot("three.fds", {"--fds-hle", "fast-load,warp"}, &r, 1);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "--fds-hle: unknown word at 'warp' (auto-swap, fast-load, all, off)\n");
    setenv("CARVALLEX_FDS_HLE", "on turbo", 1);
    boot("three.fds", {}, &r, 1);
    unsetenv("CARVALLEX_FDS_HLE");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "CARVALLEX_FDS_HLE: unknown word at 'turbo' (auto-swap, fast-load, all, off)\n");
}

}  // namespace

namespace {

// A host eject scheduled while the assist holds the old side out (the frames
// after the request's frame end, up to the one whose frame end inserts)
// cancels the insert and leaves the drive empty; one frame later the target
// is already in and the eject takes it out.
TEST_F(FdsAssistRuntime, ScheduledEjectBetweenTheAssistsEjectAndInsertCancelsTheInsert) {
    make_image("CCCC");
    const std::vector<std::string> options = {"--fds-hle", "auto-swap", "--ring-out", path("ring.txt")};
    run_result r;
    boot("three.fds", options, &r, 120);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto swap = ring_lines(read_file(path("ring.txt")), "swap side=2 matches=4");
    ASSERT_EQ(swap.size(), 1u);
    const unsigned long long request = frame_of(swap[0]);

    struct row {
        unsigned long long after;  // frames after the request's
        bool cancels;
    };
    for (const row& c : {row{1, true}, row{2, true}, row{3, false}}) {
        SCOPED_TRACE(c.after);
        const std::string at = std::to_string(request + c.after), requested = std::to_string(request);
        std::vector<std::string> extra = options;
        extra.insert(extra.end(), {"--fds-event", at + ":eject"});
        const std::string mem = boot("three.fds", extra, &r, 120);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> seen = decisions(read_file(path("ring.txt")));
        std::vector<std::string> expected = {requested + " swap side=2 matches=4", requested + " eject side=0 hold=3"};
        if (c.cancels) {
            expected.push_back(at + " cancel side=2 step=2");
            EXPECT_NE(r.out.find("[cyc disk] f=" + at + " eject (drive already empty)\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("fds: side -1 in the drive at exit"), std::string::npos) << r.out;
            EXPECT_NE(dumped(mem, "ram", 0x0300), 0x5A);  // the BIOS still waits for a side
        } else {
            expected.push_back(std::to_string(request + 2) + " insert side=2 round=0");
            EXPECT_NE(r.out.find("[cyc disk] f=" + at + " eject\n"), std::string::npos) << r.out;
        }
        EXPECT_EQ(seen, expected);
    }
}

// The "[cyc disk]" lines of scheduled disk events, disk-action presses
// included, with the assist off. The disk action and the events share the
// remembered side: the insert without a side at 111 puts back the side the
// press at 110 took out; the action's own target is then dropped.
TEST_F(FdsAssistRuntime, DiskEventLines) {
    make_image("AAAA");
    std::vector<std::string> extra;
    for (const char* e : {"70:select=B", "71:eject", "72:eject", "73:select=9", "73:select=2A", "74:insert",
                          "75:insert=A", "76:action", "77:action", "110:action", "111:insert"})
        extra.insert(extra.end(), {"--fds-event", e});
    run_result r;
    boot("three.fds", extra, &r, 150);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[cyc disk]", 0) == 0) lines.push_back(line);
    const std::vector<std::string> expected = {
        "[cyc disk] f=70 select side 1 (refused: drive not empty or no such side)",
        "[cyc disk] f=71 eject",
        "[cyc disk] f=72 eject (drive already empty)",
        "[cyc disk] f=73 select side 9 (refused: drive not empty or no such side)",
        "[cyc disk] f=73 select side 2",
        "[cyc disk] f=74 insert side 2",
        "[cyc disk] f=75 insert side 0 (refused: drive not empty or no such side)",
        "[cyc disk] f=76 disk action: peek (side 2, target -1)",
        "[cyc disk] f=77 eject side 2 (disk action)",
        "[cyc disk] f=77 disk action: swap (side -1, target 0)",
        "[cyc disk] f=107 insert side 0 (disk action)",
        "[cyc disk] f=110 eject side 0 (disk action)",
        "[cyc disk] f=110 disk action: swap (side -1, target 1)",
        "[cyc disk] f=111 insert side 0",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_NE(r.out.find("fds: side 0 in the drive at exit"), std::string::npos) << r.out;
}

// A save state made while the disk action's delayed insert is pending brings
// the insert back at its frame in the run that loads it.
TEST_F(FdsAssistRuntime, SaveStateKeepsThePendingDiskActionInsert) {
    make_image("AAAA");
    run_result r;
    boot("three.fds", {"--fds-event", "60:action", "--fds-event", "61:action", "--save-state", "70:" + path("s.state")},
         &r, 100);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string insert = "[cyc disk] f=91 insert side 1 (disk action)\n";
    ASSERT_NE(r.out.find("[cyc disk] f=61 eject side 0 (disk action)\n"), std::string::npos) << r.out;
    ASSERT_NE(r.out.find(insert), std::string::npos) << r.out;
    boot("three.fds", {"--load-state", path("s.state")}, &r, 100);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(insert), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fds: side 1 in the drive at exit"), std::string::npos) << r.out;
}

// A state saved inside the disk button's toast window (after the peek at 100,
// before the press at 110 that swaps) resumes so that the presses at 110 and
// 112 swap and move on as in the run without the load; loading a state
// saved before the peek gives the peek back at 100.
TEST_F(FdsAssistRuntime, SaveStateInsideTheToastWindowKeepsTheNextPressASwap) {
    std::vector<bytes> sides;
    sides.push_back(side_named({{0, 0x6000, 0, asking_program("AAAA")},
                                {0, 0xDFF6, 0, {0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60}}},
                               "AAAA"));
    sides.push_back(side_named({{0, 0x0320, 0, bytes(4, 0xB1)}}, "BBBB"));
    write("two.fds", fdsimg::image(sides, fdsimg::HEADER));
    const auto lines = [&](const std::string& name) {
        std::vector<std::string> out;
        std::istringstream in(read_file(path(name)));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    std::vector<std::string> presses;
    for (const char* e : {"100:action", "110:action", "112:action"}) presses.insert(presses.end(), {"--fds-event", e});
    std::vector<std::string> extra = presses;
    extra.insert(extra.end(), {"--hash-out", path("full.txt"), "--save-state", "105:" + path("in.state"),
                               "--save-state", "90:" + path("before.state")});
    run_result r;
    boot("two.fds", extra, &r, 180);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_NE(r.out.find("[cyc disk] f=110 disk action: swap (side -1, target 1)\n"), std::string::npos) << r.out;
    ASSERT_NE(r.out.find("[cyc disk] f=112 disk action: next side (side -1, target 0)\n"), std::string::npos)
        << r.out;
    const std::vector<std::string> full = lines("full.txt");
    ASSERT_EQ(full.size(), 180u);

    struct row {
        const char* state;
        size_t first;  // the frame the loaded run continues at
    };
    for (const row& c : {row{"in.state", 106}, row{"before.state", 91}}) {
        SCOPED_TRACE(c.state);
        extra = presses;
        extra.insert(extra.end(), {"--hash-out", path("part.txt"), "--load-state", path(c.state)});
        boot("two.fds", extra, &r, 180);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("[cyc disk] f=110 disk action: swap (side -1, target 1)\n"), std::string::npos)
            << r.out;
        const std::vector<std::string> part = lines("part.txt");
        ASSERT_EQ(part.size(), 180u - c.first);
        for (size_t i = 0; i < part.size(); ++i) ASSERT_EQ(part[i], full[c.first + i]) << "frame " << c.first + i;
    }
}

// A program that polls the drive status at its own prompt, asking the BIOS
// for no disk ID: the first poll-wait swap puts the same side back, each
// later one moves to the next side, wrapping to side 0; every swap ejects
// at once and inserts ten frame ends later.
TEST_F(FdsAssistRuntime, PollWaitBumpsTheSideThenMovesOnAndWraps) {
    make_image(disk_file("POLLER").data);
    run_result r;
    const std::string mem = boot("three.fds", {"--fds-hle", "auto-swap", "--ring-out", path("ring.txt")}, &r, 180);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> seen = decisions(read_file(path("ring.txt")));
    ASSERT_GE(seen.size(), 12u) << r.out;
    const char* expected[][3] = {
        {"wait put_back=0 poll_frames=20", "eject side=0 hold=10", "insert side=0 round=1"},
        {"wait put_back=1 poll_frames=20", "eject side=0 hold=10", "insert side=1 round=2"},
        {"wait put_back=2 poll_frames=20", "eject side=1 hold=10", "insert side=2 round=3"},
        {"wait put_back=0 poll_frames=20", "eject side=2 hold=10", "insert side=0 round=4"},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::string& wait = seen[3 * i];
        const std::string& eject = seen[3 * i + 1];
        const std::string& insert = seen[3 * i + 2];
        EXPECT_EQ(wait.substr(wait.find(' ') + 1), expected[i][0]);
        EXPECT_EQ(eject.substr(eject.find(' ') + 1), expected[i][1]);
        EXPECT_EQ(insert.substr(insert.find(' ') + 1), expected[i][2]);
        EXPECT_EQ(std::stoull(eject), std::stoull(wait));
        EXPECT_EQ(std::stoull(insert), std::stoull(eject) + 10);
    }
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_NE(r.out.find("fds hle: HLE SWAP; 0 disk-ID requests seen, 3 auto swaps, 1 disk bump, "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dumped(mem, "ram", 0x0330), 4);  // the program saw every change
}

}  // namespace

}  // namespace fds_runtime_test
