// MMC5 (board 5): PRG/RAM windows, CHR sets, ExRAM modes, fill mode, the
// fetch-driven line detector with its IRQ, split screen, timer, multiplier
// and the expansion sound. Frames are driven by a fetch sequence shaped like
// the PPU's: per line 32 tiles (NT, AT, two pattern reads), 8 sprites (two
// NT reads, two pattern reads), 2 prefetched tiles for the next line and two
// dummy NT reads of the next line's first tile.
#include "tests/unit/cart_pages.h"

namespace mmc5_test {

using namespace cart_pages;

namespace {

const ines_hdr MMC5_8K{.prg_kb = 256, .chr_kb = 256, .mapper = 5, .nes2 = true, .b10 = 0x07};

struct fetch_log {
    std::vector<uint8_t> bg_nt, bg_at, bg_pt, sprite_pt;
};

uint8_t fetch_nt(uint16_t address) {
    hw_cart_ppu_rd(0);
    hw_cart_ppu_rd(1);
    uint8_t b = 0;
    EXPECT_TRUE(hw_cart_nt_read(address, 1, &b));
    return b;
}

uint8_t fetch_pt(uint16_t address) {
    hw_cart_ppu_rd(0);
    hw_cart_ppu_rd(1);
    return hw_cart_chr_read(address);
}

uint16_t nt_of(int y, int column) { return uint16_t(0x2000 | ((((y < 0 ? 0 : y) >> 3) & 31) * 32 + column)); }

// The fetches of line y (-1 is the pre-render line); tile pattern reads at
// $0000 + tile × 16, sprite pattern reads at $1000.
void run_line(int y, fetch_log* log = nullptr) {
    auto tile = [&](int yy, int column, bool record) {
        uint8_t nt = fetch_nt(nt_of(yy, column));
        uint8_t at = fetch_nt(uint16_t(0x23C0 | column >> 2));
        uint8_t lo = fetch_pt(uint16_t(column * 16));
        fetch_pt(uint16_t(column * 16 + 8));
        if (log && record) {
            log->bg_nt.push_back(nt);
            log->bg_at.push_back(at);
            log->bg_pt.push_back(lo);
        }
    };
    for (int k = 0; k < 32; ++k) tile(y, (k + 2) & 31, true);
    for (int s = 0; s < 8; ++s) {
        fetch_nt(0x2000);
        fetch_nt(0x2000);
        uint8_t p = fetch_pt(0x1000);
        fetch_pt(0x1008);
        if (log) log->sprite_pt.push_back(p);
    }
    tile(y + 1, 0, false);
    tile(y + 1, 1, false);
    fetch_nt(nt_of(y + 1, 2));
    fetch_nt(nt_of(y + 1, 2));
}

void reg(uint16_t address, uint8_t value) { hw_cart_cpu_write(address, value); }

void rendering_on() {
    reg(0x2001, 0x00);
    reg(0x2001, 0x18);
}

}  // namespace

TEST(Mmc5, PrgModesAndRamWindows) {
    struct prg_case {
        const char* name;
        writes w;
        pages prg;
    };
    const prg_case CASES[] = {
        {"power-on: mode 3", {}, {0, 1, 2, 3, 4, 5, 62, 63}},
        {"mode 0: 32 KB", {{0x5100, 0}, {0x5117, 0x87}}, {8, 9, 10, 11, 12, 13, 14, 15}},
        {"mode 1: two 16 KB", {{0x5100, 1}, {0x5115, 0x83}, {0x5117, 0x85}}, {4, 5, 6, 7, 8, 9, 10, 11}},
        {"mode 2: 16 + 8 + 8", {{0x5100, 2}, {0x5115, 0x84}, {0x5116, 0x89}, {0x5117, 0x0A}},
         {8, 9, 10, 11, 18, 19, 20, 21}},
        {"mode 3: RAM at $8000", {{0x5114, 0x00}}, {1000, 1001, 2, 3, 4, 5, 62, 63}},
        {"8 KB RAM: bit 2 is open bus", {{0x5114, 0x04}}, {-1, -1, 2, 3, 4, 5, 62, 63}},
        {"mode 1: RAM pair", {{0x5100, 1}, {0x5115, 0x01}}, {1000, 1001, 1000, 1001, 60, 61, 62, 63}},
    };
    for (const prg_case& t : CASES) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(load(MMC5_8K));
        write_all(t.w);
        EXPECT_EQ(prg(), t.prg);
    }
}

