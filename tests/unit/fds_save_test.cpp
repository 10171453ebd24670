// Disk-save files (reading steps, writing and its refusals, the timers) and
// IPS patches (export records, apply, truncation).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "cart/fds_media.h"
#include "host/disk_action.h"
#include "host/fds_save.h"
#include "host/scripts.h"
#include "machine/loader.h"
#include "tests/unit/fds_images.h"

namespace fds_save_test {

namespace {

using bytes = std::vector<uint8_t>;

bytes two_sides() {
    return fdsimg::image({fdsimg::side({{1, 0x6000, 0, bytes(40, 0xA5)}}, 0, fdsimg::RAW),
                          fdsimg::side({}, 0, fdsimg::RAW, 1)},
                         fdsimg::HEADER);
}

void load(const bytes& img) {
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    bytes bios(8192, 0xEA);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
}

// Changes one byte of a side's stream.
void touch(uint32_t side, uint32_t at, uint8_t value) {
    uint32_t n = 0;
    const uint8_t* s = cyc_fds_side_stream(side, &n);
    bytes copy(s, s + n);
    copy[at] = value;
    ASSERT_TRUE(cyc_fds_set_side_stream(side, copy.data(), n));
}

uint32_t crc(const bytes& b, size_t n) { return nes_crc32(0, b.data(), n); }
void put32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void reseal(bytes& b) { put32(b, b.size() - 4, crc(b, b.size() - 4)); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image the save code keeps pointing at after an open, alive to the end.
const bytes& kept_image(bytes image) {
    static bytes kept;
    kept = std::move(image);
    return kept;
}

// A fresh folder under /tmp and the disk-save path in it; both go at the end.
struct save_folder {
    std::string dir, save;
    explicit save_folder(const char* prefix) {
        std::string name = std::string("/tmp/") + prefix + "XXXXXX";
        if (mkdtemp(name.data())) dir = name;
        save = dir + "/disk.sav";
    }
    ~save_folder() {
        std::remove(save.c_str());
        rmdir(dir.c_str());
    }
};

// Files this process writes are cut at `bytes` while the limit lives; the
// signal of a write past it is ignored, so the write fails instead.
struct file_size_limit {
    rlimit saved{};
    void (*saved_signal)(int) = nullptr;
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        saved_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cut = saved;
        cut.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    }
    ~file_size_limit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_signal);
    }
};

}  // namespace

TEST(FdsSaveFile, BuildAndParseRoundTrip) {
    bytes img = two_sides();
    load(img);
    fds_image_identity id;
    ASSERT_TRUE(nes_fds_identity(img.data(), img.size(), false, &id));
    EXPECT_EQ(id.side_count, 2);
    EXPECT_EQ(id.total, 2u * 65500);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    bytes file;
    uint32_t stored = 0;
    const char* reason = nullptr;
    ASSERT_TRUE(fds_save_build(id, o, &file, &stored, &reason));
    EXPECT_EQ(file.size(), 44u);  // nothing changed: header and CRC only
    EXPECT_EQ(stored, 0u);
    touch(1, 4000, 0x42);
    ASSERT_TRUE(fds_save_build(id, o, &file, &stored, &reason));
    EXPECT_EQ(file.size(), 44u + 12 + 65500);
    std::vector<fds_saved_side> sides;
    ASSERT_TRUE(fds_save_parse(file.data(), file.size(), id, &sides, &reason));
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_EQ(sides[0].side, 1u);
    EXPECT_EQ(sides[0].bytes[4000], 0x42);

    // Each reading step's failure, with its reason.
    struct bad {
        const char* what;
        void (*spoil)(bytes&);
        const char* reason;
    };
    const char* corrupt = "corrupt or truncated";
    const bad cases[] = {
        {"short", [](bytes& b) { b.resize(43); }, corrupt},
        {"magic", [](bytes& b) { b[0] = 'X'; reseal(b); }, corrupt},
        {"trailing crc", [](bytes& b) { b[100] ^= 1; }, corrupt},
        {"version 0", [](bytes& b) { put32(b, 8, 0); reseal(b); }, corrupt},
        {"version 2", [](bytes& b) { put32(b, 8, 2); reseal(b); }, "written by a newer version"},
        {"reserved", [](bytes& b) { b[37] = 1; reseal(b); }, corrupt},
        {"count", [](bytes& b) { b[35] = 3; reseal(b); }, corrupt},
        {"side high bytes", [](bytes& b) { b[41] = 1; reseal(b); }, corrupt},
        {"side beyond", [](bytes& b) { b[40] = 2; reseal(b); }, corrupt},
        {"length 0", [](bytes& b) { put32(b, 44, 0); reseal(b); }, corrupt},
        {"length over", [](bytes& b) { put32(b, 44, 1048577); reseal(b); }, corrupt},
        {"side crc", [](bytes& b) { b[60] ^= 1; reseal(b); }, corrupt},
        {"bytes after", [](bytes& b) { b.insert(b.end() - 4, 0); reseal(b); }, corrupt},
        {"other image", [](bytes& b) { b[12] ^= 1; reseal(b); }, "made for a different disk image"},
    };
    for (const bad& c : cases) {
        bytes b = file;
        c.spoil(b);
        EXPECT_FALSE(fds_save_parse(b.data(), b.size(), id, &sides, &reason)) << c.what;
        EXPECT_STREQ(reason, c.reason) << c.what;
    }
    // Other disk options, same image: applied.
    bytes b = file;
    b[32] = 1;
    b[33] = 1;
    b[34] = 2;
    reseal(b);
    EXPECT_TRUE(fds_save_parse(b.data(), b.size(), id, &sides, &reason));

    // Sides out of order.
    touch(0, 4000, 0x43);
    ASSERT_TRUE(fds_save_build(id, o, &file, &stored, &reason));
    ASSERT_EQ(stored, 2u);
    file[40] = 1;
    file[40 + 12 + 65500] = 0;
    reseal(file);
    EXPECT_FALSE(fds_save_parse(file.data(), file.size(), id, &sides, &reason));
}

