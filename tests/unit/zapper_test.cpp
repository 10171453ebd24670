// Zapper light sensing and port bits, and the Datach barcode modules.
#include <cstring>
#include <string>

#include "machine/palette.h"
#include "machine/zapper.h"
#include "tests/unit/board_rig.h"

namespace zapper_test {

namespace {

constexpr uint16_t WHITE = 0x30, BLACK = 0x0F, GREY = 0x00;

// Known colours for the light test; the table is restored afterwards.
class ZapperTest : public ::testing::Test {
protected:
    uint32_t saved[512];
    void SetUp() override {
        std::memcpy(saved, hw_palette_argb, sizeof saved);
        hw_palette_argb[WHITE] = 0xFFFFFFFF;
        hw_palette_argb[BLACK] = 0xFF000000;
        hw_palette_argb[GREY] = 0xFF545454;  // luma 84 x 256: just too dark
        hw_palette_argb[GREY | 0x40] = 0xFF555555;  // luma 85 x 256: light
        ASSERT_TRUE(cyc_zapper_attach(2));
    }
    void TearDown() override {
        std::memcpy(hw_palette_argb, saved, sizeof saved);
        cyc_zapper_attach(0);
    }
    // One frame as the PPU outputs it: a pixel per dot, 341 dots a line;
    // *seen tells whether the sensor saw light at any dot.
    static void show_frame(uint16_t (*pixel)(int x, int y), bool* seen) {
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 341; ++x) {
                hw_zapper.clock++;
                if (x < 256) hw_zapper_pixel(x, y, pixel(x, y));
                *seen = *seen || light();
            }
        }
    }
    static bool light() {
        cyc_zapper_info info;
        cyc_zapper_state(&info);
        return info.light;
    }
};

}  // namespace

TEST_F(ZapperTest, AttachAimAndState) {
    EXPECT_FALSE(cyc_zapper_attach(3));
    EXPECT_EQ(hw_zapper.port, 2);
    cyc_zapper_info info;
    cyc_zapper_state(&info);
    EXPECT_EQ(info.port, 2);
    EXPECT_EQ(info.x, -1);
    EXPECT_EQ(info.y, -1);
    EXPECT_EQ(info.trigger, 0);
    cyc_set_zapper(255, 239, 7);
    cyc_zapper_state(&info);
    EXPECT_EQ(info.x, 255);
    EXPECT_EQ(info.y, 239);
    EXPECT_EQ(info.trigger, 1);
    EXPECT_EQ(hw_zapper.trigger, 7);  // stored as given
    for (auto [x, y] : {std::pair<unsigned, int>{256, 10}, {10, 240}, {10, -1}, {300, 10}}) {
        cyc_set_zapper(x, y, 1);
        EXPECT_EQ(hw_zapper.x, -1);
        EXPECT_EQ(hw_zapper.y, -1);
    }
}

TEST_F(ZapperTest, SensingWindowAndBrightness) {
    struct pixel_case {
        const char* name;
        int dx, dy;
        uint16_t colour;
        bool lit;
    };
    const pixel_case cases[] = {
        {"white at the aim", 0, 0, WHITE, true},
        {"white 4 right 4 down", 4, 4, WHITE, true},
        {"white 4 left 4 up", -4, -4, WHITE, true},
        {"white 5 columns away", 5, 0, WHITE, false},
        {"white 5 rows up", 0, -5, WHITE, false},
        {"black at the aim", 0, 0, BLACK, false},
        {"luma just below the threshold", 0, 0, GREY, false},
        {"luma at the threshold", 0, 0, GREY | 0x40, true},
        {"index taken modulo 512", 0, 0, WHITE | 0x200, true},
    };
    for (const pixel_case& t : cases) {
        SCOPED_TRACE(t.name);
        cyc_zapper_attach(1);
        cyc_set_zapper(100, 50, 0);
        hw_zapper.clock = 5000;
        hw_zapper_pixel(100 + t.dx, 50 + t.dy, t.colour);
        EXPECT_EQ(light(), t.lit);
        if (t.lit) {
            EXPECT_EQ(hw_zapper.light_until, 5000u + 6820u);
        }
    }
}