TEST(Mmc5, RamWindowRuleAndProtect) {
    struct ram_case {
        ines_hdr image;
        uint8_t bank;
        int offset;  // -1: open bus
    };
    const ram_case CASES[] = {
        {MMC5_8K, 0, 0},
        {MMC5_8K, 4, -1},
        {{.prg_kb = 64, .mapper = 5, .nes2 = true, .b10 = 0x08}, 5, 8192},       // 16 KB: bit 2 picks the half
        {{.prg_kb = 64, .mapper = 5, .nes2 = true, .b10 = 0x09}, 3, 3 * 8192},  // 32 KB
        {{.prg_kb = 64, .mapper = 5, .nes2 = true, .b10 = 0x09}, 4, -1},
        {{.prg_kb = 64, .mapper = 5, .nes2 = true, .b10 = 0x77}, 4, 0},     // two chips: bit 2 the RAM chip
        {{.prg_kb = 64, .mapper = 5, .nes2 = true, .b10 = 0x77}, 1, 8192},  // battery chip after it
        {{.prg_kb = 64, .mapper = 5}, 9, 8192},                              // iNES 64 KB: (r & 15) mod size
    };
    for (const ram_case& t : CASES) {
        SCOPED_TRACE(int(t.bank));
        ASSERT_TRUE(load(t.image));
        write_all({{0x5113, t.bank}, {0x6010, 0x11}});
        if (t.offset >= 0) {
            EXPECT_EQ(hw_cart.wram[t.offset + 0x10], 0);  // protected at power-on
        }
        write_all({{0x5102, 2}, {0x5103, 1}, {0x6010, 0x5C}});
        uint8_t v = 0;
        EXPECT_EQ(hw_cart_cpu_read(0x6010, &v), t.offset >= 0);
        if (t.offset >= 0) {
            EXPECT_EQ(hw_cart.wram[t.offset + 0x10], 0x5C);
            EXPECT_EQ(v, 0x5C);
        }
    }
    // RAM mapped at $8000 takes writes; ROM never does.
    ASSERT_TRUE(load(MMC5_8K));
    write_all({{0x5102, 2}, {0x5103, 1}, {0x5114, 0x00}, {0x8123, 0x42}, {0xA000, 0x43}});
    EXPECT_EQ(hw_cart.wram[0x123], 0x42);
    EXPECT_EQ(hw_bus_read(0x8123), 0x42);
    EXPECT_EQ(hw_bus_read(0xA000), 2);
}

TEST(Mmc5, ChrModesAndSets) {
    ASSERT_TRUE(load(MMC5_8K));
    writes w;
    for (int i = 0; i < 12; ++i) w.push_back({uint16_t(0x5120 + i), uint8_t(0x10 + i)});
    struct chr_case {
        uint8_t mode;
        pages a;  // set A pages, 8x8 sprites
    };
    const chr_case CASES[] = {
        {3, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}},
        {2, {0x22, 0x23, 0x26, 0x27, 0x2A, 0x2B, 0x2E, 0x2F}},  // 2 KB: R1, R3, R5, R7
        {1, {0x4C, 0x4D, 0x4E, 0x4F, 0x5C, 0x5D, 0x5E, 0x5F}},  // 4 KB: R3, R7
        {0, {0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF}},  // 8 KB: R7
    };
    for (const chr_case& t : CASES) {
        SCOPED_TRACE(int(t.mode));
        write_all({{0x5101, t.mode}});
        write_all(w);  // written in the mode
        EXPECT_EQ(chr(), t.a);
    }
    // 8x16 sprites outside rendering: the set written last.
    write_all({{0x5101, 3}});
    write_all(w);
    reg(0x2000, 0x20);
    EXPECT_EQ(chr(), (pages{0x18, 0x19, 0x1A, 0x1B, 0x18, 0x19, 0x1A, 0x1B}));
    write_all({{0x5120, 0x30}});
    EXPECT_EQ(chr()[0], 0x30);
    EXPECT_EQ(chr()[4], 0x14);
}

