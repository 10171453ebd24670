// Every file the runtime reads, and every file it replaces, met with what a
// path may name instead of the file it expects: nothing, a folder, a FIFO, a
// device that never ends, a file larger than its format, a read-only file.
// Each is refused promptly with its own reason, within a bounded address
// space; a refused replacement leaves the old file byte for byte with its
// permissions.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cart/fds_media.h"
#include "cart/fds_options.h"
#include "battery_image.h"
#include "child_process.h"
#include "fds_images.h"
#include "host/fds_save.h"
#include "machine/loader.h"
#include "platform/file_io.h"
#include "platform/save_atomic.h"
#include "window/settings.h"

namespace file_inputs_test {

namespace {

using child_program::HANG_SECONDS;
using child_program::limited_run;
using child_program::NOBODY;
using child_program::read_file;
using child_program::run_limited;

// Address space a run may take: far more than the runtime needs, far less
// than a read without bound takes. Sanitized builds reserve terabytes of
// shadow address space and run without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t ADDRESS_SPACE = RLIM_INFINITY;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr rlim_t ADDRESS_SPACE = RLIM_INFINITY;
#else
constexpr rlim_t ADDRESS_SPACE = rlim_t(1) << 30;
#endif
#else
constexpr rlim_t ADDRESS_SPACE = rlim_t(1) << 30;
#endif

// A one-side disk in the header layout, its side a whole 65,500 bytes.
std::string disk_image(const std::vector<uint8_t>& side_bytes) {
    std::string side(side_bytes.begin(), side_bytes.end());
    side.resize(65500, '\0');
    return std::string("FDS\x1a\x01", 5) + std::string(11, '\0') + side;
}

std::string ordinary_disk() { return disk_image(fdsimg::side({}, 0, fdsimg::HEADER)); }

// A disk whose program writes a file with the BIOS's write routine soon
// after it boots (tests/asm/fds_disk.s), so its run has a disk save to write.
std::string writing_disk() {
    const std::string records = read_file(std::string(FERL_TESTPROG_DIR) + "/fds_disk.nes");
    const std::vector<uint8_t> bytes(records.begin(), records.end());
    std::vector<fdsimg::file> files;
    for (const char* name : {"SAVEPROG", "TILES", "HIGHID", "SAVEPARM", "VECTORS"}) {
        bool found = false;
        files.push_back(fdsimg::assembled(bytes, name, &found));
        EXPECT_TRUE(found) << name;
    }
    const std::vector<uint8_t> image = fdsimg::image({fdsimg::side(files, 0, fdsimg::RAW)}, fdsimg::HEADER);
    return std::string(image.begin(), image.end());
}

// A side packed with 2-byte file-amount blocks from end to end: every two
// image bytes become 127 stream bytes.
std::string dense_disk(int sides) {
    std::vector<uint8_t> side;
    const std::vector<uint8_t> info = fdsimg::disk_info(0);
    side.insert(side.end(), info.begin(), info.end());
    while (side.size() + 2 <= 65500) {
        side.push_back(2);
        side.push_back(1);
    }
    std::string one(side.begin(), side.end());
    std::string image = std::string("FDS\x1a", 4) + char(sides) + std::string(11, '\0');
    for (int s = 0; s < sides; ++s) image += one;
    return image;
}

// The names in a folder, each followed by a space.
std::string listing(const std::string& dir) {
    std::string names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) names += std::string(e->d_name) + " ";
        closedir(d);
    }
    return names;
}

class FileInputs : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_filesXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // As root the runs drop to an ordinary user, so file modes count.
        user = getuid() == 0 ? NOBODY : getuid();
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        chmod(path(name).c_str(), mode);
        if (getuid() == 0) {
            EXPECT_EQ(chown(path(name).c_str(), user, user), 0);
        }
    }
    // A file that reports `size` bytes without taking the disk space.
    void sparse(const std::string& name, off_t size) const {
        write(name, "");
        ASSERT_EQ(truncate(path(name).c_str(), size), 0);
    }

    // The runs: as the ordinary user when root, in the bounded address space.
    child_program::limits bounded() const {
        child_program::limits lim;
        lim.unprivileged = user != getuid();
        lim.address_space = ADDRESS_SPACE;
        return lim;
    }

    std::string dir;
    uid_t user = 0;  // NOBODY when the tests run as root, who ignores file modes
};