TEST(FdsSaveFile, WriterRefusesWhatTheReaderCannotTake) {
    // The file names a side and counts the changed ones in a byte: a disk of
    // more than 255 sides does not load, and every side of the largest one
    // that does is saved and read back.
    std::vector<bytes> sides(256, fdsimg::side({}, 0, fdsimg::RAW));
    bytes img = fdsimg::image(sides, fdsimg::RAW);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    const bytes bios(8192, 0xEA);
    EXPECT_FALSE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
    sides.pop_back();
    img = fdsimg::image(sides, fdsimg::RAW);
    load(img);
    fds_image_identity id;
    ASSERT_TRUE(nes_fds_identity(img.data(), img.size(), false, &id));
    bytes file;
    uint32_t stored = 0;
    const char* reason = nullptr;
    for (uint32_t s = 0; s < 255; ++s) touch(s, 10, 1);
    EXPECT_TRUE(fds_save_build(id, o, &file, &stored, &reason)) << reason;
    EXPECT_EQ(stored, 255u);
    std::vector<fds_saved_side> back;
    EXPECT_TRUE(fds_save_parse(file.data(), file.size(), id, &back, &reason)) << reason;
    EXPECT_EQ(back.size(), 255u);
    // A stream over 1 MiB.
    load(img);
    bytes big(1048577, 0);
    ASSERT_TRUE(cyc_fds_set_side_stream(3, big.data(), uint32_t(big.size())));
    EXPECT_FALSE(fds_save_build(id, o, &file, &stored, &reason));
}

