// Konami VRC2/VRC4 (21, 22, 23, 25), VRC1 (75) and VRC3 (73) through
// page-numbered images: page maps, the register line decode of every board
// and submapper, the $6000 window rules, and the IRQ counters cycle by cycle.
#include "tests/unit/board_pages.h"

namespace vrc_test {

namespace {

// 256 KB PRG (32 banks of 8 KB), 256 KB CHR.
ines_hdr vrc(uint16_t mapper, uint8_t sub = 0, uint32_t chr_kb = 256) {
    ines_hdr h{.prg_kb = 256, .chr_kb = chr_kb, .mapper = mapper};
    if (sub) {
        h.nes2 = true;
        h.sub = sub;
        h.b10 = 0x07;  // 8 KB PRG RAM
    }
    return h;
}

struct vrc_case {
    const char* name;
    ines_hdr image;
    writes w;
    pages prg;
    pages chr;
    int mirroring;
    int ram;  // readable and writable
};

const vrc_case CASES[] = {
    {"VRC4 power-on: RAM off", vrc(21), {}, prg8(0, 1, 30, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
    {"VRC4 PRG", vrc(21), {{0x8000, 0x25}, {0xA000, 7}}, prg8(5, 7, 30, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
    {"VRC4 PRG swap via $9004", vrc(21), {{0x8000, 5}, {0x9004, 2}}, prg8(30, 1, 5, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
    {"VRC4 PRG swap via $9080", vrc(21), {{0x8000, 5}, {0x9080, 2}}, prg8(30, 1, 5, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
    {"VRC4 RAM enable", vrc(21), {{0x9004, 1}}, prg8(0, 1, 30, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
    {"VRC4 horizontal", vrc(21), {{0x9000, 1}}, prg8(0, 1, 30, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"VRC4 one-screen 0", vrc(21), {{0x9000, 2}}, prg8(0, 1, 30, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 2, 0},
    {"VRC4 one-screen 1", vrc(21), {{0x9000, 0xFF}}, prg8(0, 1, 30, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 3, 0},
    {"VRC4 CHR halves, nine bits", vrc(21, 0, 128),
     {{0xB000, 5}, {0xB002, 0x11}, {0xB004, 9}, {0xC006, 0x1F}, {0xE004, 0xF5}, {0xE006, 0x10}},
     prg8(0, 1, 30, 31), {0x15, 9, 0, 0x70, 0, 0, 0, 0x05}, 1, 0},
    {"VRC2a: CHR bank halved, bit 0 mirroring", vrc(22), {{0xB000, 5}, {0xB002, 3}, {0x9000, 3}, {0x9002, 2}},
     prg8(0, 1, 30, 31), {0x1A, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
    {"VRC2a: $9000 never swaps", vrc(22), {{0x8000, 5}, {0x9001, 2}, {0x9003, 3}}, prg8(5, 1, 30, 31),
     {0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
    {"VRC2b: upper CHR half keeps four bits", vrc(23, 3), {{0xB001, 0x1F}, {0xE003, 0x12}},
     prg8(0, 1, 30, 31), {0xF0, 0, 0, 0, 0, 0, 0, 0x20}, 1, 1},
    {"VRC4e (23 sub 2): $9008 is the control", vrc(23, 2), {{0x8000, 5}, {0x9008, 3}}, prg8(30, 1, 5, 31),
     {0, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
    {"VRC4d (25 sub 2): $9004 is the control", vrc(25, 2), {{0x8000, 5}, {0x9004, 3}}, prg8(30, 1, 5, 31),
     {0, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
    {"VRC4b (25 sub 1): $9001 is the control", vrc(25, 1), {{0x8000, 5}, {0x9001, 3}, {0x9004, 0}},
     prg8(30, 1, 5, 31), {0, 0, 0, 0, 0, 0, 0, 0}, 1, 1},
    {"VRC1 power-on", {.prg_kb = 128, .chr_kb = 128, .mapper = 75}, {}, {0, 1, 2, 3, 4, 5, 30, 31},
     {0, 1, 2, 3, 0, 1, 2, 3}, 1, 0},
    {"VRC1 banks", {.prg_kb = 128, .chr_kb = 128, .mapper = 75},
     {{0x8000, 3}, {0xA000, 4}, {0xC000, 0x1F}, {0xE000, 5}, {0xF000, 7}, {0x9000, 1}},
     {6, 7, 8, 9, 30, 31, 30, 31}, {20, 21, 22, 23, 28, 29, 30, 31}, 0, 0},
    {"VRC1 CHR bit 4 from $9000", {.prg_kb = 128, .chr_kb = 128, .mapper = 75},
     {{0xE000, 5}, {0xF000, 7}, {0x9000, 6}, {0xB000, 0}}, {0, 1, 2, 3, 4, 5, 30, 31},
     {84, 85, 86, 87, 92, 93, 94, 95}, 1, 0},
    {"VRC3 power-on", {.prg_kb = 128, .chr_kb = 0, .mapper = 73}, {}, {0, 1, 2, 3, 28, 29, 30, 31},
     {0, 1, 2, 3, 4, 5, 6, 7}, 0, 1},
    {"VRC3 16 KB PRG", {.prg_kb = 128, .chr_kb = 0, .mapper = 73}, {{0xF000, 0xFB}, {0xE000, 0}},
     {12, 13, 14, 15, 28, 29, 30, 31}, {0, 1, 2, 3, 4, 5, 6, 7}, 0, 1},
};

}  // namespace

TEST(Vrc, RegisterWritesToPageMaps) {
    for (const vrc_case& t : CASES) {
        SCOPED_TRACE(t.name);
        expect_maps(t.image, t.w, t.prg, t.chr, t.mirroring);
        EXPECT_EQ(hw_cart.wram_readable, t.ram);
        EXPECT_EQ(hw_cart.wram_writable, t.ram);
    }
}

// The register number (0-3) an address reaches, found by writing $0F to the
// CHR register pair at $B000 + lines: number 0 and 1 are the low and high
// half of CHR register 0, 2 and 3 those of register 1.
TEST(Vrc, RegisterLineDecode) {
    struct decode_row {
        uint16_t mapper;
        uint8_t sub;
        uint16_t lines;
        int reg;
    };
    const decode_row rows[] = {
        // 21 without submapper answers to A1/A2 and A6/A7.
        {21, 0, 0x00, 0}, {21, 0, 0x02, 1}, {21, 0, 0x04, 2}, {21, 0, 0x06, 3},
        {21, 0, 0x40, 1}, {21, 0, 0x80, 2}, {21, 0, 0xC0, 3}, {21, 0, 0x01, 0},
        // VRC4a (A1, A2) and VRC4c (A6, A7).
        {21, 1, 0x02, 1}, {21, 1, 0x04, 2}, {21, 1, 0x40, 0}, {21, 1, 0x80, 0},
        {21, 2, 0x40, 1}, {21, 2, 0x80, 2}, {21, 2, 0x02, 0}, {21, 2, 0x04, 0},
        // VRC2a: A1 is the low line, A0 the high one; nothing else.
        {22, 0, 0x02, 1}, {22, 0, 0x01, 2}, {22, 0, 0x03, 3}, {22, 0, 0x04, 0}, {22, 0, 0x08, 0},
        // 23: A0/A1 and A2/A3.
        {23, 0, 0x01, 1}, {23, 0, 0x02, 2}, {23, 0, 0x04, 1}, {23, 0, 0x08, 2}, {23, 0, 0x0C, 3},
        {23, 1, 0x01, 1}, {23, 1, 0x02, 2}, {23, 1, 0x04, 0},
        {23, 2, 0x04, 1}, {23, 2, 0x08, 2}, {23, 2, 0x01, 0},
        {23, 3, 0x01, 1}, {23, 3, 0x02, 2}, {23, 3, 0x04, 0},
        // 25: A1/A0 and A3/A2, crossed.
        {25, 0, 0x02, 1}, {25, 0, 0x01, 2}, {25, 0, 0x08, 1}, {25, 0, 0x04, 2}, {25, 0, 0x0C, 3},
        {25, 1, 0x02, 1}, {25, 1, 0x01, 2}, {25, 1, 0x08, 0},
        {25, 2, 0x08, 1}, {25, 2, 0x04, 2}, {25, 2, 0x02, 0},
        {25, 3, 0x02, 1}, {25, 3, 0x01, 2}, {25, 3, 0x04, 0},
    };
    for (const decode_row& r : rows) {
        SCOPED_TRACE(testing::Message() << "board " << r.mapper << " sub " << int(r.sub) << " $B0"
                                        << std::hex << r.lines);
        load_board(vrc(r.mapper, r.sub));
        hw_bus_write(uint16_t(0xB000 | r.lines), 0x0F);
        const uint16_t* v = hw_cart.vrc_chr;
        int reg = -1;
        if (v[0] == 0x00F && v[1] == 0) reg = 0;
        if (v[0] == 0x0F0 && v[1] == 0) reg = 1;
        if (v[0] == 0 && v[1] == 0x00F) reg = 2;
        if (v[0] == 0 && v[1] == 0x0F0) reg = 3;
        EXPECT_EQ(reg, r.reg);
    }
}

TEST(Vrc, Vrc2LatchWithoutRam) {
    load_board(vrc(22));
    EXPECT_EQ(hw_cart.wram_present, 0);
    EXPECT_EQ(hw_cart.cpu_clocked, 0);
    hw_bus_write(0x6000, 0x01);
    hw_bus_write(0x0000, 0x3C);  // data-bus latch
    EXPECT_EQ(hw_bus_read(0x6000), 0x3D);
    EXPECT_EQ(hw.data_driven, 1);
    hw_bus_write(0x0000, 0x3C);
    EXPECT_EQ(hw_bus_read(0x6FFF), 0x3D);
    hw_bus_write(0x6800, 0xFE);
    hw_bus_write(0x0000, 0x3D);
    EXPECT_EQ(hw_bus_read(0x6000), 0x3C);
    // $7000-$7FFF: nothing answers, and writes there leave the latch.
    hw_bus_write(0x7000, 0x01);
    hw_bus_write(0x0000, 0x55);
    EXPECT_EQ(hw_bus_read(0x7000), 0x55);
    EXPECT_EQ(hw.data_driven, 0);
    EXPECT_EQ(hw_cart.latch, 0);
}

TEST(Vrc, RamWindows) {
    // VRC2b with RAM: the plain RAM rule, always enabled.
    load_board(vrc(23, 3));
    hw_bus_write(0x7123, 0x42);
    EXPECT_EQ(hw_bus_read(0x7123), 0x42);

    // VRC4 with 2 KB: $6000-$6FFF mirrors it, $7000-$7FFF is open bus.
    ines_hdr h = vrc(21, 1);
    h.b10 = 0x05;  // 2 KB
    load_board(h);
    EXPECT_EQ(hw_cart.wram_size, 2048u);
    hw_bus_write(0x6010, 0x11);
    hw_bus_write(0x0000, 0x3C);
    EXPECT_EQ(hw_bus_read(0x6010), 0x3C);  // RAM disabled at power-on
    hw_bus_write(0x9004, 1);
    EXPECT_EQ(hw_bus_read(0x6810), 0x00);
    hw_bus_write(0x6810, 0x22);
    EXPECT_EQ(hw_bus_read(0x6010), 0x22);
    hw_bus_write(0x7010, 0x33);
    EXPECT_EQ(hw_cart.wram[0x10], 0x22);
    hw_bus_write(0x0000, 0x3C);
    EXPECT_EQ(hw_bus_read(0x7010), 0x3C);
    EXPECT_EQ(hw.data_driven, 0);
}

TEST(Vrc, PrescalerFiresAfter114114113) {
    load_board(vrc(21, 1));
    EXPECT_EQ(hw_cart.cpu_clocked, 1);
    // Latch $FF: every prescaler clock overflows the counter.
    bus_writes({{0xF000, 0x0F}, {0xF002, 0x0F}});
    hw_bus_write(0xF004, 0x03);  // enable, re-enable on acknowledge; in cycle c
    std::vector<int> gaps;
    for (int i = 0; i < 5; ++i) {
        gaps.push_back(cycles_until_irq(200));
        hw_bus_write(0xF006, 0);  // acknowledge in the same cycle
    }
    // The cycle right after the control write does not count.
    EXPECT_EQ(gaps, (std::vector<int>{115, 114, 113, 114, 114}));
    EXPECT_EQ(int(hw_cart.irq_counter), 0xFF);
}

TEST(Vrc, CounterTable) {
    struct irq_case {
        const char* name;
        ines_hdr image;
        writes setup;
        writes control;  // written in cycle c
        int cycles;
        int counter_after;
    };
    const irq_case cases[] = {
        {"cycle mode, latch $FE: second counted cycle", vrc(21, 1), {{0xF000, 0x0E}, {0xF002, 0x0F}},
         {{0xF004, 0x06}}, 3, 0xFE},
        {"cycle mode, latch $F0", vrc(21, 1), {{0xF000, 0x00}, {0xF002, 0x0F}}, {{0xF004, 0x06}}, 17, 0xF0},
        {"VRC4e lines", vrc(23, 2), {{0xF000, 0x0E}, {0xF004, 0x0F}}, {{0xF008, 0x06}}, 3, 0xFE},
        {"VRC4b lines", vrc(25, 1), {{0xF000, 0x0E}, {0xF002, 0x0F}}, {{0xF001, 0x06}}, 3, 0xFE},
        {"control without enable", vrc(21, 1), {{0xF000, 0x0E}, {0xF002, 0x0F}}, {{0xF004, 0x05}}, 0, 0},
        {"VRC2 has no counter", vrc(23, 3), {{0xF000, 0x0E}, {0xF002, 0x0F}}, {{0xF001, 0x06}}, 0, 0},
    };
    for (const irq_case& t : cases) {
        SCOPED_TRACE(t.name);
        load_board(t.image);
        bus_writes(t.setup);
        hw_bus_write(t.control[0].first, t.control[0].second);
        EXPECT_EQ(cycles_until_irq(300), t.cycles);
        EXPECT_EQ(int(hw_cart.irq_counter), t.counter_after);
    }
}

TEST(Vrc, AcknowledgeRestoresTheEnableFromModeBit0) {
    load_board(vrc(21, 1));
    bus_writes({{0xF000, 0x0F}, {0xF002, 0x0F}, {0xF004, 0x06}});
    EXPECT_EQ(cycles_until_irq(5), 2);
    hw_bus_write(0xF006, 0);  // acknowledge: mode bit 0 clear disables
    EXPECT_FALSE(hw_cart_irq());
    EXPECT_EQ(cycles_until_irq(600), 0);
    hw_bus_write(0xF004, 0x07);
    EXPECT_EQ(cycles_until_irq(5), 2);
    hw_bus_write(0xF006, 0);
    EXPECT_EQ(cycles_until_irq(5), 1);  // counting on, no skipped cycle
}

TEST(Vrc, Vrc3Counter) {
    struct irq_case {
        const char* name;
        uint8_t control;
        uint16_t latch;
        int cycles;
        uint16_t counter_after;
    };
    const irq_case cases[] = {
        {"8-bit mode: $12FE, $12FF, reload", 0x06, 0x12FE, 3, 0x12FE},
        {"16-bit mode: $FFFE", 0x02, 0xFFFE, 3, 0xFFFE},
        {"16-bit mode: $12FE counts past $12FF", 0x02, 0x12FE, 0, 0x132F},
        {"disabled", 0x04, 0xFFFE, 0, 0xFFFE},
    };
    for (const irq_case& t : cases) {
        SCOPED_TRACE(t.name);
        load_board({.prg_kb = 128, .chr_kb = 0, .mapper = 73});
        EXPECT_EQ(hw_cart.cpu_clocked, 1);
        bus_writes({{0x8000, uint8_t(t.latch & 15)},
                    {0x9000, uint8_t(t.latch >> 4 & 15)},
                    {0xA000, uint8_t(t.latch >> 8 & 15)},
                    {0xBFFF, uint8_t(t.latch >> 12)},
                    {0xC000, 0x02}});
        hw_bus_write(0xC000, t.control);  // in cycle c
        EXPECT_EQ(cycles_until_irq(50), t.cycles);
        EXPECT_EQ(hw_cart.irq_counter16, t.counter_after);
    }
    // Acknowledge: line down, enable from mode bit 0.
    hw_bus_write(0xC000, 0x03);
    EXPECT_EQ(cycles_until_irq(5), 3);
    hw_bus_write(0xD000, 0);
    EXPECT_FALSE(hw_cart_irq());
    EXPECT_EQ(cycles_until_irq(5), 2);  // $FFFE reloaded: $FFFF, then the overflow
}

}  // namespace vrc_test
