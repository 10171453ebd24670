// Board framework and NROM through the page maps, with page-numbered images.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "tests/unit/ines_images.h"

namespace board_test {

namespace {

void load(const ines_hdr& h) {
    std::vector<uint8_t> img = ines_image(h);
    ASSERT_TRUE(cyc_load_ines(img.data(), img.size()));
}

std::array<int, 8> prg_pages() {
    std::array<int, 8> p;
    for (int i = 0; i < 8; ++i) p[i] = hw_bus_read(uint16_t(0x8000 + i * 0x1000));
    return p;
}

std::array<int, 8> chr_pages() {
    std::array<int, 8> p;
    for (int i = 0; i < 8; ++i) p[i] = hw_cart_chr_read(uint16_t(i * 0x400 + 0x155));
    return p;
}

}  // namespace

TEST(BoardTable, RowsAndLookups) {
    std::set<int> numbers;
    for (const mapper_info& m : MAPPERS) numbers.insert(m.number);
    EXPECT_EQ(numbers.size(), size_t(MAPPER_COUNT));
    EXPECT_TRUE(hw_cart_supports(155));
    EXPECT_FALSE(hw_cart_supports(6));
    EXPECT_STREQ(hw_cart_mapper_name(1), "MMC1");
    EXPECT_STREQ(hw_cart_mapper_name(6), "unsupported");
}

// The capability columns against the boards' own hooks, after power-on of
// every iNES board in the table: a board that is not said to drive nametable
// A10 leaves it alone, and a plain-fetch board has no nametable or A10 hook
// (the PPU's rendering fetches skip the board's hooks for it).
TEST(BoardTable, CapabilityColumnsMatchTheBoardHooks) {
    int loaded = 0;
    for (const mapper_info& m : MAPPERS) {
        if (m.number == BOARD_FDS) continue;  // a disk image, not an iNES board
        SCOPED_TRACE(testing::Message() << "board " << m.number);
        // The first of a few sizes the board accepts.
        bool ok = false;
        for (auto [prg, chr] : {std::pair{256u, 256u}, {128u, 32u}, {64u, 8u}, {64u, 0u}, {32u, 8u}, {32u, 0u}, {16u, 8u}}) {
            std::vector<uint8_t> img = ines_image(
                ines_hdr{.prg_kb = prg, .chr_kb = chr, .mapper = uint16_t(m.number), .nes2 = m.number > 255});
            if ((ok = cyc_load_ines(img.data(), img.size()))) break;
        }
        ASSERT_TRUE(ok) << "no image size loads";
        ++loaded;
        EXPECT_EQ(hw_board_has(uint16_t(m.number), 0xFF), m.caps != 0);
        const bool a10 = hw_board_has(uint16_t(m.number), BOARD_DRIVES_A10);
        const bool plain = hw_board_has(uint16_t(m.number), BOARD_PLAIN_FETCH);
        if (plain) {
            EXPECT_FALSE(a10);
        }
        for (uint16_t a : {0x2000, 0x2555, 0x2800, 0x2FFF}) {
            if (!a10) {
                EXPECT_EQ(hw_cart_nt_a10(a), 0) << std::hex << a;
            }
            uint8_t out = 0;
            if (plain) {
                EXPECT_FALSE(hw_cart_nt_read(a, 1, &out)) << std::hex << a;
            }
        }
    }
    EXPECT_EQ(loaded, MAPPER_COUNT - 1);
    EXPECT_FALSE(hw_board_has(6, 0xFF));
    EXPECT_FALSE(hw_board_has(uint16_t(BOARD_NUMBER_LIMIT), 0xFF));
}

// A board marked as following A12 alone watches the PPU bus and, fed any
// address whose A12 equals the A12 it saw last, changes nothing in its record
// (the PPU calls it only when A12 changes); fed the other A12 it records it.
// The addresses vary the other bits and the cycles between them vary across
// the boards' low-time filters.
TEST(BoardTable, A12WatchersIgnoreAnAddressWithTheSameA12) {
    static constexpr uint16_t addresses[] = {0x0000, 0x0FF0, 0x1000, 0x1008, 0x1FFF, 0x0400, 0x23C0,
                                             0x1010, 0x3F00, 0x0008, 0x2000, 0x1C00, 0x0C00, 0x3000};
    static cart_state before;
    int watchers = 0;
    for (const mapper_info& m : MAPPERS) {
        if (!hw_board_has(uint16_t(m.number), BOARD_A12_WATCH)) continue;
        SCOPED_TRACE(testing::Message() << "board " << m.number);
        EXPECT_EQ(m.watch_ppu_bus, 1);
        bool ok = false;
        for (unsigned chr : {128u, 64u, 0u}) {
            std::vector<uint8_t> img = ines_image(ines_hdr{.prg_kb = 128, .chr_kb = chr, .mapper = uint16_t(m.number)});
            if ((ok = cyc_load_ines(img.data(), img.size()))) break;
        }
        ASSERT_TRUE(ok) << "no image size loads";
        ++watchers;
        int same = 0, changed = 0;
        for (int round = 0; round < 3; ++round) {
            for (uint16_t a : addresses) {
                hw.cycles += uint64_t(round * 7 + (a & 3));
                const uint8_t a12 = (a >> 12) & 1;
                before = hw_cart;
                hw_cart_ppu_addr_watched(a);
                if (a12 == before.a12) {
                    ++same;
                    EXPECT_EQ(std::memcmp(&before, &hw_cart, sizeof hw_cart), 0) << std::hex << a;
                } else {
                    ++changed;
                    EXPECT_EQ(hw_cart.a12, a12) << std::hex << a;
                }
            }
        }
        EXPECT_GT(same, 10);
        EXPECT_GT(changed, 10);
    }
    EXPECT_EQ(watchers, 8);
}

TEST(Nrom, SixteenKilobytesMirrorAndChrIsIdentity) {
    load(ines_hdr{.prg_kb = 16, .chr_kb = 8, .flags = 1});
    EXPECT_EQ(prg_pages(), (std::array<int, 8>{0, 1, 2, 3, 0, 1, 2, 3}));
    EXPECT_EQ(chr_pages(), (std::array<int, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(hw_bus_read(0x8123), hw_bus_read(0xC123));
    EXPECT_EQ(hw_cart.mirroring, 1);
    EXPECT_EQ(hw_cart.watch_ppu_bus, 0);
    EXPECT_EQ(hw_cart.cpu_clocked, 0);
    for (uint8_t w : hw_cart.chr_writable) EXPECT_EQ(w, 0);

    load(ines_hdr{.prg_kb = 32});
    EXPECT_EQ(prg_pages(), (std::array<int, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(hw_cart.mirroring, 0);
    // Writes to ROM change nothing.
    hw_bus_write(0x8000, 0x55);
    EXPECT_EQ(prg_pages(), (std::array<int, 8>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Nrom, NoCartridgeRamIsOpenBus) {
    load(ines_hdr{});
    uint8_t v = 0x12;
    EXPECT_FALSE(hw_cart_cpu_read(0x6000, &v));
    hw.cpu_addr = 0x6000;
    hw_bus_write(0x0000, 0x3C);
    EXPECT_EQ(hw_bus_read(0x6000), 0x3C);
    EXPECT_EQ(hw.data_driven, 0);
    hw_bus_write(0x6000, 0x99);
    EXPECT_EQ(hw_cart.wram[0], 0);
    EXPECT_FALSE(hw_cart_cpu_read(0x5000, &v));
}

TEST(BoardFramework, PrgIsRomFollowsThePageMap) {
    load(ines_hdr{});
    EXPECT_TRUE(hw_prg_is_rom(0x8000));
    EXPECT_FALSE(hw_prg_is_rom(0x6000));
    hw_cart.prg_off[1] = CART_PRG_OPEN_BUS;
    hw_cart.prg_off[0] = CART_PRG_RAM | 0x1000;
    EXPECT_FALSE(hw_prg_is_rom(0x9000));
    EXPECT_FALSE(hw_prg_is_rom(0x8000));
    EXPECT_TRUE(hw_prg_is_rom(0xA000));
    EXPECT_TRUE(hw_prg_is_stable());
}

TEST(BoardFramework, RamWindowWrapsAndPowerOnKeepsNvram) {
    // MMC1 with 8 KB PRG RAM followed by 8 KB battery RAM.
    load(ines_hdr{.chr_kb = 0, .mapper = 1, .nes2 = true, .b10 = 0x77, .b11 = 0x07});
    EXPECT_EQ(hw_cart.wram_size, 16384u);
    hw_cart.wram_base = 0x3000;
    hw_bus_write(0x7000, 0xA5);  // (0x1000 + 0x3000) mod 0x4000
    EXPECT_EQ(hw_cart.wram[0], 0xA5);
    hw_cart.wram[8192] = 0x42;
    hw_cart.exram[0] = 7;
    hw_cart_power_on();
    EXPECT_EQ(hw_cart.wram[0], 0);
    EXPECT_EQ(hw_cart.wram[8192], 0x42);
    EXPECT_EQ(hw_cart.exram[0], 7);  // kept with NVRAM

    load(ines_hdr{.chr_kb = 0, .mapper = 1, .nes2 = true, .b10 = 0x07, .b11 = 0x07});
    hw_cart.wram[8192] = 0x42;
    hw_cart.exram[0] = 7;
    hw_cart_power_on();
    EXPECT_EQ(hw_cart.wram[8192], 0);
    EXPECT_EQ(hw_cart.exram[0], 0);
}

TEST(BoardFramework, PowerOnWithoutHeaderUsesTheBoardDefault) {
    load(ines_hdr{.chr_kb = 0, .mapper = 1, .nes2 = true, .b11 = 0x07});
    EXPECT_EQ(hw_cart.wram_present, 0);
    hw_cart.header.prg_rom = 0;
    hw_cart_power_on();
    EXPECT_EQ(hw_cart.wram_present, 1);
    EXPECT_EQ(hw_cart.wram_size, 8192u);
    hw_cart.board = 0;
    hw_cart_power_on();
    EXPECT_EQ(hw_cart.wram_present, 0);
    EXPECT_EQ(hw_cart.wram_size, 0u);
}

// The board facts the machine reads from the table: what save slot 0 holds
// (NVRAM, the board's internal RAM behind it, or a serial EEPROM instead),
// the Datach's second slot, and which boards take extra scanlines. Each board
// has a battery; the NVRAM boards 8 KB of PRG NVRAM (NES 2.0 header), the
// EEPROM boards their usual EEPROMs (iNES 1.0 header).
TEST(BoardTable, SaveSlotsAndExtraLinesFollowTheBoardFacts) {
    struct board_case {
        uint16_t board;
        bool eeprom;
        size_t slot0, slot1;
        bool extra_lines;
    };
    constexpr board_case cases[] = {
        {0, false, 8192, 0, false},         // NROM: PRG NVRAM
        {1, false, 8192, 0, true},          // MMC1
        {4, false, 8192, 0, true},          // MMC3
        {118, false, 8192, 0, false},       // TxSROM: an MMC3 board without the extra lines
        {5, false, 8192 + 1024, 0, false},  // MMC5: NVRAM, then the ExRAM
        {19, false, 8192 + 128, 0, false},  // Namco 163: NVRAM, then the internal RAM
        {16, true, 256, 0, false},          // Bandai FCG: the EEPROM
        {159, true, 128, 0, false},         // Bandai X24C01: the EEPROM
        {157, true, 128, 256, false},       // Datach: the cartridge's EEPROM, then the base unit's
    };
    for (const board_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "board " << c.board);
        bool ok = false;
        for (auto [prg, chr] : {std::pair{256u, 256u}, {128u, 32u}, {64u, 8u}, {64u, 0u}, {32u, 8u}, {32u, 0u}, {16u, 8u}}) {
            std::vector<uint8_t> img = ines_image(ines_hdr{.prg_kb = prg,
                                                           .chr_kb = chr,
                                                           .mapper = c.board,
                                                           .flags = 0x02,
                                                           .nes2 = !c.eeprom,
                                                           .b10 = uint8_t(c.eeprom ? 0 : 0x70)});
            if ((ok = cyc_load_ines(img.data(), img.size()))) break;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(cyc_nvram_size(0), c.slot0);
        EXPECT_EQ(cyc_nvram_size(1), c.slot1);
        EXPECT_EQ(cyc_extra_scanlines_supported(), c.extra_lines);
        EXPECT_EQ(cyc_set_extra_scanlines(8), c.extra_lines);
        cyc_set_extra_scanlines(0);
    }
}

}  // namespace board_test