// What a path names instead of the file a reader expects.
enum bad_kind { MISSING, FOLDER, FIFO, ZERO, LARGE, READ_ONLY };
const char* const KIND_NAMES[] = {"missing", "folder", "FIFO", "/dev/zero", "too large", "read-only"};

TEST_F(FileInputs, EveryReaderAndReplacementRefusesWhatIsNotItsFile) {
    const std::string program = std::string(FERL_TESTPROG_DIR) + "/headless_frames.nes";
    const std::string bios_bytes = read_file(std::string(FERL_TESTPROG_DIR) + "/fds_bios.nes");
    ASSERT_EQ(bios_bytes.size(), 8192u);
    write("game.nes", battery_image());
    write("disk.fds", ordinary_disk());
    write("bios.rom", bios_bytes);
    const std::string bios_crc = [&] {
        char text[64];
        std::snprintf(text, sizeof text, "crc32 = 0x%08X\n",
                      nes_crc32(0, reinterpret_cast<const uint8_t*>(bios_bytes.data()), bios_bytes.size()));
        return std::string(text);
    }();
    write("bios.toml", bios_crc);
    const std::string game = path("game.nes"), disk = path("disk.fds"), bios = path("bios.rom");
    // A disk save of a disk whose program writes: one that records no
    // changed side (built here for that image), so the run's write makes a
    // save to write over it.
    static std::string writing_bytes;  // the loaded media may keep the image
    writing_bytes = writing_disk();
    write("writing.fds", writing_bytes);
    const std::string writing = path("writing.fds");
    const std::string disk_save = [&] {
        cyc_fds_options options;
        cyc_fds_default_options(&options);
        const auto* image = reinterpret_cast<const uint8_t*>(writing_bytes.data());
        fds_image_identity identity;
        std::vector<uint8_t> file;
        uint32_t stored = 1;
        const char* why = nullptr;
        const bool built = cyc_load_fds(reinterpret_cast<const uint8_t*>(bios_bytes.data()), bios_bytes.size(), image,
                                        writing_bytes.size(), &options) &&
                           nes_fds_identity(image, writing_bytes.size(), false, &identity) &&
                           fds_save_build(identity, options, &file, &stored, &why);
        EXPECT_TRUE(built && stored == 0) << (why ? why : "");
        return std::string(file.begin(), file.end());
    }();
    ASSERT_FALSE(disk_save.empty());

    // A reader: the arguments around the bad path ("@" stands for it), and
    // the line standard error must hold for each kind ("" where the kind
    // does not apply, "-" where the run goes on as with no file). A folder,
    // a FIFO and /dev/zero are named as "<before><kind><after>".
    struct reader {
        const char* name;
        std::vector<std::string> args;
        std::string missing, before, after, large, read_only;
        off_t large_size;           // a size past what the format holds
        std::string previous = "";  // the read-only target's contents, a file the reader takes
    };
    const std::string no_such = "No such file or directory";
    const std::string text = "# the previous contents\n", battery(8192, '\x11');
    const std::string read = "cannot read @: ", zapper = "cannot read Zapper input @: ";
    // A file the run also writes (a save, a merged log) is checked as an
    // output before the run, which refuses what it could not write.
    const std::string write_refused = "cannot write @: ";
    const std::string fds_bios = "Cannot read the FDS BIOS @ (--fds-bios): ";
    const reader readers[] = {
        {"image", {"@", "--frames", "1"}, "@: cannot open (" + no_such + ")", "@: ", "",
         "@: too large for an image (2147483648 bytes, at most 134218256)", "", off_t(1) << 31},
        {"--load-state", {program, "--frames", "1", "--load-state", "@"}, "--load-state @: no save state there",
         "--load-state @: the save state file ", "", "--load-state @: save state file is too large", "",
         off_t(1) << 31},
        {"--save-file (cartridge)", {game, "--frames", "3", "--save-file", "@"}, "-", write_refused, "",
         "invalid save @: expected exactly 8192 bytes", write_refused + "is read-only", off_t(1) << 31, battery},
        {"--save-file (disk)", {disk, "--frames", "1", "--fds-bios", bios, "--save-file", "@"}, "-", write_refused,
         "", "cannot read disk save @: is larger than", "", off_t(1) << 31},
        {"--save-file (disk, written)", {writing, "--frames", "90", "--fds-bios", bios, "--save-file", "@"}, "", "",
         "", "", write_refused + "is read-only", 0, disk_save},
        {"--fds-bios", {disk, "--frames", "1", "--fds-bios", "@"}, fds_bios + no_such + ".", fds_bios, ".",
         "@ (--fds-bios) is not the FDS BIOS: it is larger than 8192 bytes (2147483648 bytes); expected 8192 bytes",
         "", off_t(1) << 31},
        {"--fds-import-ips", {disk, "--frames", "1", "--fds-bios", bios, "--fds-import-ips", "@"}, read + no_such,
         read, "", read + "is larger than", "", off_t(1) << 31},
        {"--input", {program, "--frames", "1", "--input", "@"}, read + no_such, read, "", read + "is larger than", "",
         off_t(1) << 31},
        {"--zapper-input", {program, "--frames", "1", "--zapper-port", "2", "--zapper-input", "@"},
         zapper + no_such, zapper, "", zapper + "is larger than", "", off_t(1) << 31},
        {"--capture-log", {program, "--frames", "1", "--capture-log", "@"}, "-", write_refused, "",
         "cannot read capture log @ (is larger than", write_refused + "is read-only", off_t(1) << 31, text},
        {"--miss-log", {program, "--frames", "1", "--interp-only", "--miss-log", "@"}, "-", write_refused, "",
         read + "is larger than", write_refused + "is read-only", off_t(1) << 34, text},
        {"--save-state", {program, "--frames", "2", "--save-state", "1:@"}, "", "", "", "",
         write_refused + "is read-only", 0, text},
        {"--fds-export-ips", {writing, "--frames", "90", "--fds-bios", bios, "--fds-export-ips", "@"}, "", "", "", "",
         "cannot write @: is read-only", 0, text},
    };
    for (const reader& r : readers) {
        for (int kind = MISSING; kind <= READ_ONLY; ++kind) {
            const std::string want = kind == MISSING     ? r.missing
                                      : kind == LARGE     ? r.large
                                      : kind == READ_ONLY ? r.read_only
                                      : r.before.empty()  ? ""
                                      : r.before + (kind == FOLDER ? "is a folder" : "is not a regular file") + r.after;
            if (want.empty()) continue;
            // Only the test's own file is ever removed, never the device.
            std::remove(path("bad").c_str());
            const std::string bad = kind == ZERO ? "/dev/zero" : path("bad");
            if (kind == FOLDER) {
                ASSERT_EQ(mkdir(bad.c_str(), 0777), 0);
            }
            if (kind == FIFO) {
                ASSERT_EQ(mkfifo(bad.c_str(), 0666), 0);
            }
            if (kind == LARGE) sparse("bad", r.large_size);
            if (kind == READ_ONLY) write("bad", r.previous, 0444);
            std::vector<std::string> args = {FERL_RUNTIME_PATH};
            for (const std::string& a : r.args) {
                std::string arg = a;
                const size_t at = arg.find('@');
                if (at != std::string::npos) arg.replace(at, 1, bad);
                args.push_back(arg);
            }
            const limited_run got = run_limited(args, dir, bounded());
            const std::string label = std::string(r.name) + " / " + KIND_NAMES[kind];
            EXPECT_FALSE(got.hung) << label;
            if (want == "-") {
                EXPECT_EQ(got.code, 0) << label << ": " << got.err;
                continue;
            }
            std::string line = want;
            for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, bad);
            EXPECT_EQ(got.code, 2) << label << ": " << got.err;
            EXPECT_NE(got.err.find(line), std::string::npos) << label << ": wanted \"" << line << "\" in\n"
                                                             << got.err;
            if (kind == READ_ONLY) {
                struct stat st{};
                ASSERT_EQ(stat(bad.c_str(), &st), 0) << label;
                EXPECT_EQ(st.st_mode & 07777, 0444u) << label;
                EXPECT_EQ(read_file(bad), r.previous) << label;
            }
            if (kind != ZERO) {
                // No temporary file is left beside the target.
                const std::string names = listing(dir);
                EXPECT_EQ(names.find("bad.tmp"), std::string::npos) << label << ": " << names;
            }
        }
    }
}