TEST(Mmc5, ExramModesMultiplierAndTimer) {
    ASSERT_TRUE(load(MMC5_8K));
    uint8_t v = 0;
    // Mode 3 (power-on): read-only.
    write_all({{0x5C05, 0x11}});
    EXPECT_TRUE(hw_cart_cpu_read(0x5C05, &v));
    EXPECT_EQ(v, 0);
    write_all({{0x5104, 2}, {0x5C05, 0x22}});
    EXPECT_TRUE(hw_cart_cpu_read(0x5C05, &v));
    EXPECT_EQ(v, 0x22);
    write_all({{0x5104, 1}, {0x5C05, 0x33}});  // outside the frame: stores 0
    EXPECT_EQ(hw_cart.exram[5], 0);
    EXPECT_FALSE(hw_cart_cpu_read(0x5C05, &v));

    write_all({{0x5205, 200}, {0x5206, 100}});
    EXPECT_EQ(hw_bus_read(0x5205), 0x20);
    EXPECT_EQ(hw_bus_read(0x5206), 0x4E);

    // A timer of 1 expires on the first clock after the stamped cycle.
    write_all({{0x520A, 0}, {0x5209, 1}});
    clock(1);
    EXPECT_FALSE(hw_cart_irq());
    clock(1);
    EXPECT_TRUE(hw_cart_irq());
    EXPECT_EQ(hw_bus_read(0x5209), 0x80);
    EXPECT_FALSE(hw_cart_irq());
    EXPECT_EQ(hw_bus_read(0x5209), 0x00);
    // Writing 0 stops it without an IRQ.
    write_all({{0x5209, 50}});
    clock(10);
    write_all({{0x5209, 0}});
    clock(100);
    EXPECT_FALSE(hw_cart_irq());
    EXPECT_EQ(hw_cart.mmc5.timer_running, 0);
}

TEST(Mmc5, FillModeAndNametableMapping) {
    ASSERT_TRUE(load(MMC5_8K));
    write_all({{0x5104, 2}, {0x5C10, 0x77}, {0x5105, 0xE4}, {0x5106, 0x42}, {0x5107, 2}});  // 0, 1, ExRAM, fill
    uint8_t b = 0;
    EXPECT_TRUE(hw_cart_nt_write(0x2010, 0x12));
    EXPECT_TRUE(hw_cart_nt_write(0x2410, 0x34));
    EXPECT_TRUE(hw_cart_nt_read(0x2010, 1, &b));
    EXPECT_EQ(b, 0x12);
    EXPECT_TRUE(hw_cart_nt_read(0x2410, 1, &b));
    EXPECT_EQ(b, 0x34);
    EXPECT_TRUE(hw_cart_nt_read(0x2810, 1, &b));
    EXPECT_EQ(b, 0);  // ExRAM as nametable only in modes 0 and 1
    write_all({{0x5104, 1}});
    EXPECT_TRUE(hw_cart_nt_read(0x2810, 1, &b));
    EXPECT_EQ(b, 0x77);
    EXPECT_TRUE(hw_cart_nt_read(0x2C10, 1, &b));
    EXPECT_EQ(b, 0x42);
    EXPECT_TRUE(hw_cart_nt_read(0x2FC0, 1, &b));
    EXPECT_EQ(b, 0xAA);
}

