// Save-state files: round trips on every board of the table (and at every
// alignment, on PAL, with a Zapper and with extra scanlines) continue exactly
// as the run that was saved; every refusal leaves the machine byte-identical
// and pushes ring event 31; damaged raw records are refused or run clean.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cart/fds_media.h"
#include "extensions/hooks.h"
#include "extensions/state_file.h"
#include "extensions/state_hooks.h"
#include "host/state_chunk.h"
#include "native/module.h"
#include "unit/fds_images.h"
#include "unit/state_rig.h"

namespace state_file_test {

using namespace state_rig;

namespace {

std::vector<uint8_t> save_now() {
    uint8_t* data = nullptr;
    size_t size = 0;
    char error[256] = "";
    EXPECT_TRUE(cyc_state_save(&data, &size, error, sizeof error)) << error;
    std::vector<uint8_t> bytes(data, data + size);
    std::free(data);
    return bytes;
}

// Whether a save now writes exactly these bytes (without a copy).
bool saves_as(const std::vector<uint8_t>& file) {
    uint8_t* data = nullptr;
    size_t size = 0;
    char error[256] = "";
    EXPECT_TRUE(cyc_state_save(&data, &size, error, sizeof error)) << error;
    const bool same = data && size == file.size() && std::memcmp(data, file.data(), size) == 0;
    std::free(data);
    return same;
}

std::string load(const std::vector<uint8_t>& bytes) {
    char error[256] = "";
    if (cyc_state_load(bytes.data(), bytes.size(), error, sizeof error)) return "";
    return error[0] ? error : "(no message)";
}

ring_event last_ring_event() {
    ring_event e{};
    if (cyc_ring_total()) cyc_ring_get(cyc_ring_total() - 1, &e);
    return e;
}

// Saves after `before` frames, runs `after` more, loads and runs them again:
// the two runs must hash the same frame by frame.
void expect_round_trip(int before, int after) {
    run_frames(before);
    const frame_hash at_save = hash_now();
    const std::vector<uint8_t> state = save_now();
    const std::vector<frame_hash> first = run_frames(after);
    ASSERT_EQ(load(state), "");
    EXPECT_EQ(hash_now(), at_save);
    const std::vector<frame_hash> second = run_frames(after);
    for (int i = 0; i < after; ++i) ASSERT_EQ(second[i], first[i]) << "frame " << before + i + 1;
}

class StateFile : public testing::Test {
protected:
    void SetUp() override {
        cyc_trace_enabled = 1;
        cyc_state_set_host(&HOST_STATE);
    }
    void TearDown() override {
        cyc_trace_enabled = 0;
        cyc_state_set_host(nullptr);
        cyc_zapper_attach(0);
        cyc_set_extra_scanlines(0);
        cyc_set_region(0);
    }

    // A state of `board` saved two frames after its boot; a table of cases
    // sorted by board boots each board once. False when the board did not boot.
    bool state_of_board(int board, std::vector<uint8_t>* good) {
        if (board == booted_board) return true;
        if (!boot(busy_image(board))) return false;
        run_frames(2);
        *good = save_now();
        booted_board = board;
        return true;
    }
    int booted_board = -1;
};

}  // namespace

TEST(StateLayout, SignatureOfAModuleWithoutRamViews) {
    ASSERT_EQ(cyc_native_ram_view_count, 0u);
    EXPECT_EQ(cyc_state_layout_signature(), 0x7AEA8EA1u);
}

// The CRC of two runs of bytes joined, from the CRCs of each, at splits from
// nothing before to nothing after.
TEST(StateRig, CrcOfJoinedBytes) {
    std::mt19937 random(7);
    std::vector<uint8_t> data(70000);
    for (uint8_t& b : data) b = uint8_t(random());
    const uint32_t whole = nes_crc32(0, data.data(), data.size());
    for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(4096), size_t(65535), size_t(69999), data.size()}) {
        const uint32_t a = nes_crc32(0, data.data(), split);
        const uint32_t b = nes_crc32(0, data.data() + split, data.size() - split);
        EXPECT_EQ(crc32_joined(a, b, data.size() - split), whole) << "split at " << split;
    }
}

TEST_F(StateFile, RoundTripOnEveryBoard) {
    int tested = 0;
    for (const mapper_info& m : MAPPERS) {
        if (m.number == 20) continue;  // no cartridge image: RoundTripOfADiskProgramThroughAFile
        SCOPED_TRACE(testing::Message() << "board " << m.number << " " << m.name);
        const std::vector<uint8_t> image = busy_image(m.number);
        if (image.empty()) {
            ADD_FAILURE() << "no image layout taken";
            continue;
        }
        ASSERT_TRUE(boot(image));
        expect_round_trip(4, 3);
        const uint8_t* ram = cyc_cpu_ram();
        EXPECT_FALSE(cpu.jammed);
        EXPECT_GT(ram[0x03], 5) << "NMIs taken";
        ++tested;
    }
    EXPECT_GE(tested, MAPPER_COUNT - 1);
}

namespace {

// A disk program: the busy program as the BIOS (its page at $F000), whose
// loop also folds the drive's status and data registers into RAM $13, over
// a two-side disk. The image stays alive for the loaded disk.
bool boot_busy_disk() {
    std::vector<uint8_t> page = busy_page();
    page[0x016] = 0x00;  // loop: JSR $F100
    page[0x017] = 0xF1;
    const uint8_t reads[] = {
        0x20, 0x1B, 0xF0,        // JSR step
        0xAD, 0x32, 0x40,        // LDA $4032
        0x4D, 0x31, 0x40,        // EOR $4031
        0x4D, 0x30, 0x40,        // EOR $4030
        0x65, 0x13, 0x85, 0x13,  // ADC $13; STA $13
        0x60,                    // RTS
    };
    std::memcpy(page.data() + 0x100, reads, sizeof reads);
    std::vector<uint8_t> bios(4096, 0xEA);
    bios.insert(bios.end(), page.begin(), page.end());
    static std::vector<uint8_t> image;
    image = fdsimg::image({fdsimg::side({{1, 0x6000, 0, std::vector<uint8_t>(300, 0xA5)}}, 0, fdsimg::RAW),
                           fdsimg::side({}, 0, fdsimg::RAW, 1)},
                          fdsimg::HEADER);
    cyc_fds_options options;
    cyc_fds_default_options(&options);
    if (!cyc_load_fds(bios.data(), bios.size(), image.data(), image.size(), &options)) return false;
    cyc_power_on(0);
    cyc_run_power_on();
    return true;
}

std::vector<uint8_t> side_bytes(uint32_t side) {
    uint32_t n = 0;
    const uint8_t* s = cyc_fds_side_stream(side, &n);
    return s ? std::vector<uint8_t>(s, s + n) : std::vector<uint8_t>();
}

}  // namespace

// The disk system through a state file: the disk's sides and the drive come
// back with the machine, and the run goes on as the saved one did.
TEST_F(StateFile, RoundTripOfADiskProgramThroughAFile) {
    ASSERT_TRUE(boot_busy_disk());
    ASSERT_TRUE(cyc_is_fds());
    run_frames(4);
    char dir[] = "/tmp/ferl_diskstateXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/disk.state";
    char error[256] = "";
    const frame_hash at_save = hash_now();
    const std::vector<uint8_t> side1 = side_bytes(1);
    ASSERT_TRUE(cyc_state_save_file(path.c_str(), error, sizeof error)) << error;
    const std::vector<frame_hash> first = run_frames(5);
    // The other side changes after the save (a write the program made later).
    std::vector<uint8_t> changed = side1;
    ASSERT_GT(changed.size(), 5000u);
    changed[5000] ^= 0xFF;
    ASSERT_TRUE(cyc_fds_set_side_stream(1, changed.data(), uint32_t(changed.size())));

    ASSERT_TRUE(cyc_state_load_file(path.c_str(), error, sizeof error)) << error;
    EXPECT_EQ(hash_now(), at_save);
    EXPECT_EQ(side_bytes(1), side1);
    const std::vector<frame_hash> second = run_frames(5);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(second[i], first[i]) << "frame " << 5 + i;
    EXPECT_GT(cyc_cpu_ram()[0x03], 5) << "NMIs taken";
    std::remove(path.c_str());
    rmdir(dir);
}