TEST(FdsSaveFile, OpenFlushAndTimers) {
    char tmpl[] = "/tmp/ferl_fdssaveXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, save = dir + "/disk.sav";
    static bytes img;  // the save code keeps the image pointer
    img = two_sides();
    load(img);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    ASSERT_TRUE(fds_save_open(save.c_str(), nullptr, nullptr, img.data(), img.size(), &o));
    EXPECT_STREQ(cyc_host_disk_save_status(), "NO SAVE YET");
    // Nothing unsaved: a flush succeeds without writing.
    EXPECT_TRUE(fds_save_flush(3));
    EXPECT_TRUE(read_file(save).empty());

    // The idle timer: 60 frames with the motor off.
    touch(0, 4000, 0x42);
    for (long f = 1; f < 60; ++f) fds_save_frame(f);
    EXPECT_STREQ(cyc_host_disk_save_status(), "UNSAVED");
    EXPECT_TRUE(read_file(save).empty());
    fds_save_frame(60);
    EXPECT_EQ(read_file(save).size(), 44u + 12 + 65500);
    EXPECT_STREQ(cyc_host_disk_save_status(), "SAVED F60");

    // The long timer: 3600 frames after the first unsaved one while the
    // motor keeps running.
    touch(0, 4001, 0x42);
    hw_cart.fds.motor = 1;
    for (long f = 100; f < 3700; ++f) fds_save_frame(f);
    EXPECT_STREQ(cyc_host_disk_save_status(), "UNSAVED");
    fds_save_frame(3700);
    EXPECT_STREQ(cyc_host_disk_save_status(), "SAVED F3700");
    hw_cart.fds.motor = 0;

    // A failed write keeps the previous file and retries later: the file
    // size limit stops the write after a few bytes.
    const std::string before = read_file(save);
    ASSERT_EQ(before.size(), 44u + 12 + 65500);
    touch(1, 4000, 0x44);
    {
        file_size_limit limit(4096);
        EXPECT_FALSE(fds_save_flush(2));
    }
    EXPECT_STREQ(cyc_host_disk_save_status(), "SAVE FAILED F3700");
    EXPECT_TRUE(read_file(save) == before) << "the previous file changed";
    // The retry: 60 idle frames after the failure the changes are written.
    for (long f = 3701; f < 3760; ++f) fds_save_frame(f);
    EXPECT_TRUE(read_file(save) == before) << "the previous file changed";
    fds_save_frame(3760);
    EXPECT_STREQ(cyc_host_disk_save_status(), "SAVED F3760");
    const std::string retried = read_file(save);
    ASSERT_EQ(retried.size(), 44u + 2 * (12 + 65500));
    EXPECT_EQ(uint8_t(retried[40 + 12 + 65500 + 12 + 4000]), 0x44);  // side 1's change
    // A target that cannot be replaced (a folder) fails the same way.
    touch(1, 4001, 0x45);
    std::remove(save.c_str());
    ASSERT_EQ(mkdir(save.c_str(), 0700), 0);
    EXPECT_FALSE(fds_save_flush(2));
    EXPECT_STREQ(cyc_host_disk_save_status(), "SAVE FAILED F3760");
    rmdir(save.c_str());
    { std::ofstream(save, std::ios::binary) << retried; }

    // A fresh open reads the file back.
    load(img);
    ASSERT_TRUE(fds_save_open(save.c_str(), nullptr, nullptr, img.data(), img.size(), &o));
    EXPECT_STREQ(cyc_host_disk_save_status(), "SAVE LOADED");
    uint32_t n = 0;
    EXPECT_EQ(cyc_fds_side_stream(0, &n)[4001], 0x42);
    EXPECT_EQ(cyc_fds_side_stream(1, &n)[4000], 0x44);
    // Neither path: the flush marks the changes saved.
    ASSERT_TRUE(fds_save_open(nullptr, nullptr, nullptr, img.data(), img.size(), &o));
    touch(1, 5, 9);
    EXPECT_TRUE(fds_save_flush(3));
    EXPECT_STREQ(cyc_host_disk_save_status(), "SAVING OFF");
    std::remove(save.c_str());
    rmdir(dir.c_str());
}

// Every way a side leaves the drive writes the pending changes at once: the
// host's eject (control command), a scheduled eject event, the disk button's
// swap and the window's note of an eject.
TEST(FdsSaveFile, EveryEjectWritesTheDiskSave) {
    const save_folder folder("ferl_fdseject");
    ASSERT_FALSE(folder.dir.empty());
    const std::string& save = folder.save;
    const bytes& img = kept_image(two_sides());
    struct eject_case {
        const char* name;
        bool (*eject)(int round);
    };
    const eject_case cases[] = {
        {"host eject", [](int) { return cyc_host_disk_eject(10); }},
        {"scheduled eject event",
         [](int) {
             disk_event_count = disk_event_next = 0;
             if (!parse_disk_event_arg("10:eject")) return false;
             disk_tick(10);
             disk_event_count = disk_event_next = 0;
             return cyc_fds_side() < 0;
         }},
        {"disk button swap",
         [](int round) {
             // A press long after any earlier one peeks; the second swaps.
             const uint64_t now = uint64_t(round + 1) * 1000000;
             cyc_host_disk_press(now, 10);
             return cyc_host_disk_press(now + 10, 11) == DISK_ACTION_SWAP && cyc_fds_side() < 0;
         }},
        {"eject noted by the window",
         [](int) { return cyc_fds_eject() && cyc_host_disk_ejected(); }},
    };
    int round = 0;
    for (const eject_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(save.c_str());
        load(img);
        cyc_disk_action_cancel(cyc_host_disk_action());
        cyc_fds_options o;
        cyc_fds_default_options(&o);
        ASSERT_TRUE(fds_save_open(save.c_str(), nullptr, nullptr, img.data(), img.size(), &o));
        ASSERT_EQ(cyc_fds_side(), 0);
        touch(0, 4000, 0x42);
        testing::internal::CaptureStdout();
        const bool ejected = c.eject(round++);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ejected);
        const std::string written = read_file(save);
        ASSERT_EQ(written.size(), 44u + 12 + 65500);
        EXPECT_EQ(uint8_t(written[40 + 12 + 4000]), 0x42);
    }
    cyc_disk_action_cancel(cyc_host_disk_action());
    disk_selected = 0;
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    ASSERT_TRUE(fds_save_open(nullptr, nullptr, nullptr, img.data(), img.size(), &o));  // no path kept
}