TEST(Mmc5, LineDetectorRaisesIrqOnItsLine) {
    for (int target : {1, 2, 100, 239, 0, 240}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(load(MMC5_8K));
        write_all({{0x5203, uint8_t(target)}, {0x5204, 0x80}});
        rendering_on();
        run_line(-1);
        int raised_at = -1;
        for (int y = 0; y < 240 && raised_at < 0; ++y) {
            run_line(y);
            if (hw_cart_irq()) raised_at = hw_cart.mmc5.line;
        }
        EXPECT_EQ(raised_at, (target >= 1 && target <= 239) ? target : -1);
        EXPECT_TRUE(hw_cart.mmc5.in_frame);
        if (raised_at >= 0) {
            uint8_t v = 0;
            EXPECT_TRUE(hw_cart_cpu_read(0x5204, &v));
            EXPECT_EQ(v, 0xC0);
            EXPECT_FALSE(hw_cart_irq());
            EXPECT_TRUE(hw_cart_cpu_read(0x5204, &v));
            EXPECT_EQ(v, 0x40);  // in_frame stays
        }
    }
}

TEST(Mmc5, FrameEndsAfterIdleCyclesOrNmiVector) {
    ASSERT_TRUE(load(MMC5_8K));
    rendering_on();
    run_line(-1);
    run_line(0);
    ASSERT_TRUE(hw_cart.mmc5.in_frame);
    clock(2);
    EXPECT_TRUE(hw_cart.mmc5.in_frame);
    clock(1);
    EXPECT_FALSE(hw_cart.mmc5.in_frame);
    // A read strobe resets the idle count.
    run_line(-1);
    run_line(0);
    clock(2);
    fetch_nt(0x2000);
    clock(2);
    EXPECT_TRUE(hw_cart.mmc5.in_frame);
    hw_cart_cpu_read_snoop(0xFFFA, 0);
    EXPECT_FALSE(hw_cart.mmc5.in_frame);
    EXPECT_EQ(hw_cart.mmc5.line, 0);
}

TEST(Mmc5, Tall8x16SpritesUseSetAWhileBackgroundUsesSetB) {
    ASSERT_TRUE(load(MMC5_8K));
    writes w = {{0x5101, 3}};
    for (int i = 0; i < 12; ++i) w.push_back({uint16_t(0x5120 + i), uint8_t(0x40 + i)});
    write_all(w);
    reg(0x2000, 0x20);
    rendering_on();
    run_line(-1);
    fetch_log log;
    run_line(0, &log);
    for (uint8_t p : log.bg_pt) ASSERT_EQ(p, 0x48);      // pattern page 0 through $5128
    for (uint8_t p : log.sprite_pt) ASSERT_EQ(p, 0x44);  // page 4 through $5124
}

TEST(Mmc5, SplitScreenAndExtendedAttributes) {
    ASSERT_TRUE(load(MMC5_8K));
    // ExRAM: tiles = their index, attribute bytes $E4.
    write_all({{0x5104, 2}});
    for (int i = 0; i < 960; ++i) write_all({{uint16_t(0x5C00 + i), uint8_t(i)}});
    for (int i = 960; i < 1024; ++i) write_all({{uint16_t(0x5C00 + i), 0xE4}});
    // Split on the right of column 30, CHR bank 3, scrolled 16 lines down.
    write_all({{0x5104, 0}, {0x5200, 0xC0 | 30}, {0x5201, 16}, {0x5202, 3}, {0x5105, 0x00}});
    rendering_on();
    run_line(-1);
    fetch_log log;
    run_line(0, &log);
    // Tiles k = 0..31 are columns 2..33; columns 30, 31 are split tiles of row 2.
    EXPECT_EQ(log.bg_nt[28], uint8_t(2 * 32 + 30));
    EXPECT_EQ(log.bg_nt[29], uint8_t(2 * 32 + 31));
    EXPECT_EQ(log.bg_pt[28], 12);  // split bank 3 = 1 KB pages 12-15
    EXPECT_EQ(log.bg_pt[27], 0);   // column 29: normal
    EXPECT_EQ(log.bg_at[28], 0xFF);  // ExRAM attribute byte $E4, quadrant of row 2, column 30

    // A split row counter at 255 stays inside ExRAM for the next line's row.
    write_all({{0x5201, 255}});
    reg(0x2001, 0);
    clock(3);
    write_all({{0x5200, 0x80 | 2}});  // left of column 2: the prefetched tiles
    rendering_on();
    EXPECT_EQ(hw_cart.mmc5.split_y, 255);
    run_line(-1);
    run_line(0);
    EXPECT_LT(hw_cart.mmc5.split_index >> 5, 32);
    EXPECT_EQ(hw_cart.mmc5.split_tile, hw_cart.exram[hw_cart.mmc5.split_index & 0x3FF]);

    // Extended attributes: each tile's ExRAM byte picks its 4 KB bank and
    // palette.
    ASSERT_TRUE(load(MMC5_8K));
    write_all({{0x5104, 2}, {0x5C00 + 5, 0xC5}, {0x5104, 1}, {0x5130, 0}});
    rendering_on();
    run_line(-1);
    log = {};
    run_line(0, &log);
    EXPECT_EQ(log.bg_at[3], 0xFF);  // column 5
    EXPECT_EQ(log.bg_pt[3], 20);    // 4 KB bank 5
    EXPECT_EQ(log.bg_at[4], 0x00);
    EXPECT_EQ(log.bg_pt[4], 0);
}