TEST_F(StateFile, RoundTripAcrossTimings) {
    const std::vector<uint8_t> mmc3 = busy_image(4);
    const struct {
        const char* name;
        unsigned region, align;
        unsigned zapper_port, extra;
        uint32_t version;
    } cases[] = {
        {"alignment 1", 0, 1, 0, 0, 2}, {"alignment 2", 0, 2, 0, 0, 2}, {"alignment 3", 0, 3, 0, 0, 2},
        {"PAL", 1, 0, 0, 0, 4},         {"Zapper", 0, 0, 2, 0, 3},      {"PAL with Zapper", 1, 0, 1, 0, 4},
        {"extra scanlines", 0, 0, 0, 40, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(boot(mmc3, c.region, c.align));
        if (c.zapper_port) {
            ASSERT_TRUE(cyc_zapper_attach(c.zapper_port));
            cyc_set_zapper(100, 120, 1);
        }
        if (c.extra) {
            ASSERT_TRUE(cyc_set_extra_scanlines(c.extra));
        }
        run_frames(3);
        state_file parsed = state_file::parse(save_now());
        uint32_t version;
        std::memcpy(&version, parsed.header.data() + 8, 4);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(parsed.find("REGN") != nullptr, c.region == 1);
        EXPECT_EQ(parsed.find("ZAPP") != nullptr, c.zapper_port != 0);
        expect_round_trip(4, 4);
    }
}

// A state saved after frame N holds frame N + 1 in its host section, which
// the load gives back.
TEST_F(StateFile, HostSectionCarriesTheFrame) {
    ASSERT_TRUE(boot(busy_image(0)));
    run_frames(5);
    const uint32_t frame = cyc_ring_frame;
    state_file parsed = state_file::parse(save_now());
    ASSERT_NE(parsed.find("HOST"), nullptr);
    ASSERT_EQ(parsed.find("HOST")->data.size(), 40u);
    int64_t saved;
    std::memcpy(&saved, parsed.find("HOST")->data.data() + 8, 8);
    EXPECT_EQ(saved, int64_t(frame));
    s_loaded_frame = -1;
    run_frames(2);
    ASSERT_EQ(load(parsed.build()), "");
    EXPECT_EQ(s_loaded_frame, int32_t(frame));
    EXPECT_EQ(cyc_ring_frame, frame);
    EXPECT_EQ(last_ring_event().kind, RING_STATE);
    EXPECT_EQ(last_ring_event().a, 1);
}

namespace {

// A refused state changes nothing but pushes ring event 31 with a = 2.
void expect_refused(const std::vector<uint8_t>& bytes, const std::string& message) {
    const machine_bytes before = machine_bytes::take();
    const uint64_t events = cyc_ring_total();
    EXPECT_EQ(load(bytes), message);
    EXPECT_TRUE(machine_bytes::take() == before) << "machine changed";
    ASSERT_EQ(cyc_ring_total(), events + 1);
    const ring_event e = last_ring_event();
    EXPECT_EQ(e.kind, RING_STATE);
    EXPECT_EQ(e.a, 2);
}

using edit = void (*)(state_file&);

template <typename T>
void set_in(state_file& s, const char* tag, size_t offset, T value) {
    put(s.find(tag)->data, offset, value);
}

}  // namespace

TEST_F(StateFile, RefusalsLeaveTheMachineAlone) {
    ASSERT_TRUE(boot(busy_image(0, true)));  // CHR RAM, so "CHRR" is there
    ASSERT_NE(hw_cart.chr_ram_size, 0u);
    run_frames(3);
    const std::vector<uint8_t> good = save_now();
    run_frames(2);

    const struct {
        const char* name;
        edit change;
        const char* message;
    } cases[] = {
        {"another magic", [](state_file& s) { s.header[0] = 'X'; }, "not a save state"},
        {"version 5", [](state_file& s) { s.header[8] = 5; }, "save state of another version"},
        {"version 0", [](state_file& s) { s.header[8] = 0; }, "save state of another version"},
        {"PRG hash", [](state_file& s) { s.header[12] ^= 1; }, "save state of another program"},
        {"cartridge digest", [](state_file& s) { s.header[16] ^= 1; }, "save state of another program"},
        {"program name", [](state_file& s) { s.header[24] ^= 1; }, "save state of another program"},
        {"layout", [](state_file& s) { s.header[20] ^= 1; }, "save state of another build"},
        {"no CPU section", [](state_file& s) { s.remove("CPU "); }, "save state sections do not match this machine"},
        {"short PPU section", [](state_file& s) { s.find("PPU ")->data.pop_back(); },
         "save state sections do not match this machine"},
        {"no CHR RAM section", [](state_file& s) { s.remove("CHRR"); },
         "save state sections do not match this machine"},
        {"TIME scanlines on NROM", [](state_file& s) { set_in<uint16_t>(s, "TIME", 0, 10); },
         "invalid CPU budget enhancement state"},
        {"TIME line without active", [](state_file& s) { set_in<uint16_t>(s, "TIME", 2, 3); },
         "invalid CPU budget enhancement state"},
        {"TIME line 263",
         [](state_file& s) {
             set_in<uint16_t>(s, "TIME", offsetof(extra_timing, line), 263);
             set_in<uint8_t>(s, "TIME", offsetof(extra_timing, active), 1);
         },
         "invalid CPU budget enhancement state"},
        {"TIME active 2", [](state_file& s) { set_in<uint8_t>(s, "TIME", offsetof(extra_timing, active), 2); },
         "invalid CPU budget enhancement state"},
        {"TIME zero byte", [](state_file& s) { set_in<uint8_t>(s, "TIME", offsetof(extra_timing, zero) + 2, 1); },
         "invalid CPU budget enhancement state"},
        {"TIME of 9 bytes", [](state_file& s) { s.find("TIME")->data.push_back(0); },
         "invalid CPU budget enhancement state"},
        {"version 2 without TIME", [](state_file& s) { s.remove("TIME"); }, "invalid CPU budget enhancement state"},
        {"version 1 with TIME", [](state_file& s) { s.header[8] = 1; }, "invalid CPU budget enhancement state"},
        {"version 2 with ZAPP",
         [](state_file& s) {
             std::vector<uint8_t> z(24, 0);
             put<int16_t>(z, 16, -1);
             put<int16_t>(z, 18, -1);
             z[20] = 1;
             s.insert_before("CART", "ZAPP", z);
         },
         "invalid Zapper state"},
        {"version 3 without ZAPP", [](state_file& s) { s.header[8] = 3; }, "invalid Zapper state"},
        {"PAL state on NTSC",
         [](state_file& s) {
             s.header[8] = 4;
             s.insert_before("CART", "REGN", {1, 0, 0, 0, 0, 0, 0, 0});
         },
         "save state has incompatible region or invalid clock phase"},
        {"REGN in version 2", [](state_file& s) { s.insert_before("CART", "REGN", {1, 0, 0, 0, 0, 0, 0, 0}); },
         "save state has incompatible region or invalid clock phase"},
        {"version 4 without REGN", [](state_file& s) { s.header[8] = 4; },
         "save state has incompatible region or invalid clock phase"},
        {"NTSC REGN in version 4",
         [](state_file& s) {
             s.header[8] = 4;
             s.insert_before("CART", "REGN", {0, 0, 0, 0, 0, 0, 0, 0});
         },
         "save state has incompatible region or invalid clock phase"},
        {"CRC of 5 bytes", [](state_file& s) { s.find("CRC ")->data.push_back(0); }, "save state is damaged"},
        {"disk media in a cartridge program", [](state_file& s) { s.insert_before("HOST", "FDSM", {1, 2, 3}); },
         "save state of a disk program"},
        {"disk assist in a cartridge program",
         [](state_file& s) { s.insert_before("HOST", "FDSH", std::vector<uint8_t>(80, 0)); },
         "save state of a disk program"},
        {"no HOST section", [](state_file& s) { s.remove("HOST"); },
         "save state's host section does not match this host"},
        {"HOST of 39 bytes", [](state_file& s) { s.find("HOST")->data.pop_back(); },
         "save state's host section does not match this host"},
        {"HOST of 41 bytes", [](state_file& s) { s.find("HOST")->data.push_back(0); },
         "save state's host section does not match this host"},
        {"HOST version 2", [](state_file& s) { set_in<uint32_t>(s, "HOST", 0, 2); },
         "save state's host section does not match this host"},
        {"HOST negative frame", [](state_file& s) { set_in<int64_t>(s, "HOST", 8, -1); },
         "save state's host section does not match this host"},
        {"HOST frame of 2^31", [](state_file& s) { set_in<int64_t>(s, "HOST", 8, int64_t(1) << 31); },
         "save state's host section does not match this host"},
        {"HOST insert frame beyond 32 bits", [](state_file& s) { set_in<int64_t>(s, "HOST", 16, int64_t(1) << 40); },
         "save state's host section does not match this host"},
        {"HOST target side past the sides", [](state_file& s) { set_in<int32_t>(s, "HOST", 24, 3); },
         "save state's host section does not match this host"},
        {"HOST last side -2", [](state_file& s) { set_in<int32_t>(s, "HOST", 28, -2); },
         "save state's host section does not match this host"},
        {"HOST selected side past the sides", [](state_file& s) { set_in<int32_t>(s, "HOST", 4, 1); },
         "save state's host section does not match this host"},
        // Raw records.
        {"CART from an image with another CHR size",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, chr_size), 32768); },
         "save state of another program"},
        {"CART with another board",
         [](state_file& s) { set_in<uint16_t>(s, "CART", offsetof(cart_state, board), 4); },
         "save state of another program"},
        {"CART with another RAM size",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, wram_size), 65536); },
         "save state of another program"},
        {"CART with other PRG pages",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, prg_pages), 64); },
         "save state of another program"},
        {"CART CHR RAM offset",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, chr_ram_offset), 1u << 20); },
         "save state of another program"},
        {"CART PRG page past the ROM",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, prg_off) + 4, 0x100000u); },
         "save state is damaged"},
        {"CART PRG page not on a page boundary",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, prg_off), 0x10u); },
         "save state is damaged"},
        {"CART RAM page past the RAM",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, prg_off), 0x80040000u); },
         "save state is damaged"},
        {"CART CHR page past the buffer",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, chr_off) + 8, 0x40000u); },
         "save state is damaged"},
        {"CART mirroring 4", [](state_file& s) { set_in<uint8_t>(s, "CART", offsetof(cart_state, mirroring), 4); },
         "save state is damaged"},
        {"CART nametable pages on NROM",
         [](state_file& s) { set_in<uint8_t>(s, "CART", offsetof(cart_state, ciram_pages), 1); },
         "save state is damaged"},
        {"CART writable flag 2",
         [](state_file& s) { set_in<uint8_t>(s, "CART", offsetof(cart_state, chr_writable) + 3, 2); },
         "save state is damaged"},
        {"CART RAM bank past the RAM",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, wram_base), 0x20000u); },
         "save state is damaged"},
        {"CART barcode count",
         [](state_file& s) { set_in<uint32_t>(s, "CART", offsetof(cart_state, barcode) + 192, 193u); },
         "save state is damaged"},
        {"CPU flag 2", [](state_file& s) { set_in<uint8_t>(s, "CPU ", offsetof(cpu_state, c), 2); },
         "save state is damaged"},
        {"CPU jammed 7", [](state_file& s) { set_in<uint8_t>(s, "CPU ", offsetof(cpu_state, jammed), 7); },
         "save state is damaged"},
        {"NTSC tick 12", [](state_file& s) { set_in<uint8_t>(s, "HW  ", offsetof(hw_state, tick), 12); },
         "save state is damaged"},
        {"alignment 4", [](state_file& s) { set_in<uint8_t>(s, "HW  ", offsetof(hw_state, align), 4); },
         "save state is damaged"},
        {"NTSC scanline 262", [](state_file& s) { set_in<uint16_t>(s, "PPU ", offsetof(ppu_state, scanline), 262); },
         "save state is damaged"},
        {"dot 341", [](state_file& s) { set_in<uint16_t>(s, "PPU ", offsetof(ppu_state, dot), 341); },
         "save state is damaged"},
        {"fine x 8", [](state_file& s) { set_in<uint8_t>(s, "PPU ", offsetof(ppu_state, fine_x), 8); },
         "save state is damaged"},
        {"frame index $200", [](state_file& s) { set_in<uint16_t>(s, "PICI", 1000, 0x200); },
         "save state is damaged"},
        {"triangle step 32", [](state_file& s) { set_in<uint8_t>(s, "APU ", offsetof(apu_state, tri_step), 32); },
         "save state is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_file s = state_file::parse(good);
        c.change(s);
        expect_refused(s.build(), c.message);
    }

    // Every section of the machine at its size: one byte short, one byte over.
    for (const char* tag : {"CPU ", "HW  ", "CART", "PPU ", "PICI", "PICL", "PICB", "APU ", "TRAC", "CHRR"})
        for (int change : {-1, 1}) {
            SCOPED_TRACE(testing::Message() << tag << (change < 0 ? " one byte short" : " one byte over"));
            state_file s = state_file::parse(good);
            std::vector<uint8_t>& data = s.find(tag)->data;
            if (change < 0)
                data.pop_back();
            else
                data.push_back(0);
            expect_refused(s.build(), "save state sections do not match this machine");
        }

    // A changed byte the CRC does not match (a nametable byte no other check
    // looks at), then raw damage to the file's frame.
    std::vector<uint8_t> bytes = good;
    size_t ppu_at = 32;
    while (std::memcmp(&bytes[ppu_at], "PPU ", 4) != 0) {
        uint32_t n;
        std::memcpy(&n, &bytes[ppu_at + 4], 4);
        ppu_at += 8 + n;
    }
    bytes[ppu_at + 8 + offsetof(ppu_state, nametable) + 5] ^= 0x10;
    expect_refused(bytes, "save state is damaged");
    bytes = good;
    bytes.push_back(0);
    expect_refused(bytes, "trailing bytes after the save state");
    expect_refused(std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated save state");
    // The "CRC " section cut inside its bytes: longer than what is left.
    expect_refused(std::vector<uint8_t>(good.begin(), good.end() - 10), "truncated save state");
    expect_refused(std::vector<uint8_t>(good.begin(), good.begin() + 20), "not a save state");
    expect_refused(std::vector<uint8_t>(good.begin(), good.begin() + 36), "truncated save state");
    state_file crowded = state_file::parse(good);
    for (int i = 0; i < 256; ++i) crowded.insert_before("CPU ", "XTRA", {});
    expect_refused(crowded.build(), "truncated save state");
}

