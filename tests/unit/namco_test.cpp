// Namco 163 (board 19) and 175/340 (board 210): banking, CIRAM pages and
// nametables, the internal RAM port, the 15-bit IRQ counter, RAM protection
// and the wavetable sound.
#include <cmath>

#include "tests/unit/cart_pages.h"

namespace namco_test {

using namespace cart_pages;

namespace {

// Each test builds a cartridge from one of these headers with load, drives its registers through
// bus writes, and then checks the fields of hw_cart or what the bus, CHR and nametable calls
// return. Loading comes first because registers, counters and RAM all live in the one shared
// hw_cart. The IRQ and sound tests also step time with clock and look at the state between steps,
// so there the number of cycles matters as much as the values written.
const ines_hdr N163{.prg_kb = 256, .chr_kb = 256, .mapper = 19, .nes2 = true, .b10 = 0x70};
const ines_hdr N175{.prg_kb = 128, .chr_kb = 128, .mapper = 210, .nes2 = true, .sub = 1, .b10 = 0x07};
const ines_hdr N340{.prg_kb = 128, .chr_kb = 128, .mapper = 210, .nes2 = true, .sub = 2};

}  // namespace

TEST(Namco, Banking) {
    struct bank_case {
        const char* name;
        ines_hdr image;
        writes w;
        pages prg, chr;
        uint8_t ciram;
    };
    // PRG pages are 4 KB and registers select 8 KB, so $E000 = 3 gives pages 6 and 7, and $E800 =
    // $45 gives 10 and 11 because its upper bits are not part of the bank. The last two pages of a
    // 256 KB image, 62 and 63, stay at the top throughout. Bit i of ciram marks the 1 KB CHR slot
    // i as CIRAM: $21 means slots 0 and 5.
    const bank_case CASES[] = {
        {"power-on", N163, {}, {0, 1, 0, 1, 0, 1, 62, 63}, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"PRG and CHR registers", N163,
         {{0x8000, 1}, {0x8800, 2}, {0x9000, 3}, {0x9800, 4}, {0xA000, 5}, {0xA800, 6}, {0xB000, 7},
          {0xB800, 8}, {0xE000, 3}, {0xE800, 0x45}, {0xF000, 7}},
         {6, 7, 10, 11, 14, 15, 62, 63}, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"$E1 maps CIRAM page 1 at $1400", N163, {{0xA800, 0xE1}, {0x8000, 0xE0}}, {0, 1, 0, 1, 0, 1, 62, 63},
         {0, 0, 0, 0, 0, -1, 0, 0}, 0x21},
        {"$E800 bits 6-7 keep CHR", N163, {{0xA800, 0xE1}, {0x8000, 0xE0}, {0xE800, 0xC0}},
         {0, 1, 0, 1, 0, 1, 62, 63}, {0xE0, 0, 0, 0, 0, 0xE1, 0, 0}, 0},
        {"175: $C000 is not a nametable register", N175, {{0x8000, 9}, {0xC000, 1}, {0xE000, 2}},
         {4, 5, 0, 1, 0, 1, 30, 31}, {9, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const bank_case& t : CASES) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(load(t.image));
        write_all(t.w);
        EXPECT_EQ(prg(), t.prg);
        pages want = t.chr;
        for (int i = 0; i < 8; ++i) {
            if (t.ciram & (1 << i)) continue;  // the PPU serves CIRAM pages itself
            // Wraps the expected page to the image size. The mask needs a power-of-two page count,
            // which both sizes used here have.
            want[i] &= int(hw_cart.chr_pages - 1);
            EXPECT_EQ(hw_cart_chr_read(uint16_t(i * 0x400)), want[i]) << i;
            EXPECT_EQ(hw_cart.chr_writable[i], 0) << i;
        }
        EXPECT_EQ(hw_cart.ciram_pages, t.ciram);
        if (t.ciram & 0x20) {
            // $E1 is odd, so slot 5 points at the second 1 KB page of CIRAM, and unlike CHR ROM it
            // accepts writes.
            EXPECT_EQ(hw_cart.chr_off[5], 0x400u);
            EXPECT_EQ(hw_cart.chr_writable[5], 1);
        }
    }
}

TEST(Namco, NametablesFromChrOrCiram) {
    ASSERT_TRUE(load(N163));
    // One register per nametable. $12 picks a CHR page, while $E0 and above pick CIRAM, with bit 0
    // choosing the page: $E1 and $FF give page 1, $E0 gives page 0.
    write_all({{0xC000, 0x12}, {0xC800, 0xE1}, {0xD000, 0xE0}, {0xD800, 0xFF}});
    uint8_t b = 0;
    // True means the cartridge answered the access itself. False, as at $2410, leaves it to CIRAM,
    // and hw_cart_nt_a10 then tells which half to use.
    EXPECT_TRUE(hw_cart_nt_read(0x2010, 1, &b));
    EXPECT_EQ(b, 0x12);
    EXPECT_TRUE(hw_cart_nt_write(0x2010, 5));  // CHR ROM: dropped
    EXPECT_FALSE(hw_cart_nt_read(0x2410, 1, &b));
    EXPECT_FALSE(hw_cart_nt_write(0x2410, 5));
    EXPECT_EQ(hw_cart_nt_a10(0x2410), 0x400);
    EXPECT_EQ(hw_cart_nt_a10(0x2810), 0);
    EXPECT_EQ(hw_cart_nt_a10(0x2C10), 0x400);
}

TEST(Namco, PortAutoIncrementStopsAt127) {
    ASSERT_TRUE(load(N163));
    // Bit 7 of $F800 turns on auto-increment and the low seven bits are the address. The third and
    // fourth writes both land on $7F, so 4 replaces 3, and address 0 stays clear because the
    // address does not wrap.
    write_all({{0xF800, 0x80 | 0x7D}, {0x4800, 1}, {0x4800, 2}, {0x4800, 3}, {0x4800, 4}});
    EXPECT_EQ(hw_cart.exram[0x7D], 1);
    EXPECT_EQ(hw_cart.exram[0x7E], 2);
    EXPECT_EQ(hw_cart.exram[0x7F], 4);  // stays at 127
    EXPECT_EQ(hw_cart.exram[0x00], 0);
    write_all({{0xF800, 0x80 | 0x7D}});
    EXPECT_EQ(hw_bus_read(0x4800), 1);
    EXPECT_EQ(hw_bus_read(0x4800), 2);
    write_all({{0xF800, 0x10}});  // no increment
    EXPECT_EQ(hw_bus_read(0x4800), hw_bus_read(0x4800));
    // Two equal reads could also come from two equal bytes, so the address itself is checked to
    // show that it did not move.
    EXPECT_EQ(hw_cart.namco.sound_addr, 0x10);
}

TEST(Namco, FifteenBitIrq) {
    ASSERT_TRUE(load(N163));
    // $5000 takes the low byte. $5800 takes the upper seven bits plus the enable in bit 7, so $FE
    // and $FF give a count of $7FFE with the enable set.
    write_all({{0x5000, 0xFE}, {0x5800, 0xFF}});  // enabled, $7FFE
    EXPECT_FALSE(hw_cart_irq());
    clock(1);
    EXPECT_TRUE(hw_cart_irq());
    clock(5);
    // The count stops at $7FFF instead of wrapping. With the enable still in bit 15 the field
    // reads $FFFF.
    EXPECT_EQ(hw_cart.namco.irq_counter, 0xFFFF);
    EXPECT_EQ(hw_bus_read(0x5000), 0xFF);
    write_all({{0x5800, 0x7F}});  // any counter write lowers it; disabled it stands still
    EXPECT_FALSE(hw_cart_irq());
    write_all({{0x5000, 0x00}});
    clock(100);
    // A running counter would have reached $7F64 after 100 cycles.
    EXPECT_EQ(hw_cart.namco.irq_counter, 0x7F00);
    EXPECT_FALSE(hw_cart_irq());
}

TEST(Namco, RamWriteProtect) {
    ASSERT_TRUE(load(N163));
    struct protect_case {
        uint8_t reg;
        uint16_t address;
        bool stored;
    };
    // The high nibble must be 4 for any write to pass, which is why $00 and $50 block. Each low
    // bit then protects one 2 KB window: bit 0 covers $6000-$67FF, so $41 blocks $6000 but not
    // $6800, and bit 3 covers $7800-$7FFF.
    const protect_case CASES[] = {
        {0x00, 0x6000, false}, {0x40, 0x6000, true}, {0x40, 0x7FFF, true}, {0x41, 0x6000, false},
        {0x41, 0x6800, true},  {0x48, 0x7800, false}, {0x4F, 0x7000, false}, {0x50, 0x6000, false},
    };
    for (const protect_case& t : CASES) {
        // Cleared directly, past the protection, since an earlier row may have left $5A at the
        // same address.
        hw_cart.wram[t.address & 0x1FFF] = 0;
        write_all({{0xF800, t.reg}, {t.address, 0x5A}});
        EXPECT_EQ(hw_cart.wram[t.address & 0x1FFF] == 0x5A, t.stored) << int(t.reg) << " " << t.address;
        EXPECT_EQ(hw_bus_read(t.address), t.stored ? 0x5A : 0);
    }
}

TEST(Namco, Board210RamEnableAndMirroring) {
    ASSERT_TRUE(load(N175));
    EXPECT_EQ(hw_cart.wram_readable, 0);
    write_all({{0xC000, 1}});
    EXPECT_EQ(hw_cart.wram_readable, 1);
    hw_bus_write(0x6001, 0x33);
    EXPECT_EQ(hw_bus_read(0x6001), 0x33);

    ASSERT_TRUE(load(N340));
    // Expected mirroring codes, indexed by bits 6-7 of $E000.
    const uint8_t WANT[4] = {2, 1, 3, 0};
    for (int m = 0; m < 4; ++m) {
        write_all({{0xE000, uint8_t(m << 6)}});
        EXPECT_EQ(hw_cart.mirroring, WANT[m]);
    }
}

TEST(Namco, InternalRamKeptBySubmapperOne) {
    // A submapper-1 image saves the internal RAM even without a battery bit;
    // power-on must keep it too.
    ASSERT_TRUE(load(ines_hdr{.prg_kb = 128, .chr_kb = 128, .mapper = 19, .nes2 = true, .sub = 1}));
    hw_cart.exram[5] = 0x77;
    hw_cart_power_on();
    EXPECT_EQ(hw_cart.exram[5], 0x77);
    // The same image without submapper 1 has nothing to save, so power-on clears the byte.
    ASSERT_TRUE(load(ines_hdr{.prg_kb = 128, .chr_kb = 128, .mapper = 19, .nes2 = true}));
    hw_cart.exram[5] = 0x77;
    hw_cart_power_on();
    EXPECT_EQ(hw_cart.exram[5], 0);
}

namespace {

// Channel m: frequency f, wave length 256 - 4k (k = bits 2-7), wave address,
// volume.
void set_channel(int m, uint32_t f, uint8_t length_bits, uint8_t wave, uint8_t volume) {
    // Channel 7 ends at $7F. The odd registers r[1], r[3] and r[5] hold the running phase and are
    // left alone here.
    uint8_t* r = hw_cart.exram + 0x40 + 8 * m;
    r[0] = uint8_t(f);
    r[2] = uint8_t(f >> 8);
    // The top two frequency bits share this byte with the length: f = $10000 with length bits 60
    // gives $F1, a wave of 256 - 240 = 16 samples.
    r[4] = uint8_t(((f >> 16) & 3) | (length_bits << 2));
    r[6] = wave;
    r[7] = volume;
}

}  // namespace

TEST(Namco, OneChannelEvery15Cycles) {
    ASSERT_TRUE(load(N163));
    // Wave samples 0..15 rising at RAM 0-7 (two per byte, low nibble first).
    for (int i = 0; i < 8; ++i) hw_cart.exram[i] = uint8_t((2 * i) | ((2 * i + 1) << 4));
    set_channel(7, 0x10000, 60, 0, 15);  // one sample per update, 16-sample wave
    hw_cart.exram[0x7F] = 0x0F;          // N = 0 (only channel 7), its volume 15
    std::vector<int> samples;
    for (int i = 0; i < 15 * 16; ++i) {
        int16_t before = hw_cart.namco.sample;
        uint8_t phase = hw_cart.exram[0x7D];
        clock(1);
        // The phase moves on every update, so an update is recorded even if the sample value were
        // to repeat.
        if (hw_cart.exram[0x7D] != phase || hw_cart.namco.sample != before) samples.push_back(hw_cart.namco.sample);
        // Only each fifteenth cycle may move the phase.
        if ((i + 1) % 15) {
            EXPECT_EQ(hw_cart.exram[0x7D], phase) << i;
        }
    }
    ASSERT_EQ(samples.size(), 16u);
    // The phase advances before the sample is taken, so the first output uses sample 1: (1 - 8) *
    // 15 = -105. The last one has wrapped to sample 0 and gives -120.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(samples[k], (((k + 1) & 15) - 8) * 15) << k;

    // Mixer level by submapper: 12 dB on submapper 0.
    const double want = hw_cart.namco.sample * std::pow(10.0, 12 / 20.0) * 0.1488 / 225;
    EXPECT_DOUBLE_EQ(hw_cart_audio_level(), want);
    write_all({{0xE000, 0x40}});  // sound disable
    EXPECT_EQ(hw_cart_audio_level(), 0.0);

    // N = 7: channels 7, 6, ..., 0 in turn, each every 120 cycles.
    write_all({{0xE000, 0x00}});
    for (int m = 0; m < 8; ++m) set_channel(m, 0x10000, 60, 0, 1);
    // Must follow the loop, because set_channel(7, ...) writes the whole of $7F and so resets N to
    // 0.
    hw_cart.exram[0x7F] = 0x71;  // N = 7, channel 7 volume 1
    // Restarts the 15-cycle divider and the rotation, so that 240 cycles hold exactly 16 updates
    // beginning with channel 7.
    hw_cart.namco.divider = 0;
    hw_cart.namco.channel = 7;
    std::vector<int> order;
    for (int i = 0; i < 240; ++i) {
        uint8_t ch = hw_cart.namco.channel;
        clock(1);
        // Records the channel that has just had its turn, not the next one.
        if (hw_cart.namco.channel != ch) order.push_back(ch);
    }
    EXPECT_EQ(order, (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(Namco, SubmapperGain) {
    const double DB[6] = {12, 12, 0, 12, 16.5, 18.75};
    for (uint8_t sub : {0, 3, 4, 5, 2}) {
        ASSERT_TRUE(load(ines_hdr{.prg_kb = 128, .chr_kb = 128, .mapper = 19, .nes2 = true, .sub = sub}));
        // Setting the sample directly leaves the gain as the only thing that differs between
        // submappers. Submapper 2 must stay silent even with a sample present.
        hw_cart.namco.sample = -60;
        const double want = sub == 2 ? 0.0 : -60 * std::pow(10.0, DB[sub] / 20.0) * 0.1488 / 225;
        EXPECT_DOUBLE_EQ(hw_cart_audio_level(), want) << int(sub);
    }
}

}  // namespace namco_test
