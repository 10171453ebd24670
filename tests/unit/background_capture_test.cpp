// Background capture: on the bg_capture program the captured background
// equals the picture the same program draws with sprites switched off (under
// greyscale, emphasis and on PAL), so it matches the frame wherever no sprite
// pixel shows and holds the background under sprites. Then the "BG01"
// save-state record: round trip, refusals, the capture-off rule, the
// validator, the registered hook, and a failed registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extensions/background_capture.h"
#include "extensions/state_hooks.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "machine/palette.h"
#include "machine/ppu.h"
#include "native/run.h"
#include "tests/unit/test_programs.h"

namespace background_capture_test {

namespace {

// Each value is a 9-bit picture entry, colour in the low six bits and emphasis in the three above.
// Both vectors stay empty when the run could not be made, which is why callers check the size
// before they index.
struct Picture {
    std::vector<uint16_t> frame, background;
};

// Runs the program with its $2001 value patched, capture on, and returns the
// last frame and the captured background.
Picture run_picture(std::vector<uint8_t> image, uint8_t mask, unsigned region) {
    Picture out;
    const uint8_t marker[3] = {'M', 'S', 'K'};
    // The program carries the letters MSK just before the byte it uses as its $2001 value, so one
    // image serves all mask values. The image was passed by value, so the patch does not carry
    // over to the next run.
    auto at = std::search(image.begin(), image.end(), marker, marker + 3);
    if (at == image.end()) return out;
    at[3] = mask;
    if (!cyc_load_ines(image.data(), image.size())) return out;
    cyc_set_region(region);
    // Capture is switched on before power-on, so all twelve frames are drawn with it active.
    cyc_render_capture_background(true);
    cyc_power_on(0);
    cyc_run_power_on();
    for (int f = 0; f < 12; ++f) cyc_run_frame();
    // Both pictures must be copied before the switch-off below, because switching the capture
    // clears background_frame. Region 0 is then put back for the tests that follow.
    out.frame.assign(cyc_frame_index(), cyc_frame_index() + 256 * 240);
    out.background.assign(background_frame, background_frame + 256 * 240);
    cyc_render_capture_background(false);
    cyc_set_region(0);
    return out;
}

}  // namespace

TEST(BackgroundCapture, HoldsTheBackgroundUnderSpritesAndEqualsTheFrameElsewhere) {
    const std::vector<uint8_t> image = read_program("bg_capture");
    ASSERT_FALSE(image.empty());
    hw_palette_init();
    const struct {
        const char* name;
        uint8_t mask;
        unsigned region;
    } rows[] = {
        {"plain", 0x1E, 0},
        {"greyscale and blue emphasis", 0x9F, 0},
        {"red and blue emphasis", 0xBE, 0},
        {"PAL, red emphasis", 0x3E, 1},
        {"PAL, green and blue emphasis, greyscale", 0xDF, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Picture with = run_picture(image, row.mask, row.region);
        // Bit 4 of $2001 shows sprites, so clearing it (0x1E becomes 0x0E) gives the same picture
        // with background only. That second run is the reference for the captured background of
        // the first.
        const Picture without = run_picture(image, uint8_t(row.mask & ~0x10), row.region);
        ASSERT_EQ(with.frame.size(), 256u * 240u);
        ASSERT_EQ(without.frame.size(), 256u * 240u);
        // Compares the whole picture, so the pixels hidden under sprites are covered too. The next
        // check shows that capture and frame agree when there are no sprites at all.
        EXPECT_EQ(with.background, without.frame);
        EXPECT_EQ(without.background, without.frame);
        int sprite_pixels = 0, wrong = 0;
        for (int i = 0; i < 256 * 240; ++i) {
            // A pixel where the two frames differ must come from a sprite. One whose colour equals
            // the background goes uncounted, so the count is a lower bound, and at such pixels the
            // capture still has to match the frame.
            if (with.frame[i] != without.frame[i]) sprite_pixels++;
            else wrong += with.background[i] != with.frame[i];
        }
        // Without this, a program that showed no sprites would pass the comparisons above
        // trivially.
        EXPECT_GT(sprite_pixels, 200);  // the sprites show
        EXPECT_EQ(wrong, 0);
        // The emphasis of the whole picture reached the capture.
        uint16_t e = uint16_t((row.mask >> 5) & 7);
        // On PAL the two lowest emphasis bits, red and green, trade places. Mask 0x3E gives 1 and
        // becomes 2; mask 0xDF gives 6 and becomes 5.
        if (row.region) e = uint16_t((e & 4) | (e & 1) << 1 | (e >> 1 & 1));
        EXPECT_EQ(with.background[128 * 256 + 128] >> 6, e);
    }
    // The ARGB form of the capture, and none while capture is off.
    cyc_render_capture_background(true);
    // Multiplying by 5 walks through all 512 possible values. Checking every 97th pixel moves the
    // index by 485, which is odd, so the 634 samples still reach each palette entry at least once.
    for (int i = 0; i < 256 * 240; ++i) background_frame[i] = uint16_t((i * 5) & 0x1FF);
    std::vector<uint32_t> argb(256 * 240, 1);
    ASSERT_TRUE(cyc_render_background(argb.data()));
    for (int i = 0; i < 256 * 240; i += 97) EXPECT_EQ(argb[size_t(i)], hw_palette_argb[(i * 5) & 0x1FF]);
    cyc_render_capture_background(false);
    // The value 1 marks the buffer, so a refused call that wrote to its start would be noticed.
    std::fill(argb.begin(), argb.end(), 1u);
    EXPECT_FALSE(cyc_render_background(argb.data()));
    EXPECT_EQ(argb[0], 1u);
}

namespace {

// Starts each test with capture on and known contents in the pipe and the picture. A record is
// 122888 bytes: four of magic, four of pipe, then 61440 pixels of two bytes, low byte first.
class Bg01 : public ::testing::Test {
protected:
    std::vector<uint8_t> record = std::vector<uint8_t>(CYC_BACKGROUND_RECORD_BYTES);

    void SetUp() override {
        cyc_render_capture_background(true);
        // Filling has to come after the switch-on, which clears both arrays.
        fill(3);
    }
    void TearDown() override { cyc_render_capture_background(false); }

    // The masks keep pipe bytes below 64 and pixels below 512, the limits the validator enforces.
    // Adding the row number makes rows differ, so a shifted copy would not compare equal.
    static void fill(int seed) {
        for (int i = 0; i < 4; ++i) cyc_background_pipe[i] = uint8_t((seed * 17 + i * 13) & 0x3F);
        for (int i = 0; i < 256 * 240; ++i) background_frame[i] = uint16_t((i * seed + i / 256) & 0x1FF);
    }
    // Copies the live arrays byte for byte, to compare everything a load may touch.
    static std::vector<uint8_t> state() {
        std::vector<uint8_t> s(4 + sizeof background_frame);
        std::memcpy(s.data(), cyc_background_pipe, 4);
        std::memcpy(s.data() + 4, background_frame, sizeof background_frame);
        return s;
    }
};

}  // namespace

TEST_F(Bg01, RoundTrip) {
    ASSERT_EQ(cyc_background_state_save(record.data(), uint32_t(record.size())), CYC_BACKGROUND_RECORD_BYTES);
    EXPECT_EQ(std::memcmp(record.data(), "BG01", 4), 0);
    EXPECT_EQ(record[4], cyc_background_pipe[0]);
    // With seed 3, pixel 300 is 900 + 1, masked to 0x185. Its two bytes differ, so this also fixes
    // the byte order.
    EXPECT_EQ(record[8 + 2 * 300], uint8_t(background_frame[300]));
    EXPECT_EQ(record[8 + 2 * 300 + 1], background_frame[300] >> 8);
    const std::vector<uint8_t> saved = state();
    fill(7);
    // Makes sure the live state really changed, or a load that did nothing would pass.
    ASSERT_NE(state(), saved);
    EXPECT_EQ(cyc_background_state_validate(record.data(), uint32_t(record.size())), 1);
    EXPECT_EQ(cyc_background_state_load(record.data(), uint32_t(record.size())), 1);
    EXPECT_EQ(state(), saved);

    // A buffer one byte short is "does not fit": a count above the capacity,
    // and nothing written.
    std::vector<uint8_t> small(CYC_BACKGROUND_RECORD_BYTES - 1, 0xEE);
    uint32_t n = cyc_background_state_save(small.data(), uint32_t(small.size()));
    EXPECT_GT(n, uint32_t(small.size()));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 0xEE));
    // Even with no buffer at all the result stays above the capacity, so a caller needs only one
    // comparison to see that the record does not fit.
    EXPECT_GT(cyc_background_state_save(nullptr, 0), 0u);
}