namespace {

void aim(state_file& s, int16_t x, int16_t y) {
    set_in<int16_t>(s, "ZAPP", offsetof(zapper_state, x), x);
    set_in<int16_t>(s, "ZAPP", offsetof(zapper_state, y), y);
}

}  // namespace

// Refusals that need another machine than the NTSC cartridge with CHR RAM
// above: PAL (the region section), a Zapper, extra scanlines, CHR ROM, a
// disk program, and a run without a host section of its own.
TEST_F(StateFile, RefusalsOnOtherMachines) {
    enum machine_kind { PAL, ZAPPER, EXTRA_LINES, CHR_ROM, DISK, NO_HOST };
    const char* const REGION = "save state has incompatible region or invalid clock phase";
    const char* const ZAPPER_STATE = "invalid Zapper state";
    const struct {
        const char* name;
        machine_kind machine;
        edit change;
        const char* message;
    } cases[] = {
        {"REGN of 9 bytes", PAL, [](state_file& s) { s.find("REGN")->data.push_back(0); }, REGION},
        {"no REGN", PAL, [](state_file& s) { s.remove("REGN"); }, REGION},
        {"version 2 without REGN",
         PAL,
         [](state_file& s) {
             s.header[8] = 2;
             s.remove("REGN");
         },
         REGION},
        {"version 2 with REGN", PAL, [](state_file& s) { s.header[8] = 2; }, REGION},
        {"REGN phase 5", PAL, [](state_file& s) { set_in<uint8_t>(s, "REGN", offsetof(region_timing, phase), 5); },
         REGION},
        {"REGN zero byte", PAL,
         [](state_file& s) { set_in<uint8_t>(s, "REGN", offsetof(region_timing, zero) + 5, 1); }, REGION},
        {"PAL tick 16", PAL, [](state_file& s) { set_in<uint8_t>(s, "HW  ", offsetof(hw_state, tick), 16); },
         REGION},
        {"PAL alignment 4", PAL, [](state_file& s) { set_in<uint8_t>(s, "HW  ", offsetof(hw_state, align), 4); },
         REGION},
        {"PAL scanline 312", PAL,
         [](state_file& s) { set_in<uint16_t>(s, "PPU ", offsetof(ppu_state, scanline), 312); }, REGION},
        {"PAL dot 341", PAL, [](state_file& s) { set_in<uint16_t>(s, "PPU ", offsetof(ppu_state, dot), 341); },
         REGION},
        {"ZAPP of 25 bytes", ZAPPER, [](state_file& s) { s.find("ZAPP")->data.push_back(0); }, ZAPPER_STATE},
        {"Zapper port 0", ZAPPER, [](state_file& s) { set_in<uint8_t>(s, "ZAPP", offsetof(zapper_state, port), 0); },
         ZAPPER_STATE},
        {"Zapper port 3", ZAPPER, [](state_file& s) { set_in<uint8_t>(s, "ZAPP", offsetof(zapper_state, port), 3); },
         ZAPPER_STATE},
        {"Zapper trigger 2", ZAPPER,
         [](state_file& s) { set_in<uint8_t>(s, "ZAPP", offsetof(zapper_state, trigger), 2); }, ZAPPER_STATE},
        {"Zapper zero byte", ZAPPER,
         [](state_file& s) { set_in<uint8_t>(s, "ZAPP", offsetof(zapper_state, zero) + 1, 1); }, ZAPPER_STATE},
        {"aim x 256", ZAPPER, [](state_file& s) { aim(s, 256, 100); }, ZAPPER_STATE},
        {"aim y 240", ZAPPER, [](state_file& s) { aim(s, 100, 240); }, ZAPPER_STATE},
        {"aim x -2", ZAPPER, [](state_file& s) { aim(s, -2, 100); }, ZAPPER_STATE},
        {"aim y -2", ZAPPER, [](state_file& s) { aim(s, 100, -2); }, ZAPPER_STATE},
        {"off screen in x only", ZAPPER, [](state_file& s) { aim(s, -1, 100); }, ZAPPER_STATE},
        {"off screen in y, x -2", ZAPPER, [](state_file& s) { aim(s, -2, -1); }, ZAPPER_STATE},
        {"light for 6821 dots", ZAPPER,
         [](state_file& s) {
             uint64_t clock;
             std::memcpy(&clock, s.find("ZAPP")->data.data() + offsetof(zapper_state, clock), sizeof clock);
             set_in<uint64_t>(s, "ZAPP", offsetof(zapper_state, light_until), clock + 6821);
         },
         ZAPPER_STATE},
        {"TIME scanlines 263", EXTRA_LINES,
         [](state_file& s) { set_in<uint16_t>(s, "TIME", offsetof(extra_timing, scanlines), 263); },
         "invalid CPU budget enhancement state"},
        {"CHRR on a CHR ROM board", CHR_ROM,
         [](state_file& s) { s.insert_before("PPU ", "CHRR", std::vector<uint8_t>(8192, 0)); },
         "save state sections do not match this machine"},
        {"disk program without FDSM", DISK, [](state_file& s) { s.remove("FDSM"); },
         "save state of another disk image or FDS options"},
        {"FDSH one byte short", DISK, [](state_file& s) { s.find("FDSH")->data.pop_back(); },
         "save state of another disk image or FDS options"},
        {"HOST where the run has no host section", NO_HOST, [](state_file&) {},
         "save state's host section does not match this host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cyc_zapper_attach(0);
        cyc_set_extra_scanlines(0);
        switch (c.machine) {
        case PAL: ASSERT_TRUE(boot(busy_image(4), 1)); break;
        case ZAPPER:
            ASSERT_TRUE(boot(busy_image(4)));
            ASSERT_TRUE(cyc_zapper_attach(2));
            cyc_set_zapper(100, 120, 1);
            break;
        case EXTRA_LINES:
            ASSERT_TRUE(boot(busy_image(4)));
            ASSERT_TRUE(cyc_set_extra_scanlines(40));
            break;
        case CHR_ROM:
        case NO_HOST: ASSERT_TRUE(boot(busy_image(4))); break;
        case DISK: ASSERT_TRUE(boot_busy_disk()); break;
        }
        run_frames(2);
        state_file s = state_file::parse(save_now());
        c.change(s);
        if (c.machine == NO_HOST) cyc_state_set_host(nullptr);
        expect_refused(s.build(), c.message);
        cyc_state_set_host(&HOST_STATE);
    }
}

// The cartridge record: what the loader and power-on set must be the live
// cartridge's; page maps and flags that no write produces are damage. Each
// row on a board where its field can be told apart.
TEST_F(StateFile, CartRecordFieldsAreChecked) {
    const char* const OTHER = "save state of another program";
    const char* const DAMAGED = "save state is damaged";
    const struct {
        const char* name;
        int board;
        void (*change)(cart_state&);
        const char* message;
    } cases[] = {
        {"PRG size", 4, [](cart_state& c) { c.prg_size += 0x4000; }, OTHER},
        {"CHR pages", 4, [](cart_state& c) { c.chr_pages /= 2; }, OTHER},
        {"all CHR is RAM", 4, [](cart_state& c) { c.chr_is_ram = 1; }, OTHER},
        {"CHR RAM size", 4, [](cart_state& c) { c.chr_ram_size = 8192; }, OTHER},
        {"header", 4, [](cart_state& c) { c.header.submapper ^= 1; }, OTHER},
        {"PPU bus watch", 4, [](cart_state& c) { c.watch_ppu_bus ^= 1; }, OTHER},
        {"clocked by the CPU", 4, [](cart_state& c) { c.cpu_clocked ^= 1; }, OTHER},
        {"clocked late", 4, [](cart_state& c) { c.late_clocked ^= 1; }, OTHER},
        {"RAM present", 4, [](cart_state& c) { c.wram_present ^= 1; }, OTHER},
        {"EEPROM size", 159, [](cart_state& c) { c.eeprom[0].size = 256; }, OTHER},
        {"second EEPROM size", 16, [](cart_state& c) { c.eeprom[1].size = 128; }, OTHER},
        {"RAM readable flag 2", 4, [](cart_state& c) { c.wram_readable = 2; }, DAMAGED},
        {"RAM writable flag 2", 4, [](cart_state& c) { c.wram_writable = 2; }, DAMAGED},
        {"undriven RAM page past the RAM", 4,
         [](cart_state& c) { c.prg_off[1] = CART_PRG_OPEN_BUS | CART_PRG_RAM | 0x20000; }, DAMAGED},
        {"undriven ROM page off a page boundary", 4, [](cart_state& c) { c.prg_off[1] = CART_PRG_OPEN_BUS | 0x10; },
         DAMAGED},
        {"undriven ROM page past the ROM", 4,
         [](cart_state& c) { c.prg_off[1] = CART_PRG_OPEN_BUS | c.prg_pages * 4096; }, DAMAGED},
        {"RAM page off a page boundary", 4, [](cart_state& c) { c.prg_off[1] = CART_PRG_RAM | 0x10; }, DAMAGED},
        {"CHR page off a page boundary", 4, [](cart_state& c) { c.chr_off[1] = 0x10; }, DAMAGED},
        {"CHR ROM page writable", 4, [](cart_state& c) { c.chr_writable[1] = 1; }, DAMAGED},
        {"CHR ROM page writable beside CHR RAM", 119,
         [](cart_state& c) {
             c.chr_off[0] = 0;
             c.chr_writable[0] = 1;
         },
         DAMAGED},
        {"nametable page at another offset", 19,
         [](cart_state& c) {
             c.ciram_pages = 1;
             c.chr_off[0] = 0x800;
         },
         DAMAGED},
        {"RAM bank without RAM", 16, [](cart_state& c) { c.wram_base = 0x2000; }, DAMAGED},
    };
    std::unique_ptr<cart_state> cart(new cart_state);  // 130 KB
    std::vector<uint8_t> good;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "board " << c.board << " " << c.name);
        ASSERT_TRUE(state_of_board(c.board, &good));
        state_file s = state_file::parse(good);
        std::vector<uint8_t>& data = s.find("CART")->data;
        ASSERT_EQ(data.size(), sizeof(cart_state));
        std::memcpy(cart.get(), data.data(), sizeof(cart_state));
        c.change(*cart);
        std::memcpy(data.data(), cart.get(), sizeof(cart_state));
        expect_refused(s.build(), c.message);
    }
}