// A disk whose side is packed with tiny blocks builds a stream no real side
// could hold: refused at load, naming the side, within a bounded address
// space (255 such sides once took gigabytes).
TEST_F(FileInputs, DiskPackedBeyondARealSideIsRefusedAtLoad) {
    write("dense.fds", dense_disk(255));
    const std::string bios = read_file(std::string(FERL_TESTPROG_DIR) + "/fds_bios.nes");
    write("bios.rom", bios);
    write("bios.toml", fdsimg::bios_toml(bios));
    const limited_run got =
        run_limited({FERL_RUNTIME_PATH, path("dense.fds"), "--frames", "1", "--fds-bios", path("bios.rom")}, dir,
                    bounded());
    EXPECT_FALSE(got.hung);
    EXPECT_EQ(got.code, 2) << got.err;
    EXPECT_NE(got.err.find("cannot load disk image " + path("dense.fds") +
                           ": side 0 builds a 4159412-byte stream, more than the 1048576 bytes a disk side can hold"),
              std::string::npos)
        << got.err;
}

// A disk image has at most 255 sides: a raw or QD image counted past that is
// refused with its count before the BIOS is looked for or a side is built,
// and one of 255 sides runs. One of no whole side (a raw or QD image shorter
// than a side, a header that counts none) is refused as such, not as a
// cartridge. A disk whose side streams do not fit in the address space is
// refused as out of memory, where an ordinary disk runs.
TEST_F(FileInputs, DiskImagesOfNoOrTooManySidesOrTooLittleMemoryAreRefusedWithTheReason) {
    const std::string bios = read_file(std::string(FERL_TESTPROG_DIR) + "/fds_bios.nes");
    write("bios.rom", bios);
    write("bios.toml", fdsimg::bios_toml(bios));
    // The densest real side (as below), 255 times: about 526 MB of streams.
    std::vector<fdsimg::file> empty_files(3849);
    for (size_t i = 0; i < empty_files.size(); ++i) empty_files[i] = {uint8_t(i), 0x6000, 0, {}};
    const std::string dense_side = disk_image(fdsimg::side(empty_files, 0, fdsimg::HEADER)).substr(16);
    auto raw = [](size_t size) {
        std::string image(size, '\0');
        image.replace(0, 15, "\x01*NINTENDO-HVC*", 15);
        return image;
    };
    struct row {
        const char* name;
        std::string file, bytes;
        bool bios;             // --fds-bios given
        rlim_t address_space;  // RLIM_INFINITY: the bounded space of the other runs
        int code;
        std::string err;  // the line standard error holds, "@" for the file
    };
    const rlim_t LIMITED = rlim_t(256) << 20;
    const std::string sides = "cannot load disk image @: it has 256 sides; at most 255 are supported";
    const std::string no_side = "cannot load disk image @: it holds no disk side";
    const row rows[] = {
        {"raw, shorter than a side", "raw.fds", raw(65499), false, RLIM_INFINITY, 2, no_side},
        {"header counting no side", "none.fds", std::string("FDS\x1a", 4) + std::string(12 + 65500, '\0'), false,
         RLIM_INFINITY, 2, no_side},
        {"QD, shorter than a side", "short.qd", std::string(1000, 'q'), false, RLIM_INFINITY, 2, no_side},
        {"raw, 256 sides", "raw.fds", raw(256 * 65500), false, RLIM_INFINITY, 2, sides},
        {"QD, 256 sides", "raw.qd", raw(256 * 65536), false, RLIM_INFINITY, 2, sides},
        {"raw, 255 sides", "raw.fds", raw(255 * 65500), true, RLIM_INFINITY, 0, ""},
        {"one side in 256 MiB", "one.fds", ordinary_disk(), true, LIMITED, 0, ""},
        {"255 dense sides in 256 MiB", "dense.fds",
         std::string("FDS\x1a\xff", 5) + std::string(11, '\0') + [&] {
             std::string all;
             for (int s = 0; s < 255; ++s) all += dense_side;
             return all;
         }(),
         true, LIMITED, 2, "cannot load disk image @: out of memory"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        child_program::limits lim = bounded();
        if (r.address_space != RLIM_INFINITY) {
            if (ADDRESS_SPACE == RLIM_INFINITY) continue;  // sanitized: no bound on the address space
            lim.address_space = r.address_space;
        }
        write(r.file, r.bytes);
        std::vector<std::string> args = {FERL_RUNTIME_PATH, path(r.file), "--frames", "1"};
        if (r.bios) {
            args.push_back("--fds-bios");
            args.push_back(path("bios.rom"));
        }
        const limited_run got = run_limited(args, dir, lim);
        std::remove(path(r.file).c_str());
        EXPECT_FALSE(got.hung);
        EXPECT_EQ(got.code, r.code) << got.err;
        std::string line = r.err;
        if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, path(r.file));
        EXPECT_NE(got.err.find(line), std::string::npos) << got.err;
    }
}