TEST_F(Bg01, RefusalsChangeNothing) {
    ASSERT_EQ(cyc_background_state_save(record.data(), uint32_t(record.size())), CYC_BACKGROUND_RECORD_BYTES);
    // Each row gets its own damaged copy of the good record, so one edit cannot hide another.
    auto with = [&](void (*edit)(std::vector<uint8_t>&)) {
        std::vector<uint8_t> r = record;
        edit(r);
        return r;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        bool null_data;
    } rows[] = {
        {"empty", {}, true},
        {"empty, not null", {}, false},
        {"122887 bytes", with([](std::vector<uint8_t>& r) { r.pop_back(); }), false},
        {"122889 bytes", with([](std::vector<uint8_t>& r) { r.push_back(0); }), false},
        {"bad magic", with([](std::vector<uint8_t>& r) { r[3] = '2'; }), false},
        {"pipe 64", with([](std::vector<uint8_t>& r) { r[6] = 64; }), false},
        {"pipe 255", with([](std::vector<uint8_t>& r) { r[7] = 255; }), false},
        {"value 512", with([](std::vector<uint8_t>& r) { r[8 + 2 * 61439 + 1] = 2; r[8 + 2 * 61439] = 0; }), false},
        {"value 65535", with([](std::vector<uint8_t>& r) { r[8] = 0xFF; r[9] = 0xFF; }), false},
    };
    // The record was saved with seed 3, so a load that copied even part of it before refusing
    // would show against this state.
    fill(9);
    const std::vector<uint8_t> before = state();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const uint8_t* data = row.null_data ? nullptr : row.data.data();
        EXPECT_EQ(cyc_background_state_validate(data, uint32_t(row.data.size())), 0);
        EXPECT_EQ(cyc_background_state_load(data, uint32_t(row.data.size())), 0);
        // The last row but one is bad only in its final pixel, so all values must be checked
        // before the first is stored.
        EXPECT_EQ(state(), before);
    }
    // The largest values pass.
    std::vector<uint8_t> edge = record;
    // 63 for the pipe and 0x01FF, which is 511, for the first pixel sit just below the refused 64
    // and 512.
    edge[4] = 63;
    edge[8] = 0xFF;
    edge[9] = 0x01;
    EXPECT_EQ(cyc_background_state_validate(edge.data(), uint32_t(edge.size())), 1);
    EXPECT_EQ(state(), before);  // the validator copies nothing
    EXPECT_EQ(cyc_background_state_load(edge.data(), uint32_t(edge.size())), 1);
    EXPECT_EQ(cyc_background_pipe[0], 63);
    EXPECT_EQ(background_frame[0], 511);
}