// Cut at every section boundary and at random points, or with a bit flipped
// anywhere: refused, and the machine stays as it was.
TEST_F(StateFile, TruncationsAndBitFlipsAreRefused) {
    ASSERT_TRUE(boot(busy_image(4)));
    run_frames(3);
    const std::vector<uint8_t> good = save_now();
    run_frames(1);
    std::vector<size_t> cuts;
    for (size_t at = 32; at + 8 <= good.size();) {
        cuts.push_back(at);
        cuts.push_back(at + 5);
        uint32_t n;
        std::memcpy(&n, &good[at + 4], 4);
        at += 8 + n;
    }
    std::mt19937 random(1234);
    for (int i = 0; i < 40; ++i) cuts.push_back(32 + random() % (good.size() - 32));
    for (size_t cut : cuts) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        const machine_bytes before = machine_bytes::take();
        EXPECT_NE(load(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))), "");
        ASSERT_TRUE(machine_bytes::take() == before);
    }
    for (int i = 0; i < 60; ++i) {
        std::vector<uint8_t> bytes = good;
        const size_t at = random() % bytes.size();
        bytes[at] ^= uint8_t(1u << (random() % 8));
        SCOPED_TRACE(testing::Message() << "flip at " << at);
        const machine_bytes before = machine_bytes::take();
        EXPECT_NE(load(bytes), "");
        ASSERT_TRUE(machine_bytes::take() == before);
    }
}