// The densest layout a real side holds (disk info, file amount, then empty
// files to the end of the side) loads, and every side stays within what a
// disk save stores; two-byte blocks packed end to end do not load.
TEST_F(FileInputs, MediaLoadsEveryRealLayoutAndNoDenserOne) {
    std::vector<fdsimg::file> empty_files(3849);
    for (size_t i = 0; i < empty_files.size(); ++i) empty_files[i] = {uint8_t(i), 0x6000, 0, {}};
    std::vector<uint8_t> side = fdsimg::side(empty_files, 0, fdsimg::HEADER);
    ASSERT_LE(side.size(), 65500u);
    const std::string real = disk_image(side);
    for (int profile = 0; profile < 3; ++profile) {
        cyc_fds_options options;
        cyc_fds_default_options(&options);
        options.profile = profile;
        ASSERT_TRUE(cyc_fds_load_media(reinterpret_cast<const uint8_t*>(real.data()), real.size(), &options))
            << profile;
        uint32_t size = 0;
        ASSERT_NE(cyc_fds_side_stream(0, &size), nullptr);
        // The bounded profiles copy the 9 bytes after the last file behind a mark.
        EXPECT_EQ(size, profile == 0 ? 1031528u : 1031538u) << profile;
        EXPECT_LE(size, FDS_SIDE_STREAM_MAX);
        EXPECT_EQ(nes_fds_oversized_side(reinterpret_cast<const uint8_t*>(real.data()), real.size(), &options,
                                         nullptr),
                  -1);

        const std::string dense = dense_disk(2);
        uint32_t length = 0;
        EXPECT_EQ(nes_fds_oversized_side(reinterpret_cast<const uint8_t*>(dense.data()), dense.size(), &options,
                                         &length),
                  0)
            << profile;
        EXPECT_GT(length, FDS_SIDE_STREAM_MAX);
        EXPECT_FALSE(cyc_fds_load_media(reinterpret_cast<const uint8_t*>(dense.data()), dense.size(), &options));
        // The media loaded before stays as it was.
        EXPECT_EQ(cyc_fds_side_count(), 1u);
    }
}

