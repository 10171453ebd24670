// Konami VRC7 (board 85): banking per submapper wiring, the FM port and its
// register mirror, sample pacing, and the FM core itself (tone, silence,
// determinism, snapshots).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cart/fm_opll.h"
#include "cart/sound_boards.h"
#include "tests/unit/cart_pages.h"

namespace vrc7_test {

using namespace cart_pages;

namespace {

const ines_hdr VRC7{.prg_kb = 256, .chr_kb = 256, .mapper = 85};
// The submapper number exists only in the NES 2.0 header, hence nes2 here; the plain image above
// has to accept both wirings.
const ines_hdr VRC7_SUB1{.prg_kb = 256, .chr_kb = 256, .mapper = 85, .nes2 = true, .sub = 1};
const ines_hdr VRC7_SUB2{.prg_kb = 256, .chr_kb = 256, .mapper = 85, .nes2 = true, .sub = 2};

// A pure carrier sine: the modulator never attacks (AR 0), carrier AR 15,
// no decay, sustained, multiplier 1.
const uint8_t SINE_PATCH[8] = {0x01, 0x21, 0x00, 0x00, 0x00, 0xF0, 0x00, 0x0F};

// The key bit goes out last, in register $20, so the note starts with its patch, volume and low
// frequency bits in place. For fnum 288 ($120), block 4 and key on, $10 gets $20 and $20 gets $10
// | $08 | $01 = $19.
void write_fm(OPLL* o, const uint8_t* patch, uint16_t fnum, uint8_t block, bool key) {
    for (uint8_t r = 0; r < 8; ++r) OPLL_writeReg(o, r, patch[r]);
    OPLL_writeReg(o, 0x30, 0x00);  // user instrument, full volume
    OPLL_writeReg(o, 0x10, uint8_t(fnum));
    OPLL_writeReg(o, 0x20, uint8_t((key ? 0x10 : 0) | (block << 1) | (fnum >> 8)));
}

std::vector<int16_t> samples(OPLL* o, int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    // Each call advances the core by one sample, so consecutive calls to samples() continue the
    // same sound.
    for (int16_t& s : v) s = OPLL_calc(o);
    return v;
}

// The rate is the 3579545 Hz clock divided by 72, the chip's own sample rate. The caller owns the
// instance and must pass it to OPLL_delete.
OPLL* new_vrc7_core() {
    OPLL* o = OPLL_new(3579545, 49716);
    OPLL_setChipType(o, 1);
    OPLL_resetPatch(o, 1);
    return o;
}

}  // namespace

TEST(Vrc7, BankingBySubmapper) {
    struct bank_case {
        const char* name;
        ines_hdr image;
        writes w;
        pages prg, chr;
        int mirroring;
    };
    // PRG banks are 8 KB, two pages each: 7 gives 14, 15. The value $49 lands on bank 9 (pages 18,
    // 19), as the image has only 32 banks. In the submapper rows the address using the other line
    // falls through to R0, so $8010 sets the first bank on submapper 1 and $8008 does on submapper
    // 2.
    const bank_case CASES[] = {
        {"power-on", VRC7, {}, {0, 1, 2, 3, 4, 5, 62, 63}, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"both wirings: $8008 and $8010 are R1", VRC7, {{0x8000, 7}, {0x8008, 8}, {0x9000, 0x49}},
         {14, 15, 16, 17, 18, 19, 62, 63}, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"CHR and mirroring", VRC7,
         {{0xA000, 1}, {0xA010, 2}, {0xB000, 3}, {0xB008, 4}, {0xC000, 5}, {0xC010, 6}, {0xD000, 7}, {0xD008, 8},
          {0xE000, 0x03}},
         {0, 1, 2, 3, 4, 5, 62, 63}, {1, 2, 3, 4, 5, 6, 7, 8}, 3},
        {"submapper 1: A3 only", VRC7_SUB1, {{0x8010, 9}, {0x8008, 10}, {0xA010, 4}, {0xE000, 1}},
         {18, 19, 20, 21, 4, 5, 62, 63}, {4, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"submapper 2: A4 only", VRC7_SUB2, {{0x8008, 9}, {0x8010, 10}, {0xA008, 4}, {0xE000, 2}},
         {18, 19, 20, 21, 4, 5, 62, 63}, {4, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"A5 set: ignored", VRC7, {{0x8020, 9}, {0xA020, 3}}, {0, 1, 2, 3, 4, 5, 62, 63}, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
    };
    for (const bank_case& t : CASES) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(load(t.image));
        write_all(t.w);
        EXPECT_EQ(prg(), t.prg);
        EXPECT_EQ(chr(), t.chr);
        EXPECT_EQ(hw_cart.mirroring, t.mirroring);
    }
    EXPECT_TRUE(hw_cart_famicom_only());
}

TEST(Vrc7, FmPortMirrorAndReset) {
    ASSERT_TRUE(load(VRC7));
    ASSERT_NE(vrc7_opll, nullptr);
    // Each pair selects a register through $9010 and then writes its data through $9030. The
    // mirror in hw_cart and the core must agree, also on dropping register $16.
    write_all({{0x9010, 0x10}, {0x9030, 0x55}, {0x9010, 0x16}, {0x9030, 0x66}, {0x9010, 0x0F}, {0x9030, 0x01}});
    EXPECT_EQ(hw_cart.vrc7.reg[0x10], 0x55);
    EXPECT_EQ(vrc7_opll->reg[0x10], 0x55);
    EXPECT_EQ(hw_cart.vrc7.reg[0x16], 0);  // not a VRC7 register
    EXPECT_EQ(vrc7_opll->reg[0x16], 0);
    EXPECT_EQ(hw_cart.vrc7.reg[0x0F], 0x01);

    // The sound-reset bit clears the mirror and drops data writes while set.
    write_all({{0xE000, 0x40}, {0x9010, 0x20}, {0x9030, 0x12}});
    EXPECT_EQ(hw_cart.vrc7.reg[0x10], 0);
    EXPECT_EQ(hw_cart.vrc7.reg[0x20], 0);
    EXPECT_EQ(vrc7_opll->reg[0x10], 0);
    write_all({{0xE000, 0x00}, {0x9010, 0x20}, {0x9030, 0x12}});
    EXPECT_EQ(hw_cart.vrc7.reg[0x20], 0x12);
    EXPECT_EQ(hw_cart.vrc7.reg[0x10], 0);  // clearing the bit reset nothing more

    // Another board releases the instance.
    ASSERT_TRUE(load(ines_hdr{.mapper = 0}));
    EXPECT_EQ(vrc7_opll, nullptr);
    // The snapshot size follows the instance: sizeof(OPLL) while a core exists, zero without one.
    EXPECT_EQ(hw_cart_sound_snapshot_size(), 0u);
}

namespace {

void key_on_through_board() {
    writes w;
    for (uint8_t r = 0; r < 8; ++r) {
        w.push_back({0x9010, r});
        w.push_back({0x9030, SINE_PATCH[r]});
    }
    // The same note as write_fm with fnum 288, block 4 and key on, with register $20 again last.
    for (auto [r, v] : {std::pair<uint8_t, uint8_t>{0x30, 0x00}, {0x10, 0x20}, {0x20, 0x19}}) {
        w.push_back({0x9010, r});
        w.push_back({0x9030, v});
    }
    write_all(w);
}

}  // namespace

TEST(Vrc7, SamplePacingOutputAndMutes) {
    ASSERT_TRUE(load(VRC7));
    key_on_through_board();
    int made = 0;
    for (int i = 0; i < 36 * 100 + 1; ++i) {
        uint64_t before = hw_cart.vrc7.phase;
        clock(1);
        // The phase accumulates per cycle and drops back when a sample is made, so a fall marks
        // one sample. The loop's extra cycle leaves room for the hundredth, as the spacing is
        // slightly over 36.
        if (hw_cart.vrc7.phase < before) ++made;
    }
    EXPECT_EQ(made, 100);  // one sample per 36 cycles (a hair more on average)
    EXPECT_NE(hw_cart.vrc7.output, 0);
    EXPECT_DOUBLE_EQ(hw_cart_audio_level(), -hw_cart.vrc7.output / 32768.0);

    // Test register bit 2 mutes the output.
    write_all({{0x9010, 0x0F}, {0x9030, 0x04}});
    // Two sample periods, so that output is computed again after the mute and no longer holds the
    // old sample.
    clock(72);
    EXPECT_EQ(hw_cart.vrc7.output, 0);

    // Submapper 1: no sound at all, the IRQ counter still runs.
    ASSERT_TRUE(load(VRC7_SUB1));
    key_on_through_board();  // A3 is the odd line here too: $9010 has no A3
    write_all({{0x9008, 0x20}, {0x9028, 0x19}, {0xE008, 0xFE}, {0xF000, 0x06}});
    clock(36 * 10);
    EXPECT_EQ(hw_cart.vrc7.output, 0);
    // A zero output could also come from a silent core; a phase still at zero shows that sample
    // pacing never ran on this board.
    EXPECT_EQ(hw_cart.vrc7.phase, 0u);
    EXPECT_TRUE(hw_cart_irq());
}

TEST(Vrc7, SnapshotAndReload) {
    ASSERT_TRUE(load(VRC7));
    key_on_through_board();
    clock(36 * 50);
    ASSERT_EQ(hw_cart_sound_snapshot_size(), sizeof(OPLL));
    std::vector<uint8_t> core(hw_cart_sound_snapshot_size());
    hw_cart_sound_snapshot(core.data());
    // The sound state lives in two places: the registers, phase and last output in hw_cart, the
    // running core in the OPLL object. Both copies are taken at the same cycle and both are put
    // back before the replay, or the two runs would start from different states.
    const cart_state saved = hw_cart;
    std::vector<int16_t> a;
    for (int i = 0; i < 200; ++i) {
        clock(36);
        a.push_back(hw_cart.vrc7.output);
    }
    std::memcpy(&hw_cart, &saved, sizeof(cart_state));
    hw_cart_sound_restore(core.data());
    std::vector<int16_t> b;
    for (int i = 0; i < 200; ++i) {
        clock(36);
        b.push_back(hw_cart.vrc7.output);
    }
    EXPECT_EQ(a, b);

    // A state load rebuilds the core from the mirror: the note plays again.
    std::memcpy(&hw_cart, &saved, sizeof(cart_state));
    // Wiping the core first makes sure that the note found below can only have come from the
    // register mirror.
    OPLL_reset(vrc7_opll);
    hw_cart_sound_reloaded();
    EXPECT_EQ(hw_cart.vrc7.reg[0x20], 0x19);
    EXPECT_EQ(hw_cart.vrc7.phase, saved.vrc7.phase);
    EXPECT_EQ(vrc7_opll->ch[0].key, 1);
    EXPECT_EQ(vrc7_opll->ch[0].fnum, 0x120);
    // The mirror holds register values and not envelope or oscillator positions, so the rebuilt
    // note is checked for loudness instead of against the earlier samples.
    int loud = 0;
    for (int i = 0; i < 200; ++i) {
        clock(36);
        loud = std::max(loud, std::abs(int(hw_cart.vrc7.output)));
    }
    EXPECT_GT(loud, 1000);
}

TEST(FmCore, ToneOfTheProgrammedFrequency) {
    OPLL* o = new_vrc7_core();
    ASSERT_NE(o, nullptr);
    struct tone_case {
        uint16_t fnum;
        uint8_t block;
    };
    for (tone_case t : {tone_case{288, 4}, tone_case{345, 3}, tone_case{200, 5}}) {
        OPLL_reset(o);
        write_fm(o, SINE_PATCH, t.fnum, t.block, true);
        const std::vector<int16_t> v = samples(o, 49716);  // one second
        // The phase step is fnum shifted left by block on a 19-bit cycle: 288 at block 4 gives 288
        // * 49716 * 16 / 524288, about 437 Hz.
        const double hz = t.fnum * 49716.0 * (1 << t.block) / (1 << 19);
        int rising = 0, peak = 0;
        for (size_t i = 1; i < v.size(); ++i) {
            // A pure sine crosses zero upward once per period, so over one second the count is the
            // frequency in Hz. The tolerance of 1.5 covers partial periods at the ends.
            if (v[i - 1] < 0 && v[i] >= 0) ++rising;
            peak = std::max(peak, std::abs(int(v[i])));
        }
        EXPECT_NEAR(rising, hz, 1.5) << t.fnum;
        EXPECT_GT(peak, 3500);
    }
    OPLL_delete(o);
}

TEST(FmCore, SilentWhenKeyedOffOrMasked) {
    OPLL* o = new_vrc7_core();
    // Never keyed on.
    write_fm(o, SINE_PATCH, 288, 4, false);
    for (int16_t s : samples(o, 2000)) ASSERT_EQ(s, 0);
    // Keyed on, then off: the release runs out to silence.
    write_fm(o, SINE_PATCH, 288, 4, true);
    const std::vector<int16_t> on = samples(o, 2000);
    EXPECT_NE(*std::max_element(on.begin(), on.end()), 0);
    // Bit 4, the key, is cleared while block 4 stays. The second of samples discarded next gives
    // the release time to end before exact zeros are required.
    OPLL_writeReg(o, 0x20, 0x08);
    samples(o, 49716);
    for (int16_t s : samples(o, 2000)) ASSERT_EQ(s, 0);
    // A built-in instrument keyed on a masked channel is silent.
    OPLL_setMask(o, 0x3FC1);
    OPLL_writeReg(o, 0x30, 0x30);
    OPLL_writeReg(o, 0x20, 0x18);
    for (int16_t s : samples(o, 2000)) ASSERT_EQ(s, 0);
    OPLL_setMask(o, 0x3FC0);
    // Nothing is keyed again here: lifting the mask alone must make the held note audible.
    const std::vector<int16_t> unmasked = samples(o, 2000);
    EXPECT_NE(*std::max_element(unmasked.begin(), unmasked.end()), 0);
    OPLL_delete(o);
}

TEST(FmCore, DeterministicAndSnapshotByCopy) {
    OPLL* a = new_vrc7_core();
    OPLL* b = new_vrc7_core();
    // Every built-in instrument, keyed on across the six channels.
    for (OPLL* o : {a, b}) {
        for (uint8_t ch = 0; ch < 6; ++ch) {
            // The high nibble picks the instrument and the low one the volume, so channel 5 gets
            // $B5: instrument 11, volume 5.
            OPLL_writeReg(o, uint8_t(0x30 + ch), uint8_t(((ch * 2 + 1) << 4) | ch));
            OPLL_writeReg(o, uint8_t(0x10 + ch), uint8_t(0x40 + ch * 20));
            OPLL_writeReg(o, uint8_t(0x20 + ch), uint8_t(0x10 | (3 << 1) | 1));
        }
    }
    const std::vector<int16_t> va = samples(a, 5000), vb = samples(b, 5000);
    EXPECT_EQ(va, vb);
    // Two silent cores would also compare equal, so the output must contain sound.
    EXPECT_NE(*std::max_element(va.begin(), va.end()), 0);

    OPLL copy;
    std::memcpy(&copy, a, sizeof(OPLL));
    const std::vector<int16_t> first = samples(a, 3000);
    // The bytes go back into the object they were copied from; restoring into a different instance
    // is not covered by this test.
    std::memcpy(a, &copy, sizeof(OPLL));
    EXPECT_EQ(samples(a, 3000), first);
    OPLL_delete(a);
    OPLL_delete(b);
}

}  // namespace vrc7_test