// Files without a "CRC " section (and with sections of unknown tags) still
// load.
TEST_F(StateFile, StatesWithoutCrcAndWithUnknownSectionsLoad) {
    ASSERT_TRUE(boot(busy_image(1)));
    run_frames(3);
    const frame_hash at_save = hash_now();
    state_file s = state_file::parse(save_now());
    ASSERT_NE(s.find("CRC "), nullptr);
    EXPECT_EQ(s.parts.back().tag, "END ");
    EXPECT_EQ(s.parts[s.parts.size() - 2].tag, "CRC ");
    s.remove("CRC ");
    s.insert_before("CPU ", "XTRA", {1, 2, 3, 4, 5});
    run_frames(1);
    EXPECT_EQ(load(s.build()), "");
    EXPECT_EQ(hash_now(), at_save);
}

namespace {

// A test hook whose validator and load function record what they were given.
bool g_refuse = false;
bool g_load_refuses = false;
std::vector<uint8_t> g_validated, g_loaded;
bool g_validated_null = false, g_loaded_null = false;
uint32_t hook_save(uint8_t* buffer, uint32_t capacity) {
    if (capacity >= 3) std::memcpy(buffer, "abc", 3);
    return 3;
}
int hook_validate(const uint8_t* data, uint32_t length) {
    g_validated_null = data == nullptr;
    g_validated.assign(data, data + length);
    return g_refuse ? 0 : 1;
}
int hook_load(const uint8_t* data, uint32_t length) {
    g_loaded_null = data == nullptr;
    g_loaded.assign(data, data + length);
    return g_load_refuses ? 0 : 1;
}
uint32_t big_save(uint8_t*, uint32_t capacity) { return capacity + 1; }
int big_load(const uint8_t*, uint32_t) { return 1; }
bool g_big = false;
uint32_t maybe_big_save(uint8_t* buffer, uint32_t capacity) { return g_big ? big_save(buffer, capacity) : 0; }

std::vector<uint8_t> mod_section(const char* id, const std::string& body) {
    std::vector<uint8_t> data(64, 0);
    std::memcpy(data.data(), id, std::strlen(id));
    data.insert(data.end(), body.begin(), body.end());
    return data;
}

}  // namespace

TEST_F(StateFile, ModSections) {
    ASSERT_EQ(nes_mod_register_savestate_hook("test.state", hook_save, hook_load), 1);
    ASSERT_EQ(nes_mod_register_savestate_validator("test.state", hook_validate), 1);
    ASSERT_TRUE(boot(busy_image(0)));
    run_frames(2);
    state_file s = state_file::parse(save_now());
    bool found = false;
    for (const auto& p : s.parts)
        if (p.tag == "MOD " && std::string(reinterpret_cast<const char*>(p.data.data())) == "test.state") {
            found = true;
            EXPECT_EQ(p.data.size(), 67u);
            EXPECT_EQ(std::string(p.data.begin() + 64, p.data.end()), "abc");
        }
    EXPECT_TRUE(found);

    // Two sections for one id: the validator and the load function both get
    // the last one.
    s.insert_before("CRC ", "MOD ", mod_section("test.state", "second"));
    ASSERT_EQ(load(s.build()), "");
    EXPECT_EQ(std::string(g_validated.begin(), g_validated.end()), "second");
    EXPECT_EQ(std::string(g_loaded.begin(), g_loaded.end()), "second");

    // No section: both get (null, 0). (Hooks other tests of this process
    // registered keep theirs.)
    state_file none = state_file::parse(save_now());
    for (size_t i = 0; i < none.parts.size();)
        if (none.parts[i].tag == "MOD " &&
            std::string(reinterpret_cast<const char*>(none.parts[i].data.data())) == "test.state")
            none.parts.erase(none.parts.begin() + long(i));
        else
            ++i;
    ASSERT_EQ(load(none.build()), "");
    EXPECT_TRUE(g_validated_null);
    EXPECT_TRUE(g_loaded_null);

    // A refusing validator fails the load; a refusing load function does not.
    g_refuse = true;
    expect_refused(s.build(), "mod state 'test.state' is incompatible; nothing loaded");
    g_refuse = false;
    g_load_refuses = true;
    EXPECT_EQ(load(s.build()), "");
    g_load_refuses = false;

    // A state that does not fit fails the save with the hook's id.
    ASSERT_EQ(nes_mod_register_savestate_hook("test.big", maybe_big_save, big_load), 1);
    g_big = true;
    uint8_t* data = nullptr;
    size_t size = 0;
    char error[256] = "";
    EXPECT_FALSE(cyc_state_save(&data, &size, error, sizeof error));
    EXPECT_STREQ(error, "mod state 'test.big' does not fit; nothing saved");
    EXPECT_EQ(data, nullptr);
    g_big = false;
}

namespace {

// A validator that, once armed, loads another state from inside the load
// that asked it.
std::vector<uint8_t> g_nested_state;
bool g_nested_armed = false;
std::string g_nested_error;
uint32_t nested_save(uint8_t*, uint32_t) { return 0; }
int nested_load(const uint8_t*, uint32_t) { return 1; }
int nested_validate(const uint8_t*, uint32_t) {
    if (g_nested_armed) {
        g_nested_armed = false;
        g_nested_error = load(g_nested_state);
    }
    return 1;
}

void nested_load_keeps_its_own_cartridge() {
    ASSERT_EQ(nes_mod_register_savestate_hook("test.nested", nested_save, nested_load), 1);
    ASSERT_EQ(nes_mod_register_savestate_validator("test.nested", nested_validate), 1);
    ASSERT_TRUE(boot(busy_image(4)));
    run_frames(2);
    const std::vector<uint8_t> outer = save_now();
    const machine_bytes at_outer = machine_bytes::take();
    run_frames(3);
    g_nested_state = save_now();
    const machine_bytes at_nested = machine_bytes::take();
    ASSERT_FALSE(at_outer == at_nested);
    // The bank registers differ between the two saves, so a cartridge copy
    // shared by the two loads would show.
    ASSERT_NE(std::memcmp(state_file::parse(outer).find("CART")->data.data(),
                          state_file::parse(g_nested_state).find("CART")->data.data(), sizeof(cart_state)),
              0);
    g_nested_armed = true;
    ASSERT_EQ(load(outer), "");
    EXPECT_EQ(g_nested_error, "");
    EXPECT_FALSE(g_nested_armed);
    EXPECT_TRUE(at_outer.same_as_now());
}

}  // namespace