// An imported IPS patch that packs a side with tiny blocks is refused like
// such an image: the disk keeps its sides, none longer than a save stores.
TEST_F(FileInputs, ImportedPatchCannotPackASideBeyondARealOne) {
    static std::string image;  // the save code keeps the image pointer
    image = ordinary_disk();
    cyc_fds_options options;
    cyc_fds_default_options(&options);
    const std::vector<uint8_t> bios(8192, 0xEA);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                             &options));
    uint32_t before = 0;
    ASSERT_NE(cyc_fds_side_stream(0, &before), nullptr);

    // One record from the file-amount block to the side's end: "02 01" pairs.
    const uint32_t offset = 16 + 56, size = 65500 - 56;
    std::string patch = "PATCH";
    patch += char(offset >> 16);
    patch += char(offset >> 8);
    patch += char(offset);
    patch += char(size >> 8);
    patch += char(size);
    for (uint32_t i = 0; i < size; ++i) patch += char(i % 2 ? 1 : 2);
    patch += "EOF";
    write("dense.ips", patch);

    EXPECT_FALSE(fds_save_open(nullptr, path("dense.ips").c_str(), nullptr,
                               reinterpret_cast<const uint8_t*>(image.data()), image.size(), &options));
    uint32_t after = 0;
    ASSERT_NE(cyc_fds_side_stream(0, &after), nullptr);
    EXPECT_EQ(after, before);
    EXPECT_LE(after, FDS_SIDE_STREAM_MAX);
}

