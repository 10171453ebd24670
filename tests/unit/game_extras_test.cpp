// This game's extras on synthetic machine states: the wide_scene test program
// (512 KB MMC3 image, 8 KB cartridge RAM, the test signature) loaded and
// powered on but not run; the test writes RAM, cartridge RAM and line 8's
// frame_line row itself, then checks the scene, the two ROM operands read
// through the bus, the spawn candidates and the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "extensions/background_capture.h"
#include "extensions/game/ferl_extras.h"
#include "extensions/mod_api.h"
#include "extensions/presentation.h"
#include "extensions/video_modes.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "machine/ppu.h"
#include "native/run.h"

namespace game_extras_test {

namespace fg = ferl_game;

namespace {

std::vector<uint8_t> fixture_image() {
    std::vector<uint8_t> image;
    FILE* f = std::fopen(FERL_TESTPROG_DIR "/wide_scene.nes", "rb");
    if (!f) return image;
    image.resize(16 + 524288 + 8192);
    if (std::fread(image.data(), 1, image.size(), f) != image.size()) image.clear();
    std::fclose(f);
    return image;
}

// Line 8's row so that the scroll queries answer sx and sy.
void set_line8(int sx, int sy) {
    const int coarse = ((sx >> 3) + 2) & 63;
    const int lower = sy >= 240;
    const int y = sy - 240 * lower;
    frame_line& l = hw_frame_lines[8];
    l.v = uint16_t((coarse & 31) | ((y >> 3) & 31) << 5 | (coarse >> 5) << 10 | lower << 11 | (y & 7) << 12);
    l.fine_x = uint8_t(sx & 7);
}

uint8_t* wram() {
    size_t size = 0;
    return cyc_cart_ram(&size);
}

class GameExtras : public ::testing::Test {
protected:
    std::vector<uint8_t> image;