// A load begun inside another (here from a mod's validator) does not disturb
// the outer one's copy of the records: the outer state is the one applied. In
// a child process, so that the hook stays out of the cases after this one.
TEST(StateFileNested, ALoadInsideALoadLeavesTheOuterStateWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            nested_load_keeps_its_own_cartridge();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// Every byte of the small raw records (and the cartridge record's fields
// before its RAM) set to boundary values, on every board family, with the
// CRC refitted: the load refuses it with the machine unchanged, or the
// machine runs five frames clean (the sanitizers watch). One case per board
// and record, so the sweep can run in parallel.
struct sweep_case {
    int board;
    const char* tag;
    size_t begin, end;
};

std::ostream& operator<<(std::ostream& o, const sweep_case& c) {
    return o << "board " << c.board << " " << c.tag << " [" << c.begin << ", " << c.end << ")";
}

class StateSweep : public StateFile, public testing::WithParamInterface<sweep_case> {};

// Where a section's data starts in a state file, and where its "CRC "
// section starts (the CRC covers every byte before it) and keeps its value.
struct file_spots {
    size_t data = 0, crc_at = 0, crc_value = 0;
    bool found = false, has_crc = false;
};

file_spots spots_of(const std::vector<uint8_t>& file, const char* tag) {
    file_spots f;
    size_t at = 32;
    while (at + 8 <= file.size()) {
        uint32_t n;
        std::memcpy(&n, &file[at + 4], 4);
        if (!f.found && std::memcmp(&file[at], tag, 4) == 0) {
            f.data = at + 8;
            f.found = true;
        }
        if (!f.has_crc && std::memcmp(&file[at], "CRC ", 4) == 0) {
            f.crc_at = at;
            f.crc_value = at + 8;
            f.has_crc = true;
        }
        at += 8 + n;
    }
    return f;
}

// The good file is changed in place one byte at a time, its CRC refitted
// from the CRC of the bytes before the changed one (grown byte by byte as
// the sweep moves on) and the CRC of the bytes after the area, which no
// change touches; the changed files of the first and of the last byte are
// checked against the ones the section editor builds. The machine is taken
// before a load only when it may have changed since it was last taken or
// found the same: after a refused load it is the one taken; after an
// accepted one (five frames, then the good state loaded again) it is taken
// anew, into the same buffer.
//
// The good state's own five frames run first, under the same watch, and the
// machine is kept at the end of each: its raw records and its state file. An
// accepted run that is, at the end of one of its frames, byte for byte the
// good run at the end of the same frame (records and file both) would repeat
// the good run's remaining frames exactly, so it stops there. Most changed
// bytes are overwritten within a frame; a changed dot, line or timing field
// never rejoins and runs all five.
TEST_P(StateSweep, BoundaryBytesAreRefusedOrRunClean) {
    const sweep_case& c = GetParam();
    cyc_trace_enabled = 0;
    ASSERT_TRUE(boot(busy_image(c.board)));
    run_frames(2);
    const std::vector<uint8_t> good = save_now();
    const file_spots spots = spots_of(good, c.tag);
    ASSERT_TRUE(spots.found && spots.has_crc);
    const size_t area_end = spots.data + c.end;
    ASSERT_LE(area_end, spots.crc_at);
    const uint32_t tail_crc = nes_crc32(0, good.data() + area_end, spots.crc_at - area_end);
    uint32_t head_crc = nes_crc32(0, good.data(), spots.data + c.begin);
    std::vector<uint8_t> bytes = good;
    bool compared_with_editor = false, compared_last = false;
    machine_bytes before;
    bool before_taken = false;
    constexpr int FRAMES = 5;
    struct track_point {
        machine_bytes raw;
        std::vector<uint8_t> file;
    };
    std::vector<track_point> track(FRAMES);
    ASSERT_EQ(load(good), "");
    for (track_point& p : track) {
        cyc_run_frame();
        p.raw.retake();
        p.file = save_now();
    }
    ASSERT_EQ(load(good), "");
    static const uint8_t VALUES[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFF};
    for (size_t at = c.begin; at < c.end; ++at) {
        const size_t pos = spots.data + at;
        const uint8_t original = good[pos];
        for (uint8_t value : VALUES) {
            if (original == value) continue;
            bytes[pos] = value;
            uint32_t crc = nes_crc32(head_crc, &value, 1);
            crc = nes_crc32(crc, good.data() + pos + 1, area_end - pos - 1);
            put(bytes, spots.crc_value, crc32_joined(crc, tail_crc, spots.crc_at - area_end));
            if (!compared_with_editor || (at + 1 == c.end && !compared_last)) {
                state_file s = state_file::parse(good);
                s.find(c.tag)->data[at] = value;
                ASSERT_TRUE(s.build() == bytes) << "the changed file at byte " << at << " is not the editor's";
                compared_with_editor = true;
                compared_last = at + 1 == c.end;
            }
            SCOPED_TRACE(testing::Message() << c.tag << " byte " << at << " = " << int(value));
            if (!before_taken) {
                before.retake();
                before_taken = true;
            }
            const std::string error = load(bytes);
            if (error.empty()) {
                for (const track_point& p : track) {
                    cyc_run_frame();
                    if (p.raw.same_as_now() && saves_as(p.file)) break;
                }
                ASSERT_EQ(load(good), "");
                before_taken = false;
            } else {
                ASSERT_EQ(error, "save state is damaged");
                ASSERT_TRUE(before.same_as_now()) << "machine changed";
            }
        }
        bytes[pos] = original;
        head_crc = nes_crc32(head_crc, &original, 1);
    }
    // The files of the first and of the last changed byte were the editor's,
    // and the CRC of the bytes before the area's end grew to the right one.
    EXPECT_TRUE(compared_with_editor && compared_last);
    EXPECT_EQ(head_crc, nes_crc32(0, good.data(), area_end));
}

std::vector<sweep_case> sweep_cases() {
    // The board families: discrete with CHR ROM and with CHR RAM, MMC1,
    // MMC3 and its CHR RAM + ROM variant, MMC5, MMC2, the Bandai EEPROM,
    // Namco 163 (nametable RAM) and 175, VRC2/4, VRC7, FME-7.
    static const int BOARDS[] = {0, 2, 1, 4, 119, 5, 9, 16, 19, 210, 23, 85, 69};
    const struct {
        const char* tag;
        size_t begin, end;
    } AREAS[] = {
        {"CPU ", 0, sizeof(cpu_state)},
        {"HW  ", 0, offsetof(hw_state, ram)},
        {"HW  ", offsetof(hw_state, zero1), sizeof(hw_state)},
        {"PPU ", 0, offsetof(ppu_state, io_decay_clock)},
        {"PPU ", offsetof(ppu_state, io_decay_clock), offsetof(ppu_state, read_buffer)},
        {"PPU ", offsetof(ppu_state, read_buffer), offsetof(ppu_state, oam)},
        {"PPU ", offsetof(ppu_state, palette), offsetof(ppu_state, nametable)},
        {"APU ", 0, APU_SAVED_BYTES},
    };
    // Area by area: the cases of one area cost alike (the PPU's middle area
    // the most), and googletest's shards take every n-th case, so the
    // thirteen boards of an area spread over the shards instead of piling up
    // in the same few.
    std::vector<sweep_case> cases;
    for (const auto& a : AREAS)
        for (int board : BOARDS) cases.push_back({board, a.tag, a.begin, a.end});
    return cases;
}

std::string sweep_name(const testing::TestParamInfo<sweep_case>& info) {
    std::string tag = info.param.tag;
    while (!tag.empty() && tag.back() == ' ') tag.pop_back();
    return "board" + std::to_string(info.param.board) + "_" + tag + "_" + std::to_string(info.param.begin);
}

INSTANTIATE_TEST_SUITE_P(Records, StateSweep, testing::ValuesIn(sweep_cases()), sweep_name);

// Fields of the CPU, bus, PPU and APU records one past what any write
// produces, a row for every bound the load checks: refused with the CRC
// refitted and without a CRC section, machine unchanged. The PPU's table bits
// feed shifts into pattern addresses (a background table of $80 indexed the
// CHR page map far out of range on every board family).
TEST_F(StateFile, RawRecordFieldsAreChecked) {
    struct bad_field {
        const char* tag;
        size_t offset, size;
        uint32_t value;
    };
#define CPU(field, value) {"CPU ", offsetof(cpu_state, field), sizeof(cpu_state::field), uint32_t(value)}
#define HW(field, value) {"HW  ", offsetof(hw_state, field), sizeof(hw_state::field), uint32_t(value)}
#define PPU(field, value) {"PPU ", offsetof(ppu_state, field), sizeof(ppu_state::field), uint32_t(value)}
#define APU(field, value) {"APU ", offsetof(apu_state, field), sizeof(apu_state::field), uint32_t(value)}
    const bad_field CASES[] = {
        PPU(bg_table, 0x80),
        PPU(bg_table, 2),
        PPU(sprite_table, 2),
        PPU(sprite16, 2),
        PPU(show_bg, 0xFF),
        PPU(odd_frame, 2),
        PPU(addr_latch, 2),
        PPU(vblank, 2),
        {"PPU ", offsetof(ppu_state, rl) + 4, 1, 2},
        {"PPU ", offsetof(ppu_state, wl) + 2, 1, 2},
        PPU(oamc_reenabled, 2),
        PPU(emphasis, 8),
        PPU(render_count, 6),
        PPU(w2001_delay, 4),
        PPU(w2001_emph_delay, 3),
        PPU(w2001_oam_delay, 4),
        PPU(w2005_delay, 3),
        PPU(w2006_delay, 6),
        PPU(commit, 16),
        PPU(attribute, 4),
        PPU(attr_latch, 4),
        PPU(oam2_addr, 32),
        PPU(oam2_reset, 4),
        PPU(eval_tick, 4),
        PPU(oamc_index, 33),
        PPU(w2006_value, 0x8000),
        PPU(w2006_old_v, 0x8000),
        PPU(vbus, 0x8000),
        PPU(par_chr, 0x2000),
        {"PPU ", offsetof(ppu_state, color) + 3, 1, 0x40},
        {"PPU ", offsetof(ppu_state, palette) + 17, 1, 0x40},
        PPU(pad0, 1),
        PPU(pad1, 1),
        APU(put, 2),
        APU(dmc_dma, 2),
        APU(strobe, 2),
        {"APU ", offsetof(apu_state, len) + 2 * sizeof(apu_length) + offsetof(apu_length, enabled), 1, 2},
        {"APU ", offsetof(apu_state, len) + offsetof(apu_length, counter), 1, 255},
        {"APU ", offsetof(apu_state, pulse) + offsetof(apu_pulse, period), 2, 0x800},
        {"APU ", offsetof(apu_state, pulse) + sizeof(apu_pulse) + offsetof(apu_pulse, env_decay), 1, 16},
        {"APU ", offsetof(apu_state, pulse) + offsetof(apu_pulse, sweep_divider), 1, 8},
        APU(reset_delay, 5),
        APU(reset_delay, 0xFE),  // -2
        APU(tri_linear, 0x80),
        APU(tri_period, 0x800),
        APU(noise_period, 5),
        APU(noise_lfsr, 0x8000),
        APU(dmc_rate, 0),
        APU(dmc_bits, 0),
        APU(dmc_bits, 9),
        APU(dmc_enable_delay, 7),
        APU(dmc_sample_addr, 0xC001),
        APU(dmc_sample_len, 2),
        APU(dmc_addr, 0x7FFF),
        {"APU ", offsetof(apu_state, shift_delay) + 1, 1, 3},
        APU(pad1, 1),
        // Every flag the CPU keeps as a byte, and its spare byte.
        CPU(z, 2), CPU(i, 2), CPU(d, 2), CPU(v, 2), CPU(n, 2), CPU(nmi_line, 2), CPU(nmi_pending, 2),
        CPU(nmi_latched, 2), CPU(irq_pending, 2), CPU(reset, 2), CPU(power_on_pending, 2), CPU(spare, 1),
        // The bus: its zero bytes and flags.
        {"HW  ", offsetof(hw_state, zero0) + 5, 1, 1}, HW(zero1, 1), HW(cpu_reading, 2), HW(data_driven, 2),
        HW(irq_line, 2),
        // The rest of the PPU's flags, and its VRAM addresses.
        PPU(skipped_dot, 2), PPU(nmi_enable, 2), PPU(inc32, 2), PPU(greyscale, 2), PPU(show_bg8, 2),
        PPU(show_spr8, 2), PPU(show_spr, 2), PPU(eval_bg, 2), PPU(eval_spr, 2), PPU(instant_bg, 2),
        PPU(instant_spr, 2), PPU(w2001_was_rendering, 2), PPU(copy_v, 2), PPU(s0hit, 2), PPU(s0hit_late, 2),
        PPU(s0hit_pending1, 2), PPU(s0hit_pending2, 2), PPU(can_s0hit, 2), PPU(overflow, 2), PPU(overflow_late, 2),
        PPU(vset, 2), PPU(vset_latch1, 2), PPU(vset_latch2, 2), PPU(vblank_pending, 2), PPU(read2002, 2),
        PPU(ale, 2), PPU(rd, 2), PPU(wr, 2), PPU(rd_sr, 2), PPU(wr_sr, 2), PPU(pd_rb, 2), PPU(rd_ale, 2),
        PPU(wr_ale, 2), PPU(db_par, 2), PPU(tstep_latch, 2), PPU(blnk_latch, 2), PPU(pal_enable, 2),
        PPU(oam2_full, 2), PPU(eval_wrapped, 2), PPU(eval_nine, 2), PPU(eval_odd_corrupt, 2), PPU(next_has_s0, 2),
        PPU(cur_has_s0, 2), PPU(oamc_disabled, 2), PPU(oamc_disabled_now, 2), PPU(oamc_pending, 2),
        PPU(palc_disabled, 2), PPU(palc_v_left, 2), PPU(v, 0x8000), PPU(t, 0x8000),
        // The rest of the APU's flags, counters, dividers and sample fields.
        APU(five_step, 2), APU(irq_inhibit, 2), APU(quarter, 2), APU(half, 2), APU(frame_irq, 2),
        APU(frame_irq_clear, 2), APU(frame_irq_out, 2), APU(dmc_irq_enable, 2), APU(dmc_loop, 2), APU(dmc_irq, 2),
        APU(dmc_silent, 2), APU(dmc_have_buffer, 2), APU(dmc_out_silent, 2), APU(dmc_playing, 2),
        APU(dmc_enable, 2), APU(implicit_abort, 2), APU(implicit_abort_armed, 2), APU(dmc_dma_halt, 2),
        APU(oam_dma, 2), APU(oam_dma_first, 2), APU(oam_dma_halt, 2), APU(oam_dma_aligned, 2), APU(strobed, 2),
        APU(tri_linear_reload, 2), APU(noise_env_start, 2),
        {"APU ", offsetof(apu_state, pulse) + offsetof(apu_pulse, env_start), 1, 2},
        {"APU ", offsetof(apu_state, pulse) + offsetof(apu_pulse, sweep_reload), 1, 2},
        {"APU ", offsetof(apu_state, pulse) + sizeof(apu_pulse) + offsetof(apu_pulse, env_start), 1, 2},
        {"APU ", offsetof(apu_state, pulse) + sizeof(apu_pulse) + offsetof(apu_pulse, sweep_reload), 1, 2},
        {"APU ", offsetof(apu_state, len) + offsetof(apu_length, halt), 1, 2},
        {"APU ", offsetof(apu_state, len) + sizeof(apu_length) + offsetof(apu_length, reload_pending), 1, 2},
        {"APU ", offsetof(apu_state, len) + 3 * sizeof(apu_length) + offsetof(apu_length, reload_value), 1, 255},
        {"APU ", offsetof(apu_state, pulse) + offsetof(apu_pulse, timer), 2, 0x800},
        {"APU ", offsetof(apu_state, pulse) + sizeof(apu_pulse) + offsetof(apu_pulse, step), 1, 8},
        {"APU ", offsetof(apu_state, pulse) + offsetof(apu_pulse, env_divider), 1, 16},
        APU(tri_output, 16),
        APU(tri_timer, 0x800),
        APU(noise_env_divider, 16),
        APU(noise_env_decay, 16),
        APU(dmc_level, 128),
        APU(dmc_start_delay, 3),
        APU(dmc_dma_cooldown, 3),
        APU(dmc_sample_addr, 0x8000),
        APU(dmc_sample_len, 0x1001),
        APU(dmc_bytes, 0xFF2),
        APU(pad0, 1),
    };
#undef CPU
#undef HW
#undef PPU
#undef APU
    // Every field on MMC3; the background table of $80 on MMC1 and UxROM too.
    for (int board : {4, 1, 2}) {
        ASSERT_TRUE(boot(busy_image(board)));
        run_frames(2);
        const std::vector<uint8_t> good = save_now();
        for (const bad_field& c : CASES) {
            if (board != 4 && &c != &CASES[0]) continue;
            SCOPED_TRACE(testing::Message() << "board " << board << " " << c.tag << " offset " << c.offset << " = "
                                            << c.value);
            state_file s = state_file::parse(good);
            for (size_t i = 0; i < c.size; ++i) s.find(c.tag)->data[c.offset + i] = uint8_t(c.value >> (8 * i));
            expect_refused(s.build(), "save state is damaged");
            s.remove("CRC ");
            expect_refused(s.build(), "save state is damaged");
        }
        // The state itself still loads.
        ASSERT_EQ(load(good), "");
    }
}

// Board fields that are shifts, indices, divisors or masked on every write,
// set one past what any write produces: refused, machine unchanged.
TEST_F(StateFile, BoardRegisterFieldsAreChecked) {
    struct bad_field {
        int board;
        size_t offset, size;
        uint32_t value;
    };
#define FIELD(board, field, value) {board, offsetof(cart_state, field), sizeof(cart_state::field), uint32_t(value)}
    const bad_field CASES[] = {
        {5, offsetof(cart_state, mmc5.chr_mode), 1, 4},
        {5, offsetof(cart_state, mmc5.prg_mode), 1, 4},
        {5, offsetof(cart_state, mmc5.exram_mode), 1, 4},
        {5, offsetof(cart_state, mmc5.pulse[1].step), 1, 8},
        FIELD(1, shift_count, 5),
        FIELD(1, shift, 0x20),
        FIELD(155, shift_count, 0xFF),
        FIELD(76, bank_select, 8),
        FIELD(206, bank_select, 0x80),
        {64, offsetof(cart_state, rambo.prescaler), 1, 4},
        {64, offsetof(cart_state, rambo.cycle_mode), 1, 2},
        {158, offsetof(cart_state, rambo.irq_delay), 1, 3},
        FIELD(21, irq_mode, 8),
        FIELD(23, irq_prescaler, 342),
        FIELD(25, irq_prescaler, 0xFFFF),  // -1
        FIELD(85, irq_prescaler, 0x8000),
        FIELD(24, irq_mode, 0x80),
        {24, offsetof(cart_state, vrc6.step[0]), 1, 16},
        {26, offsetof(cart_state, vrc6.step[2]), 1, 14},
        FIELD(73, irq_mode, 8),
        FIELD(67, irq_mode, 2),
        {18, offsetof(cart_state, jaleco.irq_ctrl), 1, 16},
        {19, offsetof(cart_state, namco.sound_addr), 1, 0x80},
        {19, offsetof(cart_state, namco.channel), 1, 8},
        {19, offsetof(cart_state, namco.divider), 1, 15},
        {210, offsetof(cart_state, namco.auto_inc), 1, 2},
        {69, offsetof(cart_state, fme7.command), 1, 16},
        {69, offsetof(cart_state, s5b.env), 1, 32},
        {69, offsetof(cart_state, s5b.prescaler), 1, 16},
        {69, offsetof(cart_state, s5b.squares), 1, 8},
        {69, offsetof(cart_state, s5b.hold), 1, 2},
        {16, offsetof(cart_state, eeprom[0].state), 1, 7},
        {16, offsetof(cart_state, eeprom[0].next_state), 1, 0xFF},
        {16, offsetof(cart_state, eeprom[0].bit_count), 1, 9},
        {16, offsetof(cart_state, eeprom[0].ack_phase), 1, 3},
        {16, offsetof(cart_state, eeprom[0].pending), 1, 16},
        {16, offsetof(cart_state, eeprom[0].page_base), 1, 2},
        {159, offsetof(cart_state, eeprom[0].address), 1, 128},  // the X24C01 holds 128 bytes
        {16, offsetof(cart_state, eeprom[0].scl), 1, 2},
        {16, offsetof(cart_state, eeprom[0].sda), 1, 2},
        {16, offsetof(cart_state, eeprom[0].out), 1, 2},
        {5, offsetof(cart_state, mmc5.pulse[0].step), 1, 8},
        FIELD(26, irq_prescaler, 342),
        FIELD(24, irq_prescaler, 0xFFFF),  // -1
        {26, offsetof(cart_state, vrc6.step[1]), 1, 16},
        {69, offsetof(cart_state, s5b.up), 1, 2},
        {69, offsetof(cart_state, s5b.noise_count), 1, 32},
    };
#undef FIELD
    std::vector<uint8_t> good;
    for (const bad_field& c : CASES) {
        SCOPED_TRACE(testing::Message() << "board " << c.board << " offset " << c.offset);
        ASSERT_TRUE(state_of_board(c.board, &good));
        state_file s = state_file::parse(good);
        for (size_t i = 0; i < c.size; ++i) s.find("CART")->data[c.offset + i] = uint8_t(c.value >> (8 * i));
        expect_refused(s.build(), "save state is damaged");
    }
}

TEST_F(StateFile, FilesAreWrittenWholeOrNotAtAll) {
    ASSERT_TRUE(boot(busy_image(2)));
    run_frames(2);
    char dir_template[] = "/tmp/ferl_stateXXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string path = dir + "/slot.state";
    char error[256] = "";

    EXPECT_FALSE(cyc_state_save_file((dir + "/missing/slot.state").c_str(), error, sizeof error));
    EXPECT_STREQ(error, "cannot write the save state file: No such file or directory");
    EXPECT_FALSE(cyc_state_load_file(path.c_str(), error, sizeof error));
    EXPECT_STREQ(error, "no save state there");

    ASSERT_TRUE(cyc_state_save_file(path.c_str(), error, sizeof error)) << error;
    const frame_hash at_save = hash_now();
    run_frames(2);
    ASSERT_TRUE(cyc_state_load_file(path.c_str(), error, sizeof error)) << error;
    EXPECT_EQ(hash_now(), at_save);

    // An empty file, and one larger than any state this machine writes.
    const std::string empty = dir + "/empty.state", big = dir + "/big.state";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    EXPECT_FALSE(cyc_state_load_file(empty.c_str(), error, sizeof error));
    EXPECT_STREQ(error, "cannot read the save state file");
    FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, long(cyc_state_max_size()), SEEK_SET), 0);
    std::fputc(0, f);
    std::fclose(f);
    const machine_bytes before = machine_bytes::take();
    EXPECT_FALSE(cyc_state_load_file(big.c_str(), error, sizeof error));
    EXPECT_STREQ(error, "save state file is too large");
    EXPECT_TRUE(machine_bytes::take() == before);

    // No temporary file is left behind.
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.state", "empty.state", "slot.state"}));
    for (const std::string& name : names) std::remove((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

}  // namespace state_file_test