TEST(FdsIps, ExportRecords) {
    bytes old_bytes(0x20000, 0), new_bytes = old_bytes;
    EXPECT_EQ(fds_ips_build(old_bytes.data(), new_bytes.data(), new_bytes.size(), nullptr), 8u);  // PATCH EOF
    // 300 equal bytes: one run record.
    std::memset(&new_bytes[0x1000], 0x55, 300);
    size_t n = fds_ips_build(old_bytes.data(), new_bytes.data(), new_bytes.size(), nullptr);
    bytes patch(n);
    fds_ips_build(old_bytes.data(), new_bytes.data(), new_bytes.size(), patch.data());
    EXPECT_EQ(patch, (bytes{'P', 'A', 'T', 'C', 'H', 0x00, 0x10, 0x00, 0, 0, 0x01, 0x2C, 0x55, 'E', 'O', 'F'}));
    // Mixed bytes, then 14 equal ones: the literal ends before the run.
    new_bytes = old_bytes;
    for (int i = 0; i < 5; ++i) new_bytes[0x2000 + i] = uint8_t(1 + i);
    std::memset(&new_bytes[0x2005], 0x66, 14);
    n = fds_ips_build(old_bytes.data(), new_bytes.data(), new_bytes.size(), nullptr);
    patch.assign(n, 0);
    fds_ips_build(old_bytes.data(), new_bytes.data(), new_bytes.size(), patch.data());
    EXPECT_EQ(patch, (bytes{'P', 'A', 'T', 'C', 'H', 0x00, 0x20, 0x00, 0, 5, 1, 2, 3, 4, 5, 0x00, 0x20, 0x05, 0, 0,
                            0, 14, 0x66, 'E', 'O', 'F'}));
    // 13 equal ones stay in the literal.
    new_bytes[0x2005 + 13] = 0;
    n = fds_ips_build(old_bytes.data(), new_bytes.data(), new_bytes.size(), nullptr);
    EXPECT_EQ(n, 5u + 5 + 18 + 3);
}

TEST(FdsIps, NoRecordStartsAtTheEofOffset) {
    bytes old_bytes(0x460000, 0), new_bytes = old_bytes;
    new_bytes[0x454F46] = 9;
    new_bytes[0x454F47] = 8;
    size_t n = fds_ips_build(old_bytes.data(), new_bytes.data(), new_bytes.size(), nullptr);
    bytes patch(n);
    fds_ips_build(old_bytes.data(), new_bytes.data(), new_bytes.size(), patch.data());
    EXPECT_EQ(patch, (bytes{'P', 'A', 'T', 'C', 'H', 0x45, 0x4F, 0x45, 0, 3, 0, 9, 8, 'E', 'O', 'F'}));
    size_t size = 0;
    ASSERT_TRUE(nes_fds_ips_apply(patch.data(), patch.size(), old_bytes.data(), old_bytes.size(), nullptr, 0, &size));
    bytes out(size);
    ASSERT_TRUE(
        nes_fds_ips_apply(patch.data(), patch.size(), old_bytes.data(), old_bytes.size(), out.data(), size, &size));
    EXPECT_EQ(out, new_bytes);
}