// The replacement as a function: the old file's permissions carry over, and a
// target that is read-only, a folder or a FIFO is refused with its reason
// before anything is written (the FIFO without waiting for a reader).
TEST_F(FileInputs, ReplacementKeepsTheModeAndRefusesWhatItMustNotReplace) {
    write("kept.sav", "old", 0640);
    char why[160] = "";
    ASSERT_TRUE(save_atomic(path("kept.sav").c_str(), "new", 3, why, sizeof why)) << why;
    struct stat st{};
    ASSERT_EQ(stat(path("kept.sav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(path("kept.sav")), "new");

    ASSERT_EQ(mkdir(path("folder").c_str(), 0777), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    write("ro.sav", "old", 0444);
    struct row {
        const char* name;
        const char* reason;
    };
    const row rows[] = {{"folder", "is a folder"}, {"fifo", "is not a regular file"}, {"ro.sav", "is read-only"}};
    for (const row& r : rows) {
        const std::string target = path(r.name);
        // In a child dropped to an ordinary user: the check must hold for
        // the user, not for root who may write anything.
        const uid_t as = user;
        const int code = run_in_child([&] {
            if (as != getuid() && (setgroups(0, nullptr) != 0 || setgid(gid_t(as)) != 0 || setuid(as) != 0))
                return 10;
            char reason[160] = "";
            if (save_atomic(target.c_str(), "new", 3, reason, sizeof reason)) return 1;
            if (std::strcmp(reason, r.reason) != 0) return 2;
            return 0;
        });
        EXPECT_EQ(code, 0) << r.name;
    }
    EXPECT_EQ(read_file(path("ro.sav")), "old");
    ASSERT_EQ(stat(path("ro.sav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    const std::string names = listing(dir);
    EXPECT_EQ(names.find(".tmp"), std::string::npos) << names;
}

// The settings file: read only when it is a regular file (a FIFO does not
// stop the window from starting), replaced only when writable, its mode kept.
TEST_F(FileInputs, SettingsReadOnlyRegularFilesAndKeepTheirMode) {
    ASSERT_EQ(mkfifo(path("fifo.ini").c_str(), 0666), 0);
    ASSERT_EQ(mkdir(path("folder.ini").c_str(), 0777), 0);
    const int code = run_in_child([&] {
        alarm(HANG_SECONDS);  // a read that waits on the FIFO ends the child
        cyc_settings s;
        cyc_settings_default(&s);
        char* text = nullptr;
        size_t size = 0;
        FILE* err = open_memstream(&text, &size);
        if (!err) return 10;
        const bool fifo = cyc_settings_load(&s, path("fifo.ini").c_str(), err, nullptr);
        const bool folder = cyc_settings_load(&s, path("folder.ini").c_str(), err, nullptr);
        std::fclose(err);
        const std::string said = text ? text : "";
        std::free(text);
        if (fifo || folder) return 1;
        if (said != "cannot read settings " + path("fifo.ini") + ": is not a regular file\ncannot read settings " +
                        path("folder.ini") + ": is a folder\n")
            return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);

    cyc_settings s;
    cyc_settings_default(&s);
    write("config.ini", "[Video]\n", 0640);
    ASSERT_TRUE(cyc_settings_save(&s, path("config.ini").c_str(), nullptr));
    struct stat st{};
    ASSERT_EQ(stat(path("config.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(cyc_settings_save(&s, path("folder.ini").c_str(), nullptr));
    EXPECT_FALSE(cyc_settings_save(&s, path("fifo.ini").c_str(), nullptr));
}

// A settings file the window cannot read (a folder, a FIFO, one over its
// 1 MiB bound, one this user may not read) is refused with its reason, and
// the run goes on with the defaults without ever writing over it.
TEST_F(FileInputs, ASettingsFileThatCannotBeReadIsNeverWrittenOver) {
    write("game.nes", read_file(std::string(FERL_TESTPROG_DIR) + "/headless_frames.nes"));
    std::string large;
    while (large.size() <= (1u << 20)) large += "# the user's own notes, kept however long they grow\n";
    large += "[Display]\nWindowScale = 5\n";
    struct row {
        const char* name;
        const char* reason;
    };
    const row rows[] = {
        {"folder", "is a folder"},
        {"FIFO", "is not a regular file"},
        {"too large", "is larger than 1048576 bytes"},
        {"unreadable", "Permission denied"},
    };
    // A window runs from a copy of the program (its files are beside it).
    ASSERT_EQ(mkdir(path("prog").c_str(), 0755), 0);
    const std::string program = child_program::program_copy(FERL_RUNTIME_PATH, path("prog"));
    ASSERT_NE(program, "");
    // The window on SDL's dummy drivers, as the window tests run it.
    struct saved_env {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<saved_env> env;
    for (const char* name : {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "CARVALLEX_NO_LAUNCHER", "CARVALLEX_CYC_TCP"}) {
        const char* v = std::getenv(name);
        env.push_back({name, v ? v : "", v != nullptr});
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("CARVALLEX_NO_LAUNCHER", "1", 1);
    unsetenv("CARVALLEX_CYC_TCP");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string ini = path("config.ini");
        std::string command = "rm -rf '" + ini + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        if (r.name == std::string("folder")) {
            ASSERT_EQ(mkdir(ini.c_str(), 0777), 0);
        } else if (r.name == std::string("FIFO")) {
            ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
        } else if (r.name == std::string("too large")) {
            write("config.ini", large, 0644);
        } else {
            write("config.ini", "[Display]\nWindowScale = 5\n", 0200);  // written, never read back
        }
        struct stat before{};
        ASSERT_EQ(lstat(ini.c_str(), &before), 0);
        const limited_run got = run_limited({program, path("game.nes"), "--hidden", "--tcp", "-1", "--config",
                                             ini, "--exit-after", "3"},
                                            dir, bounded());
        EXPECT_FALSE(got.hung);
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_NE(got.err.find("cannot read settings " + ini + ": " + r.reason), std::string::npos) << got.err;
        const std::string kept =
            "settings " + ini + " left as they are: this run uses the defaults and does not save them\n";
        EXPECT_NE(got.err.find(kept), std::string::npos) << got.err;
        struct stat after{};
        ASSERT_EQ(lstat(ini.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        if (r.name == std::string("too large")) {
            EXPECT_TRUE(read_file(ini) == large);
        }
        if (r.name == std::string("unreadable")) {
            ASSERT_EQ(chmod(ini.c_str(), 0600), 0);
            EXPECT_EQ(read_file(ini), "[Display]\nWindowScale = 5\n");
        }
        const std::string names = listing(dir);
        EXPECT_EQ(names.find(".tmp"), std::string::npos) << names;
    }
    for (const saved_env& e : env) {
        if (e.set)
            setenv(e.name, e.value.c_str(), 1);
        else
            unsetenv(e.name);
    }
}

// The settings are replaced as every save is: through a temporary file of
// their own beside the target, created exclusively. Whatever already has the
// old fixed name config.ini.tmp (a file, a link to a file elsewhere, a FIFO)
// is neither written nor followed nor waited on; a read-only file is kept;
// two writers at once each replace the file whole.
TEST_F(FileInputs, SettingsReplaceThroughATemporaryFileOfTheirOwn) {
    cyc_settings s;
    cyc_settings_default(&s);
    const std::string ini = path("config.ini"), tmp = path("config.ini.tmp");
    write("elsewhere.txt", "not the settings\n");
    for (const char* kind : {"file", "link", "FIFO"}) {
        SCOPED_TRACE(kind);
        std::remove(tmp.c_str());
        write("config.ini", "[Display]\nWindowScale = 2\n", 0640);
        if (kind == std::string("file")) write("config.ini.tmp", "someone else's file\n");
        if (kind == std::string("link")) {
            ASSERT_EQ(symlink(path("elsewhere.txt").c_str(), tmp.c_str()), 0);
        }
        if (kind == std::string("FIFO")) {
            ASSERT_EQ(mkfifo(tmp.c_str(), 0666), 0);
        }
        struct stat before{};
        ASSERT_EQ(lstat(tmp.c_str(), &before), 0);
        const int code = run_in_child([&] {
            alarm(HANG_SECONDS);  // an open that waits on the FIFO ends the child
            return cyc_settings_save(&s, ini.c_str(), nullptr) ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_NE(read_file(ini).find("WindowScale = 3\n"), std::string::npos);
        struct stat st{};
        ASSERT_EQ(stat(ini.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        struct stat after{};
        ASSERT_EQ(lstat(tmp.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (kind == std::string("file")) {
            EXPECT_EQ(read_file(tmp), "someone else's file\n");
        }
        EXPECT_EQ(read_file(path("elsewhere.txt")), "not the settings\n");
        const std::string names = listing(dir);
        EXPECT_EQ(names.find("config.ini.tmp-"), std::string::npos) << names;
    }

    // A read-only settings file is not replaced (root included: it has no
    // write permission for anyone).
    write("config.ini", "[Display]\nWindowScale = 2\n", 0444);
    EXPECT_FALSE(cyc_settings_save(&s, ini.c_str(), nullptr));
    EXPECT_EQ(read_file(ini), "[Display]\nWindowScale = 2\n");
    ASSERT_EQ(chmod(ini.c_str(), 0644), 0);

    // Two writers at once, each saving its own scale again and again: every
    // save succeeds and the file is always one of them whole.
    constexpr int SAVES = 100;
    auto writer = [&](int32_t scale) {
        return [&, scale] {
            cyc_settings mine;
            cyc_settings_default(&mine);
            mine.window_scale = scale;
            int failed = 0;
            for (int i = 0; i < SAVES; ++i) failed += cyc_settings_save(&mine, ini.c_str(), nullptr) ? 0 : 1;
            return failed ? 1 : 0;
        };
    };
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t first = fork();
    if (first == 0) _exit(writer(2)());
    ASSERT_GT(first, 0);
    const int second = run_in_child(writer(5));
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(second, 0);
    cyc_settings back;
    cyc_settings_default(&back);
    ASSERT_TRUE(cyc_settings_load(&back, ini.c_str(), nullptr, nullptr));
    EXPECT_TRUE(back.window_scale == 2 || back.window_scale == 5) << back.window_scale;
    const std::string text = read_file(ini);
    EXPECT_EQ(text.rfind("[Game]\nViewMode = 0\n"), text.size() - std::strlen("[Game]\nViewMode = 0\n"));
    const std::string names = listing(dir);
    EXPECT_EQ(names.find(".tmp-"), std::string::npos) << names;
}

}  // namespace

}  // namespace file_inputs_test
