// MMC1 boards through page-numbered images: each 4 KB PRG page holds its page
// number, each 1 KB CHR page its page number.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/loader.h"
#include "tests/unit/ines_images.h"

namespace mmc1_test {

namespace {

using pages = std::array<int, 8>;

// An ASSERT inside this helper returns only from the helper, so a test whose image is refused
// still runs on to its own checks. The cycle counter is put at a known value because the mapper
// compares the cycles of successive writes.
void load(const ines_hdr& h) {
    std::vector<uint8_t> img = ines_image(h);
    ASSERT_TRUE(cyc_load_ines(img.data(), img.size()));
    hw.cycles = 1000;
}

// One write as an ordinary store makes it: never on the cycle right after
// the previous write.
void write(uint16_t address, uint8_t value) {
    hw.cycles += 4;
    hw_cart_cpu_write(address, value);
}

// A 5-bit register load, least significant bit first; 0x80 is a reset write.
void load_reg(uint16_t address, uint8_t value) {
    // A value with bit 7 set goes out as one write, since it resets the shift register instead of
    // feeding it. Any other value takes five writes: 0x12 is sent as 0, 1, 0, 0, 1.
    if (value & 0x80) {
        write(address, value);
        return;
    }
    for (int bit = 0; bit < 5; ++bit) write(address, (value >> bit) & 1);
}

pages prg_pages() {
    pages p;
    // One read per 4 KB window is enough to identify the mapped page. The largest image here has
    // 128 PRG pages, so a page number fits in the byte read.
    for (int i = 0; i < 8; ++i) p[i] = hw_bus_read(uint16_t(0x8000 + i * 0x1000));
    return p;
}

pages chr_pages() {
    pages p;
    for (int i = 0; i < 8; ++i)
        p[i] = hw_cart.chr_is_ram ? int(hw_cart.chr_off[i] >> 10) : hw_cart_chr_read(uint16_t(i * 0x400));
    return p;
}

pages run(int first, int n) {  // n consecutive pages from `first`
    pages p;
    for (int i = 0; i < 8; ++i) p[i] = first + (i % n);
    return p;
}
pages two(int lo, int hi) {  // 16 KB banks at $8000 and $C000
    // A 16 KB bank is four 4 KB pages, so two(0, 15) expects pages 0-3 and then 60-63.
    return {lo * 4, lo * 4 + 1, lo * 4 + 2, lo * 4 + 3, hi * 4, hi * 4 + 1, hi * 4 + 2, hi * 4 + 3};
}
pages chr4(int lo, int hi) {
    // The same arithmetic in 1 KB CHR pages: 4 KB banks 5 and 9 are pages 20-23 and 36-39.
    return {lo * 4, lo * 4 + 1, lo * 4 + 2, lo * 4 + 3, hi * 4, hi * 4 + 1, hi * 4 + 2, hi * 4 + 3};
}

struct mmc1_case {
    const char* name;
    ines_hdr image;
    // Each pair is a whole register load passed to load_reg, not a single bus write.
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    pages prg;
    pages chr;
    int mirroring;
    int ram_on;
    uint32_t wram_base;
};

// 256 KB PRG, 128 KB CHR ROM, 32 KB PRG RAM (the iNES default).
const ines_hdr SKROM{.prg_kb = 256, .chr_kb = 128, .mapper = 1};
const ines_hdr SKROM_1A{.prg_kb = 256, .chr_kb = 128, .mapper = 155};
const ines_hdr SUROM{.prg_kb = 512, .chr_kb = 0, .mapper = 1};
// Byte 8 of an iNES header counts PRG RAM in 8 KB units, so this board has one RAM bank instead of
// the default four.
const ines_hdr SNROM{.prg_kb = 256, .chr_kb = 0, .mapper = 1, .b8 = 1};
const ines_hdr SNROM_CHR16{.prg_kb = 256, .chr_kb = 16, .mapper = 1, .b8 = 1};
// NES 2.0 gives RAM sizes as shifts of 64 bytes: 0x08 in byte 10 is 64 << 8, or 16 KB of PRG RAM
// in two banks, and SXROM's 0x09 is 32 KB in four. The 0x07 in byte 11 is 8 KB of CHR RAM.
const ines_hdr SOROM{.prg_kb = 256, .chr_kb = 0, .mapper = 1, .nes2 = true, .sub = 2, .b10 = 0x08, .b11 = 0x07};
const ines_hdr SXROM{.prg_kb = 256, .chr_kb = 0, .mapper = 1, .nes2 = true, .sub = 4, .b10 = 0x09, .b11 = 0x07};
const ines_hdr SEROM{.prg_kb = 32, .mapper = 1, .nes2 = true, .sub = 5};
const ines_hdr FIXED_MIRROR{.mapper = 1, .flags = 1, .nes2 = true, .sub = 7};
const ines_hdr MMC1A_SUB3{.chr_kb = 0, .mapper = 1, .nes2 = true, .sub = 3, .b10 = 0x07, .b11 = 0x07};

// Expected pages follow from the loaded values. In 32 KB mode, PRG value 3 drops bit 0 and maps 16
// KB banks 2 and 3, pages 8-15. On the 512 KB board, CHR bit 4 adds 16 to both PRG banks, so value
// 2 gives 18 and the fixed bank becomes 31. With the MMC1A bypass the fixed bank takes bit 3 from
// the PRG value: 0x12 gives 7 in mode 3, and 0x1A gives 8 in mode 2.
const mmc1_case CASES[] = {
    {"power-on: mode 3, 8 KB CHR, one-screen", SKROM, {}, two(0, 15), run(0, 8), 2, 1, 0},
    {"five bits 1,0,0,0,0 select bank 1", SKROM, {{0xE000, 1}}, two(1, 15), run(0, 8), 2, 1, 0},
    {"32 KB mode ignores bit 0", SKROM, {{0x8000, 0x00}, {0xE000, 3}}, run(8, 8), run(0, 8), 2, 1, 0},
    {"mode 2 fixes $8000", SKROM, {{0x9FFF, 0x08}, {0xFFFF, 5}}, two(0, 5), run(0, 8), 2, 1, 0},
    {"4 KB CHR, vertical", SKROM, {{0x8000, 0x1E}, {0xA000, 5}, {0xC000, 9}}, two(0, 15), chr4(5, 9), 1, 1, 0},
    {"8 KB CHR ignores bit 0", SKROM, {{0xA000, 5}}, two(0, 15), run(16, 8), 2, 1, 0},
    {"horizontal", SKROM, {{0x8000, 0x0F}}, two(0, 15), run(0, 8), 0, 1, 0},
    {"one-screen page 1", SKROM, {{0x8000, 0x0D}}, two(0, 15), run(0, 8), 3, 1, 0},
    {"prg bit 4 disables RAM", SKROM, {{0xE000, 0x12}}, two(2, 15), run(0, 8), 2, 0, 0},
    {"RAM bank from CHR bit 4", SKROM, {{0xA000, 0x10}}, two(0, 15), run(64, 8), 2, 1, 8192},
    {"reset write keeps the other ctrl bits", SKROM, {{0x8000, 0x11}, {0x8000, 0x80}}, two(0, 15),
     chr4(0, 0), 3, 1, 0},
    {"MMC1A keeps RAM, bit 4 bypass in mode 3", SKROM_1A, {{0xE000, 0x12}}, two(2, 7), run(0, 8), 2, 1, 0},
    {"MMC1A bypass in mode 2", SKROM_1A, {{0x8000, 0x08}, {0xE000, 0x1A}}, two(8, 10), run(0, 8), 2, 1, 0},
    {"MMC1A without bit 4", SKROM_1A, {{0xE000, 0x0A}}, two(10, 15), run(0, 8), 2, 1, 0},
    {"512 KB power-on", SUROM, {}, two(0, 15), run(0, 8), 2, 1, 0},
    {"512 KB outer bank", SUROM, {{0xA000, 0x10}, {0xE000, 2}}, two(18, 31), run(0, 8), 2, 1, 0},
    {"SNROM: CHR bit 4 disables RAM", SNROM, {{0xA000, 0x10}}, two(0, 15), run(0, 8), 2, 0, 0},
    {"16 KB CHR: no second RAM enable", SNROM_CHR16, {{0xA000, 0x10}}, two(0, 15), run(0, 8), 2, 1, 0},
    {"SOROM: RAM bank from bit 3", SOROM, {{0xA000, 0x08}}, two(0, 15), run(0, 8), 2, 1, 8192},
    {"SXROM: RAM bank from bits 2-3", SXROM, {{0xA000, 0x0C}}, two(0, 15), run(0, 8), 2, 1, 24576},
    {"SEROM: fixed 32 KB", SEROM, {{0xE000, 1}}, run(0, 8), run(0, 8), 2, 1, 0},
    {"submapper 7: header mirroring", FIXED_MIRROR, {{0x8000, 0x0C}}, run(0, 8), run(0, 8), 1, 1, 0},
    {"submapper 3 is MMC1A", MMC1A_SUB3, {{0xE000, 0x10}}, run(0, 8), run(0, 8), 2, 1, 0},
};

}  // namespace

TEST(Mmc1, RegisterWritesToPageMaps) {
    for (const mmc1_case& t : CASES) {
        SCOPED_TRACE(t.name);
        // Each case loads its image again, so expectations count from the state right after a
        // load; the cases without writes check that state itself.
        load(t.image);
        for (auto [address, value] : t.writes) load_reg(address, value);
        // Small images see the bank numbers masked by their page count.
        pages want_prg = t.prg;
        // The mask equals a modulo only while the page count is a power of two.
        for (int& p : want_prg) p &= int(hw_cart.prg_pages - 1);
        EXPECT_EQ(prg_pages(), want_prg);
        pages want_chr = t.chr;
        for (int& p : want_chr) p &= int(hw_cart.chr_pages - 1);
        EXPECT_EQ(chr_pages(), want_chr);
        EXPECT_EQ(hw_cart.mirroring, t.mirroring);
        EXPECT_EQ(hw_cart.wram_readable, t.ram_on);
        EXPECT_EQ(hw_cart.wram_writable, t.ram_on);
        EXPECT_EQ(hw_cart.wram_base, t.wram_base);
        EXPECT_EQ(hw_cart.watch_ppu_bus, 1);
    }
}

TEST(Mmc1, RamBankReachesTheWindow) {
    load(SXROM);
    load_reg(0xA000, 0x08);  // bank 2
    hw_bus_write(0x6010, 0x77);
    // CHR value 0x08 has 2 in bits 2-3, so $6010 lands 0x10 bytes into the third 8 KB bank.
    // Reading 0 after the switch to bank 0 shows that the write did not reach that bank.
    EXPECT_EQ(hw_cart.wram[2 * 8192 + 0x10], 0x77);
    load_reg(0xA000, 0x00);
    EXPECT_EQ(hw_bus_read(0x6010), 0);
}

TEST(Mmc1, ConsecutiveCycleWritesAreIgnored) {
    load(SKROM);
    // A read-modify-write instruction writes twice on consecutive cycles:
    // only the first write shifts.
    hw.cycles = 2000;
    hw_cart_cpu_write(0xE000, 1);
    hw.cycles = 2001;
    hw_cart_cpu_write(0xE000, 1);
    EXPECT_EQ(hw_cart.shift_count, 1);
    // These four writes are spaced apart and complete the load as 1, 0, 0, 0, 0, which is bank 1.
    // Had the second write above been shifted in, the first five bits would have given bank 3. The
    // completed load also leaves the shift register empty for the next part.
    for (int i = 0; i < 4; ++i) write(0xE000, 0);
    EXPECT_EQ(prg_pages(), two(1, 15));

    // A reset write on the cycle after an accepted write is ignored too.
    hw.cycles = 3000;
    hw_cart_cpu_write(0xE000, 1);
    hw.cycles = 3001;
    hw_cart_cpu_write(0xE000, 0x80);
    // An accepted reset would have brought the count back to 0.
    EXPECT_EQ(hw_cart.shift_count, 1);
    // Two cycles later it takes effect.
    hw.cycles = 3003;
    hw_cart_cpu_write(0xE000, 0x80);
    EXPECT_EQ(hw_cart.shift_count, 0);
}

TEST(Mmc1, OuterBankFollowsPpuA12In4KbMode) {
    load(SUROM);
    load_reg(0x8000, 0x1C);  // 4 KB CHR, mode 3
    load_reg(0xA000, 0x00);
    // The two CHR registers now differ in bit 4, the outer PRG bank bit, so the PRG mapping
    // depends on which pattern table the PPU addresses.
    load_reg(0xC000, 0x10);
    hw_cart_ppu_addr_watched(0x0FF0);
    EXPECT_EQ(prg_pages(), two(0, 15));
    EXPECT_FALSE(hw_prg_is_stable());
    hw_cart_ppu_addr_watched(0x1000);
    EXPECT_EQ(hw_cart.a12, 1);
    EXPECT_EQ(prg_pages(), two(16, 31));
    // $2000 has bit 12 clear, so the first CHR register selects the outer bank again.
    hw_cart_ppu_addr_watched(0x2000);
    EXPECT_EQ(prg_pages(), two(0, 15));

    // With bit 4 equal in both CHR registers, A12 can no longer change the PRG mapping, even in 4
    // KB mode.
    load_reg(0xC000, 0x00);
    EXPECT_TRUE(hw_prg_is_stable());
    load_reg(0x8000, 0x0C);  // 8 KB CHR: A12 no longer matters
    load_reg(0xC000, 0x10);
    EXPECT_TRUE(hw_prg_is_stable());
    hw_cart_ppu_addr_watched(0x1000);
    // In 8 KB mode only the first CHR register counts, so the 0x10 in the second leaves the outer
    // bank at 0 even with A12 high.
    EXPECT_EQ(prg_pages(), two(0, 15));
}

}  // namespace mmc1_test