TEST(FdsIps, ApplyGrowsAndTruncates) {
    const bytes source = {1, 2, 3, 4, 5, 6, 7, 8};
    struct apply_case {
        const char* what;
        bytes patch;
        bool ok;
        bytes result;
    };
    const apply_case cases[] = {
        {"grow by a record", {'P', 'A', 'T', 'C', 'H', 0, 0, 10, 0, 2, 9, 9, 'E', 'O', 'F'}, true,
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 9, 9}},
        {"run", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 0, 0, 3, 7, 'E', 'O', 'F'}, true, {1, 7, 7, 7, 5, 6, 7, 8}},
        {"truncate below a record's end",
         {'P', 'A', 'T', 'C', 'H', 0, 0, 6, 0, 4, 9, 9, 9, 9, 'E', 'O', 'F', 0, 0, 5},
         true,
         {1, 2, 3, 4, 5}},
        {"truncation larger than the result", {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F', 0, 0, 20}, true, source},
        {"no EOF", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 1, 5}, false, {}},
        {"record past the end", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 9, 5, 'E', 'O', 'F'}, false, {}},
        {"not a patch", {'P', 'A', 'T', 'C', 'X', 'E', 'O', 'F'}, false, {}},
    };
    for (const apply_case& c : cases) {
        size_t size = 0;
        bool ok = nes_fds_ips_apply(c.patch.data(), c.patch.size(), source.data(), source.size(), nullptr, 0, &size);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!ok) continue;
        bytes out(size);
        ASSERT_TRUE(nes_fds_ips_apply(c.patch.data(), c.patch.size(), source.data(), source.size(), out.data(),
                                      out.size(), &size))
            << c.what;
        EXPECT_EQ(out, c.result) << c.what;
    }
}

TEST(FdsIps, ExportThenImportGiveTheSameImage) {
    static bytes img;
    img = two_sides();
    load(img);
    touch(0, 3538 + 30, 0x99);  // a byte of the disk-info block, with its CRC
    uint32_t len = 0;
    const uint8_t* s0 = cyc_fds_side_stream(0, &len);
    const uint16_t block_crc = nes_fds_crc16(s0 + 3538, 56);
    touch(0, 3594, uint8_t(block_crc));
    touch(0, 3595, uint8_t(block_crc >> 8));
    bytes exported;
    bool cut = false;
    ASSERT_TRUE(fds_export_image(true, &exported, &cut));
    EXPECT_FALSE(cut);
    ASSERT_EQ(exported.size(), img.size());
    EXPECT_EQ(exported[16 + 30], 0x99);
    size_t n = fds_ips_build(img.data(), exported.data(), img.size(), nullptr);
    bytes patch(n);
    fds_ips_build(img.data(), exported.data(), img.size(), patch.data());
    size_t size = 0;
    bytes out(img.size());
    ASSERT_TRUE(nes_fds_ips_apply(patch.data(), n, img.data(), img.size(), out.data(), out.size(), &size));
    EXPECT_EQ(out, exported);
    // Import rebuilds the streams the drive had.
    bytes before(cyc_fds_side_stream(0, &len), cyc_fds_side_stream(0, &len) + len);
    load(img);
    char tmpl[] = "/tmp/ferl_ipsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string ips = std::string(tmpl) + "/disk.ips";
    { std::ofstream(ips, std::ios::binary).write(reinterpret_cast<const char*>(patch.data()), n); }
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    ASSERT_TRUE(fds_save_open(nullptr, ips.c_str(), nullptr, img.data(), img.size(), &o));
    EXPECT_STREQ(cyc_host_disk_save_status(), "MESEN SAVE LOADED");
    const uint8_t* after = cyc_fds_side_stream(0, &len);
    EXPECT_EQ(bytes(after, after + len), before);
    std::remove(ips.c_str());
    rmdir(tmpl);
}

TEST(FdsIps, OpenRefusesImagesIpsCannotAddress) {
    // 257 raw sides are over 16 MiB: IPS offsets cannot reach past it. Such
    // an image no longer loads (a disk has at most 255 sides, 16,702,500
    // bytes raw), and the open refuses it all the same.
    static bytes img;
    img = fdsimg::image(std::vector<bytes>(257, fdsimg::side({}, 0, fdsimg::RAW)), fdsimg::RAW);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    const bytes bios(8192, 0xEA);
    EXPECT_FALSE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
    EXPECT_FALSE(fds_save_open(nullptr, nullptr, "/tmp/never-written.ips", img.data(), img.size(), &o));
    EXPECT_TRUE(fds_save_open(nullptr, nullptr, nullptr, img.data(), img.size(), &o));
}