TEST_F(Bg01, WithCaptureOffOnlyAnEmptyPayloadIsAccepted) {
    ASSERT_EQ(cyc_background_state_save(record.data(), uint32_t(record.size())), CYC_BACKGROUND_RECORD_BYTES);
    cyc_render_capture_background(false);
    std::vector<uint8_t> untouched(16, 0xAB);
    // Zero means an empty payload, unlike the "does not fit" result, and the buffer stays as it
    // was.
    EXPECT_EQ(cyc_background_state_save(untouched.data(), uint32_t(untouched.size())), 0u);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xAB));
    EXPECT_EQ(cyc_background_state_load(nullptr, 0), 1);
    EXPECT_EQ(cyc_background_state_validate(nullptr, 0), 1);
    EXPECT_EQ(cyc_background_state_load(record.data(), uint32_t(record.size())), 0);
    EXPECT_EQ(cyc_background_state_validate(record.data(), uint32_t(record.size())), 0);
    // fill(3) had left 51 here and 443 in pixel 1000. The zeros come from the switch-off, and they
    // show that the refused record wrote nothing.
    EXPECT_EQ(cyc_background_pipe[0], 0);
    EXPECT_EQ(background_frame[1000], 0);
}

TEST_F(Bg01, SwitchingClearsAndTheHookIsRegisteredOnce) {
    EXPECT_EQ(cyc_background_enabled, 1);
    // Capture is already on here, and switching it on again still clears. Before this call pipe
    // entry 2 held 13 and the last pixel 236.
    cyc_render_capture_background(true);
    EXPECT_EQ(cyc_background_pipe[2], 0);
    EXPECT_EQ(background_frame[61439], 0);
    int found = 0;
    for (int i = 0; i < nes_mod_savestate_hook_count(); ++i) {
        if (std::strcmp(nes_mod_savestate_hook_id_at(i), "cyc.background") != 0) continue;
        found++;
        EXPECT_EQ(nes_mod_savestate_hook_get_at(i), cyc_background_state_save);
        EXPECT_EQ(nes_mod_savestate_hook_validate_at(i), cyc_background_state_validate);
    }
    // Capture has been switched on at least twice by now, yet the hook may appear only once.
    EXPECT_EQ(found, 1);
    EXPECT_EQ(nes_mod_savestate_hook_find_set("cyc.background"), cyc_background_state_load);
}

TEST(BackgroundCaptureRegistration, AFullRegistryEndsTheProcessWithExitCodeTwo) {
    // In a fresh process: the capture's first switch-on registers the hook.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program again for the child, so no earlier test has
    // registered the hook there. If the failed registration did not end the process, the exit with
    // code 0 would fail the test.
    EXPECT_EXIT(
        {
            char id[32];
            for (int i = nes_mod_savestate_hook_count(); i < NES_MOD_SAVESTATE_HOOKS_MAX; ++i) {
                // Different ids fill the slots that are left, up to the maximum, so none remains
                // for the capture's own hook.
                std::snprintf(id, sizeof id, "filler.%d", i);
                nes_mod_register_savestate_hook(id, cyc_background_state_save, cyc_background_state_load);
            }
            cyc_render_capture_background(true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(2), "\\[cyc presentation\\] cannot register background state\n");
}

}  // namespace background_capture_test