TEST_F(ZapperTest, LightLastsTwentyLines) {
    cyc_set_zapper(10, 10, 0);
    hw_zapper.clock = 77;
    hw_zapper_pixel(10, 10, WHITE);
    hw_zapper.clock += 6819;
    EXPECT_TRUE(light());
    hw_zapper.clock++;
    EXPECT_FALSE(light());
}

TEST_F(ZapperTest, SyntheticFrameWhiteBox) {
    // A white box over columns 96-159 and rows 80-139 on black.
    auto box = [](int x, int y) -> uint16_t {
        return (x >= 96 && x < 160 && y >= 80 && y < 140) ? WHITE : BLACK;
    };
    struct aim_case {
        int x, y;
        bool lit;
    };
    const aim_case aims[] = {
        {128, 100, true}, {92, 100, true},  {91, 100, false}, {163, 100, true},
        {164, 100, false}, {128, 76, true}, {128, 75, false}, {128, 143, true},
        {128, 144, false}, {0, 0, false},
    };
    for (const aim_case& a : aims) {
        SCOPED_TRACE(testing::Message() << a.x << "," << a.y);
        cyc_zapper_attach(2);
        cyc_set_zapper(unsigned(a.x), a.y, 0);
        bool seen = false;
        show_frame(box, &seen);
        EXPECT_EQ(seen, a.lit);
        EXPECT_FALSE(light());  // twenty lines after the box the light is gone
    }
}

TEST_F(ZapperTest, PortBits) {
    cyc_set_zapper(300, 10, 1);  // off screen, trigger pulled
    uint8_t b = 0;
    EXPECT_FALSE(hw_zapper_port_read(0, &b));
    ASSERT_TRUE(hw_zapper_port_read(1, &b));
    EXPECT_EQ(b, 0x18);  // trigger, no light
    // Through the bus: $4017 reads the gun, bits 5-7 keep the data bus.
    hw.cpu_addr = 0x4017;
    hw.data_bus = 0xA0;
    EXPECT_EQ(hw_bus_read(0x4017), 0xB8);
    cyc_set_zapper(10, 10, 0);
    hw_zapper_pixel(10, 10, WHITE);
    hw.cpu_addr = 0x4017;
    hw.data_bus = 0x40;
    EXPECT_EQ(hw_bus_read(0x4017), 0x40);  // light, trigger released
    hw.cpu_addr = 0x4016;
    hw.data_bus = 0x40;
    EXPECT_EQ(hw_bus_read(0x4016) & 0x1F, 0);  // port 1 is the pad
    // Detached: no pixel changes anything.
    cyc_zapper_attach(0);
    hw_zapper_pixel(10, 10, WHITE);
    EXPECT_EQ(hw_zapper.light_until, 0u);
    EXPECT_FALSE(hw_zapper_port_read(1, &b));
}

// ---- barcodes ----

namespace {

const ines_hdr DATACH{.prg_kb = 128, .chr_kb = 0, .mapper = 157, .nes2 = true, .b11 = 0x07};

// The symbol between lead-in and trailer, 1 = dark, as printed.
std::string symbol() {
    const datach_barcode& b = hw_cart.barcode;
    std::string s;
    for (uint32_t i = 33; i + 32 < b.count; ++i) s += b.bits[i] ? '0' : '1';
    return s;
}

}  // namespace