// A side whose blocks hold more than 65500 bytes is cut there in the export,
// and the export says so; up to 65500 bytes it is not.
TEST(FdsIps, ExportCutsASideBeyond65500Bytes) {
    // A stream of gaps and blocks: disk info, file amount, one file header and
    // its data block of `file_size` bytes (56 + 2 + 16 + 1 + file_size in all).
    const auto stream = [](uint32_t file_size) {
        bytes s(100, 0);
        const auto block = [&s](const bytes& b) {
            s.push_back(0x80);
            s.insert(s.end(), b.begin(), b.end());
            s.insert(s.end(), 2 + 50, 0);  // CRC, then the gap
        };
        bytes info(56, 0);
        info[0] = 1;
        block(info);
        block({2, 1});
        bytes header(16, 0);
        header[0] = 3;
        header[13] = uint8_t(file_size);
        header[14] = uint8_t(file_size >> 8);
        block(header);
        bytes data(1 + file_size, 0x11);
        data[0] = 4;
        block(data);
        return s;
    };
    char tmpl[] = "/tmp/ferl_ipscutXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string ips = std::string(tmpl) + "/disk.ips";
    struct cut_case {
        uint32_t file_size;
        bool cut;
    };
    static bytes img;  // the save code keeps the image pointer
    for (const cut_case& c : {cut_case{65400, false}, cut_case{65425, false}, cut_case{65426, true},
                              cut_case{65535, true}}) {
        SCOPED_TRACE(c.file_size);
        img = fdsimg::image({fdsimg::side({}, 0, fdsimg::RAW)}, fdsimg::HEADER);
        load(img);
        cyc_fds_options o;
        cyc_fds_default_options(&o);
        ASSERT_TRUE(fds_save_open(nullptr, nullptr, ips.c_str(), img.data(), img.size(), &o));
        const bytes s = stream(c.file_size);
        ASSERT_TRUE(cyc_fds_set_side_stream(0, s.data(), uint32_t(s.size())));

        bytes exported;
        bool cut = !c.cut;
        ASSERT_TRUE(fds_export_image(true, &exported, &cut));
        EXPECT_EQ(cut, c.cut);
        ASSERT_EQ(exported.size(), 16u + 65500);
        EXPECT_EQ(exported[16 + 56 + 2 + 16], 4);  // the data block follows the header
        EXPECT_EQ(exported[16 + 65499], c.file_size + 75 >= 65500 ? 0x11 : 0);

        std::remove(ips.c_str());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(fds_save_flush(3));  // the patch is still written
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.cut ? "--fds-export-ips: a side's blocks exceed 65500 bytes; cut there\n" : "");
        EXPECT_GT(read_file(ips).size(), 8u);
    }
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    ASSERT_TRUE(fds_save_open(nullptr, nullptr, nullptr, img.data(), img.size(), &o));  // no path kept
    std::remove(ips.c_str());
    rmdir(tmpl);
}

// A disk save that reads well but whose side cannot be replaced (the side is
// turning in the drive) stops the start-up and says which side.
TEST(FdsSaveFile, SideThatCannotBePutBackStopsTheOpen) {
    const save_folder folder("ferl_fdsback");
    ASSERT_FALSE(folder.dir.empty());
    const std::string& save = folder.save;
    const bytes& img = kept_image(two_sides());
    load(img);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    ASSERT_TRUE(fds_save_open(save.c_str(), nullptr, nullptr, img.data(), img.size(), &o));
    touch(0, 4000, 0x42);
    ASSERT_TRUE(fds_save_flush(3));
    const std::string written = read_file(save);
    ASSERT_EQ(written.size(), 44u + 12 + 65500);

    load(img);
    hw_cart.fds.motor = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fds_save_open(save.c_str(), nullptr, nullptr, img.data(), img.size(), &o));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "disk save " + save + ": side 0 could not be put back\n");
    hw_cart.fds.motor = 0;
    uint32_t n = 0;
    EXPECT_NE(cyc_fds_side_stream(0, &n)[4000], 0x42);  // the side is as the image made it
    EXPECT_EQ(read_file(save), written);                // and the file is left alone
    ASSERT_TRUE(fds_save_open(nullptr, nullptr, nullptr, img.data(), img.size(), &o));  // no path kept
}

}  // namespace fds_save_test