    // Loads the image (after `patch`), powers on and starts the extras.
    bool boot(int view, void (*patch)(std::vector<uint8_t>&) = nullptr) {
        image = fixture_image();
        if (image.empty()) return false;
        if (patch) patch(image);
        if (!cyc_load_ines(image.data(), image.size())) return false;
        cyc_power_on(0);
        cyc_run_power_on();
        fg::s.view = view;
        fg::power_on(nullptr);
        std::memset(hw_frame_lines, 0, sizeof hw_frame_lines);
        return true;
    }
    // The game state every gate of the scene asks for, in a level of n screens.
    void scene(int a, int sx, int b, int sy, int n) {
        uint8_t* ram = cyc_cpu_ram();
        ram[0x051E] = 1;
        ram[0x0037] = 0xFF;
        ram[0x00DD] = uint8_t(a);
        ram[0x00DE] = uint8_t(a >> 8);
        ram[0x00E0] = uint8_t(b);
        ram[0x00E1] = uint8_t(b >> 8);
        wram()[0x7EE] = uint8_t(n);
        wram()[0x7EF] = 1;
        set_line8(sx, sy);
    }
    void TearDown() override {
        // Power-on switched the background capture on: later tests in this
        // process expect a machine that nothing watches dot by dot.
        cyc_render_capture_background(false);
        cyc_render_set_compositor(nullptr, nullptr);
        cyc_run_observer = nullptr;
        hw_observe_line = -1;
        cyc_mod_clear_rom_read_overrides();
        cyc_video_set_mode(0);
        fg::s.view = 0;
        fg::s.stats_path[0] = 0;
    }
};

TEST_F(GameExtras, SceneFollowsPositionAndLineEightScroll) {
    ASSERT_TRUE(boot(2)) << "wide_scene.nes missing";
    struct row {
        int a, sx, b, sy, n;
        int camera_x, camera_y, window_left, native_origin;
    } rows[] = {
        {40, 40, 0, 8, 4, 40, 0, 0, 40},
        {300, 300, 0, 8, 3, 300, 0, 215, 85},
        {300, 300, 0, 8, 2, 300, 0, 86, 214},     // two screens: the window stops at 512 - 426
        {700, 700 & 511, 0, 8, 4, 700, 0, 598, 102},
        {300, 301, 0, 8, 4, 301, 0, 216, 85},     // the picture ran one pixel ahead
        {522, 8, 0, 8, 4, 520, 0, 435, 85},       // scroll behind across the 512 wrap
        {5, 500, 0, 8, 4, -12, 0, 0, -12},        // a wrap below 0
        {0, 0, 100, 108, 4, 0, 100, 0, 0},
        {0, 0, 0, 0, 4, 0, -8, 0, 0},
        {0, 0, 0, 300, 4, 0, -188, 0, 0},         // d from 240 up: the lower nametables
        {0, 0, 479, 5, 4, 0, 477, 0, 0},          // d below -240 wraps by 480
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "a=" << r.a << " sx=" << r.sx << " b=" << r.b << " sy=" << r.sy);
        scene(r.a, r.sx, r.b, r.sy, r.n);
        ASSERT_EQ(cyc_render_line_scroll_x(8), r.sx);
        ASSERT_EQ(cyc_render_line_scroll_y(8), r.sy);
        ASSERT_TRUE(fg::refresh_scene());
        EXPECT_EQ(fg::s.scene_active, 1);
        EXPECT_EQ(fg::s.camera_x, r.camera_x);
        EXPECT_EQ(fg::s.camera_y, r.camera_y);
        EXPECT_EQ(fg::s.window_left, r.window_left);
        EXPECT_EQ(fg::s.native_origin, r.native_origin);
        EXPECT_EQ(fg::s.level_screens, r.n);
        EXPECT_EQ(fg::s.geometry_valid, 1);
    }
}

TEST_F(GameExtras, EachGateKeepsTheSceneOff) {
    struct gate {
        const char* name;
        void (*spoil)();
    } gates[] = {
        {"view 1", [] { fg::s.view = 1; }},
        {"signature", [] { hw_cart.prg_data[0x7E9C3] ^= 0xFF; }},
        {"$051E", [] { cyc_cpu_ram()[0x051E] = 0; }},
        {"$0037", [] { cyc_cpu_ram()[0x0037] = 0xFE; }},
        {"n = 1", [] { wram()[0x7EE] = 1; }},
        {"n = 17", [] { wram()[0x7EE] = 17; }},
        {"$67EF", [] { wram()[0x7EF] = 2; }},
    };
    for (const gate& g : gates) {
        SCOPED_TRACE(g.name);
        ASSERT_TRUE(boot(2));
        scene(300, 300, 0, 8, 4);
        ASSERT_TRUE(fg::refresh_scene());
        g.spoil();
        EXPECT_FALSE(fg::refresh_scene());
        EXPECT_EQ(fg::s.scene_active, 0);
    }
    // 4 KB of cartridge RAM (NES 2.0 header): the scene never starts.
    ASSERT_TRUE(boot(2, [](std::vector<uint8_t>& im) {
        im[7] = 0x08;  // NES 2.0
        im[10] = 0x06; // 64 << 6 = 4 KB of PRG RAM
    }));
    size_t size = 0;
    ASSERT_NE(cyc_cart_ram(&size), nullptr);
    ASSERT_EQ(size, 4096u);
    scene(300, 300, 0, 8, 4);
    EXPECT_FALSE(fg::refresh_scene());
}

TEST_F(GameExtras, SignatureFailureIsCountedAtPowerOn) {
    ASSERT_TRUE(boot(2));
    EXPECT_EQ(fg::s.signature_failures, 0u);
    ASSERT_TRUE(boot(2, [](std::vector<uint8_t>& im) { im[16 + 0x7D9BB] ^= 1; }));
    EXPECT_EQ(fg::s.signature_failures, 1u);
    EXPECT_FALSE(fg::supported_rom_ok());
}

TEST_F(GameExtras, OperandOverridesFollowTheNativeOrigin) {
    ASSERT_TRUE(boot(2));
    const uint8_t rom_d3 = hw_bus_read(0xD9D3), rom_dd = hw_bus_read(0xD9DD);
    ASSERT_EQ(rom_d3, 0xF0);
    ASSERT_EQ(rom_dd, 0xBA);
    scene(300, 300, 0, 8, 3);  // native_origin 85
    fg::state_loaded(nullptr);
    EXPECT_EQ(hw_bus_read(0xD9D3), uint8_t(0xF0 - 85));
    EXPECT_EQ(hw_bus_read(0xD9DD), uint8_t(0xBA - 85));

    scene(5, 500, 0, 8, 4);  // native_origin -12: the operands wrap upward
    fg::state_loaded(nullptr);
    EXPECT_EQ(hw_bus_read(0xD9D3), uint8_t((0xF0 + 12) & 0xFF));
    EXPECT_EQ(hw_bus_read(0xD9DD), uint8_t(0xBA + 12));

    // Frame begin rebuilds them from the last refresh.
    cyc_mod_clear_rom_read_overrides();
    EXPECT_EQ(hw_bus_read(0xD9D3), rom_d3);
    fg::frame_begin(nullptr);
    EXPECT_EQ(hw_bus_read(0xD9D3), uint8_t((0xF0 + 12) & 0xFF));

    // The stretch view has no scene: the ROM bytes again.
    ASSERT_TRUE(fg::set_view(nullptr, 1));
    EXPECT_EQ(cyc_video_width(), 426);
    EXPECT_EQ(hw_bus_read(0xD9D3), rom_d3);
    EXPECT_EQ(hw_bus_read(0xD9DD), rom_dd);
    fg::frame_begin(nullptr);
    EXPECT_EQ(hw_bus_read(0xD9DD), rom_dd);
    EXPECT_FALSE(fg::set_view(nullptr, 3));
    EXPECT_EQ(fg::s.view, 1);
}

TEST_F(GameExtras, NoImageMeansNoSignatureAndNoOverrides) {
    ASSERT_TRUE(boot(2));
    uint8_t* prg = hw_cart.prg_data;
    const uint32_t prg_size = hw_cart.prg_size;
    cyc_mod_set_rom_read_override(0x8000, 1);
    hw_cart.prg_data = nullptr;
    hw_cart.prg_size = 0;
    EXPECT_FALSE(fg::supported_rom_ok());
    EXPECT_TRUE(fg::set_view(nullptr, 2));
    EXPECT_EQ(fg::s.scene_active, 0);
    EXPECT_EQ(cyc_mod_rom_read_override_count(), 1);  // left alone
    hw_cart.prg_data = prg;
    hw_cart.prg_size = prg_size;
}

// Object tables in PRG bank 10 (free space of the image) for frame_end.
struct objects {
    std::vector<uint8_t> sections, positions, types;
};

void place_objects(const objects& o) {
    uint8_t* ram = cyc_cpu_ram();
    uint8_t* prg = hw_cart.prg_data + 10 * 8192;
    ram[0x057D] = 10;
    ram[0x057E] = uint8_t(o.sections.size());
    ram[0x00ED] = 0x00, ram[0x00EE] = 0x80;  // sections at $8000 of bank 10
    ram[0x00EF] = 0x40, ram[0x00F0] = 0x80;  // positions at $8040
    ram[0x00F1] = 0x80, ram[0x00F2] = 0x80;  // types at $8080
    for (size_t i = 0; i < o.sections.size(); ++i) prg[i] = o.sections[i];
    for (size_t i = 0; i < o.positions.size(); ++i) prg[0x40 + i] = o.positions[i];
    for (size_t i = 0; i < o.types.size(); ++i) prg[0x80 + i] = o.types[i];
    for (int k = 0; k < 9; ++k) {
        ram[0x057F + k] = 0xFF;
        wram()[0x131 + k] = 0x80;
    }
    ram[0x0071] = 0;
    ram[0x0400] = 0;
    ram[0x0401] = 0;
}

TEST_F(GameExtras, SpawnCandidates) {
    struct row {
        const char* name;
        int camera_x;
        objects o;
        int attempts;
        int spawned_index;  // object index now in slot 0, or -1
    } rows[] = {
        {"camera - 24 is in reach", 296, {{0, 1}, {0x10}, {5}}, 0, -1},
        {"camera - 25 is not", 297, {{0, 1}, {0x10}, {5}}, 1, 0},
        {"camera + 263 is in reach", 281, {{0, 0, 1}, {0x20}, {5}}, 0, -1},
        {"camera + 264 is not", 280, {{0, 0, 1}, {0x20}, {5}}, 1, 0},
        {"band left edge, window_left - 24", 301, {{1}, {0xC0}, {5}}, 1, 0},
        {"outside the band, window_left - 25", 302, {{1}, {0xC0}, {5}}, 0, -1},
        {"band right edge, window_left + 433", 308, {{0, 0, 1}, {0x90}, {5}}, 1, 0},
        {"outside the band, window_left + 434", 307, {{0, 0, 1}, {0x90}, {5}}, 0, -1},
        {"type 22 qualifies", 297, {{0, 1}, {0x10}, {22}}, 1, 0},
        {"type 23 is skipped", 297, {{0, 1}, {0x10}, {23}}, 0, -1},
        // One object per section: X 32 (in reach), 272 (a candidate), 512 (outside the band).
        {"sections place objects", 0, {{1, 2, 3}, {0x20, 0x10, 0x00}, {5, 5, 5}}, 1, 1},
        {"two candidates: the first only", 0, {{0, 2}, {0x10, 0x20}, {5, 5}}, 1, 0},
        {"no sections", 0, {{}, {0x10}, {5}}, 0, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(boot(2));
        scene(r.camera_x, r.camera_x & 511, 0, 8, 4);
        place_objects(r.o);
        if (r.o.sections.empty()) cyc_cpu_ram()[0x057E] = 0;
        fg::frame_end(nullptr);
        EXPECT_EQ(fg::s.frames, 1u);
        EXPECT_EQ(fg::s.spawn_attempts, uint64_t(r.attempts));
        EXPECT_EQ(fg::s.isolate_failures, 0u);
        EXPECT_EQ(fg::s.spawned, r.spawned_index >= 0 ? 1u : 0u);
        EXPECT_EQ(cyc_cpu_ram()[0x057F], r.spawned_index >= 0 ? uint8_t(r.spawned_index) : 0xFF);
    }
}

TEST_F(GameExtras, SpawnReplaysOnlyTheListedRanges) {
    ASSERT_TRUE(boot(2));
    scene(297, 297, 0, 8, 4);
    place_objects({{0, 1}, {0x10}, {5}});
    std::memset(wram() + 0x032, 0, 5);  // $6032-$6036
    const uint64_t cycles = cyc_cycle_count();
    fg::frame_end(nullptr);
    ASSERT_EQ(fg::s.spawned, 1u);
    uint8_t* ram = cyc_cpu_ram();
    EXPECT_EQ(ram[0x0071], 10);        // $F052 stored A = the object bank: replayed
    EXPECT_EQ(ram[0x057F], 0);         // slot 0 holds object 0
    EXPECT_EQ(wram()[0x131], 0);       // and is active
    EXPECT_EQ(wram()[0x07D], 10);      // $607D copied from $71: replayed
    EXPECT_EQ(wram()[0x032], 10);      // $6032-$6035: replayed
    EXPECT_EQ(wram()[0x035], 10);
    EXPECT_EQ(wram()[0x036], 0);       // $6036: outside the ranges
    EXPECT_EQ(ram[0x0400], 0);         // written by the routine, outside the ranges
    EXPECT_EQ(ram[0x0401], 0);
    EXPECT_EQ(cyc_cycle_count(), cycles);  // the calls ran in an isolated scope

    // Every slot taken: the routine places nothing, so nothing is accepted
    // or replayed.
    for (int k = 0; k < 9; ++k) wram()[0x131 + k] = 0;
    ram[0x0071] = 0;
    fg::frame_end(nullptr);
    EXPECT_EQ(ram[0x0071], 0);
    EXPECT_EQ(fg::s.spawn_attempts, 2u);
    EXPECT_EQ(fg::s.spawned, 1u);
}

TEST_F(GameExtras, OptionsAndReport) {
    ASSERT_TRUE(boot(0));
    EXPECT_FALSE(fg::option(nullptr, "--wide-stats", ""));
    EXPECT_FALSE(fg::option(nullptr, "--wide-stats", std::string(1024, 'a').c_str()));
    EXPECT_EQ(fg::s.stats_path[0], 0);
    EXPECT_TRUE(fg::option(nullptr, "--wide-stats", std::string(1023, 'a').c_str()));
    EXPECT_FALSE(fg::option(nullptr, "--ferl-video", "bogus"));
    EXPECT_TRUE(fg::option(nullptr, "--ferl-video", "wide"));
    EXPECT_EQ(fg::get_view(nullptr), 2);
    EXPECT_EQ(cyc_video_width(), 426);
    EXPECT_TRUE(fg::option(nullptr, "--ferl-video", "original"));
    EXPECT_EQ(cyc_video_width(), 256);

    // Power-on keeps the view and the path, and zeroes the statistics.
    fg::s.view = 1;
    fg::s.frames = 9;
    fg::power_on(nullptr);
    EXPECT_EQ(fg::s.view, 1);
    EXPECT_EQ(fg::s.frames, 0u);
    EXPECT_EQ(std::strlen(fg::s.stats_path), 1023u);
    EXPECT_EQ(hw_observe_line, 8);
    EXPECT_EQ(cyc_run_observer, &fg::capture_video_banks);
    EXPECT_TRUE(cyc_render_has_compositor());

    fg::s.frames = 3;
    fg::s.background_best_dx = -2;
    char buffer[1024] = {};
    FILE* f = fmemopen(buffer, sizeof buffer - 1, "w");
    ASSERT_NE(f, nullptr);
    fg::write_report(f);
    std::fclose(f);
    const char* keys[] = {"view", "frames", "wide_frames", "fallback_frames", "spawn_attempts", "spawned",
                          "rendered_objects", "background_compared", "background_mismatch", "signature_failures",
                          "background_best_mismatch", "background_best_dx", "background_best_dy",
                          "isolate_failures"};
    const char* at = buffer;
    for (const char* key : keys) {
        const char* found = std::strstr(at, (std::string("\"") + key + "\":").c_str());
        ASSERT_NE(found, nullptr) << key;
        at = found + 1;
    }
    EXPECT_NE(std::strstr(buffer, "\"frames\": 3,"), nullptr);
    EXPECT_NE(std::strstr(buffer, "\"background_best_dx\": -2,"), nullptr);
}

}  // namespace

}  // namespace game_extras_test