TEST(Mmc5, PulsesAndPcmAtTheMixer) {
    ASSERT_TRUE(load(MMC5_8K));
    const double pcm = 0xFF * 0.004420049150665695;
    EXPECT_DOUBLE_EQ(hw_cart_audio_level(), -pcm);
    EXPECT_FALSE(hw_cart_famicom_only());

    // Disabled: the length stays 0 but the write restarts the sequence.
    write_all({{0x5000, 0xBF}, {0x5002, 9}, {0x5003, 0x08}});
    EXPECT_EQ(hw_cart.mmc5.pulse[0].length, 0);
    EXPECT_EQ(hw_cart.mmc5.pulse[0].env_start, 1);
    // Enabled, duty 2 (4 of 8 steps), constant volume 15, 20 cycles a step.
    write_all({{0x5015, 1}, {0x5003, 0x08}});
    EXPECT_EQ(hw_cart.mmc5.pulse[0].length, 254);
    EXPECT_EQ(hw_bus_read(0x5015), 1);
    int high = 0;
    for (int i = 0; i < 20 * 8 * 10; ++i) {
        clock(1);
        if (hw_cart_audio_level() < -pcm) {
            ++high;
            EXPECT_DOUBLE_EQ(hw_cart_audio_level(), -(15 * 0.00992 + pcm));
        }
    }
    EXPECT_EQ(high, 20 * 4 * 10);

    // Length and envelope tick every 7457 cycles; a halted channel keeps its length.
    write_all({{0x5000, 0x9F}, {0x5003, 0x08}});
    hw_cart.mmc5.divider = 0;
    clock(7457);
    EXPECT_EQ(hw_cart.mmc5.pulse[0].length, 253);
    write_all({{0x5000, 0xBF}});
    clock(7457 * 3);
    EXPECT_EQ(hw_cart.mmc5.pulse[0].length, 253);

    // PCM write mode, then read mode: a zero byte read sets the IRQ flag.
    write_all({{0x5011, 0x40}});
    EXPECT_EQ(hw_cart.mmc5.pcm_value, 0x40);
    write_all({{0x5010, 0x81}});
    hw_cart.prg_data[0x0123] = 0x00;
    hw_bus_read(0x8123);
    EXPECT_EQ(hw_cart.mmc5.pcm_value, 0x40);
    EXPECT_TRUE(hw_cart_irq());
    EXPECT_EQ(hw_bus_read(0x5010), 0x81);
    EXPECT_FALSE(hw_cart_irq());
    hw_bus_read(0x9005);
    EXPECT_EQ(hw_cart.mmc5.pcm_value, 1);
    // The CPU's own reads take the short way only where the board does not
    // watch: in read mode $8000-$BFFF still feed the PCM.
    hw.cpu_addr = 0x8000;
    hw_read(0x8123);
    EXPECT_TRUE(hw_cart_irq());
    hw_bus_read(0x5010);
    hw.cpu_addr = 0x8000;
    hw_read_rom(0x8123, 0x00);
    EXPECT_TRUE(hw_cart_irq());
}

}  // namespace mmc5_test