TEST(Barcode, EncodesEanAndUpc) {
    struct code_case {
        const char* digits;
        uint32_t count;
        const char* symbol;
    };
    const code_case cases[] = {
        // First digit 4: left parities L G L L G G.
        {"4901234567894", 160,
         "101" "0001011" "0100111" "0011001" "0010011" "0100001" "0011101" "01010"
         "1001110" "1010000" "1000100" "1001000" "1110100" "1011100" "101"},
        {"49012347", 132,
         "101" "0100011" "0001011" "0001101" "0011001" "01010"
         "1101100" "1000010" "1011100" "1000100" "101"},
        // UPC-A: an EAN-13 with a leading 0, all left digits in L code.
        {"036000291452", 160,
         "101" "0001101" "0111101" "0101111" "0001101" "0001101" "0001101" "01010"
         "1101100" "1110100" "1100110" "1011100" "1001110" "1101100" "101"},
    };
    rig::load(DATACH);
    for (const code_case& t : cases) {
        SCOPED_TRACE(t.digits);
        hw.cycles = 4321;
        ASSERT_TRUE(cyc_scan_barcode(t.digits, 7));
        const datach_barcode& b = hw_cart.barcode;
        EXPECT_EQ(b.count, t.count);
        EXPECT_EQ(b.cycles_per_module, 7u);
        EXPECT_EQ(b.start_cycle, 4321u);
        for (int i = 0; i < 33; ++i) ASSERT_EQ(b.bits[i], 1) << i;
        for (uint32_t i = b.count - 32; i < b.count; ++i) ASSERT_EQ(b.bits[i], 1) << i;
        EXPECT_EQ(symbol(), t.symbol);
    }
    ASSERT_TRUE(cyc_scan_barcode("0036000291452", 7));
    const std::string ean = symbol();
    ASSERT_TRUE(cyc_scan_barcode("036000291452", 7));
    EXPECT_EQ(symbol(), ean);
}

TEST(Barcode, RefusesBadCodesAndOtherBoards) {
    rig::load(DATACH);
    ASSERT_TRUE(cyc_scan_barcode("49012347", 5));
    const datach_barcode before = hw_cart.barcode;
    const struct {
        const char* digits;
        unsigned cycles;
    } bad[] = {
        {"4901234567890", 5},  // wrong check digit
        {"49012348", 5},
        {"490123456789", 5},   // 12 digits, wrong check
        {"4901234", 5},        // 7 digits
        {"49012345678940", 5},
        {"4901234567a94", 5},
        {"", 5},
        {nullptr, 5},
        {"4901234567894", 0},
        {"4901234567894", 1000001},
    };
    for (const auto& t : bad) {
        SCOPED_TRACE(t.digits ? t.digits : "(null)");
        EXPECT_FALSE(cyc_scan_barcode(t.digits, t.cycles));
        EXPECT_EQ(std::memcmp(&hw_cart.barcode, &before, sizeof before), 0);
    }
    EXPECT_TRUE(cyc_scan_barcode("4901234567894", 1000000));
    rig::load({.mapper = 16});
    EXPECT_FALSE(cyc_scan_barcode("4901234567894", 100));
}

TEST(Barcode, DatachReadsTheModuleBeingSent) {
    rig::load(DATACH);
    hw_bus_write(0x800D, 0x80);  // read enable
    auto bit3 = [] {
        uint8_t v = 0xFF;
        EXPECT_TRUE(hw_cart_cpu_read(0x6000, &v));
        return (v >> 3) & 1;
    };
    EXPECT_EQ(bit3(), 0);  // nothing queued
    hw.cycles = 10000;
    ASSERT_TRUE(cyc_scan_barcode("49012347", 100));
    struct at {
        uint64_t module;
        int bit;
    };
    // Lead-in light, start guard bar-space-bar, then the first L digit 4 (0100011).
    const at samples[] = {{0, 1}, {32, 1}, {33, 0}, {34, 1}, {35, 0}, {36, 1}, {37, 0}, {131, 1}, {132, 0}, {500, 0}};
    for (const at& s : samples) {
        SCOPED_TRACE(s.module);
        hw.cycles = 10000 + s.module * 100 + 99;
        EXPECT_EQ(bit3(), s.bit);
    }
    hw.cycles = 9999;  // before the start
    EXPECT_EQ(bit3(), 0);
}

}  // namespace zapper_test
