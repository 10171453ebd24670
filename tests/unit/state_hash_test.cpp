// Determinism hashes: every memory the memory hash covers changes it with a
// one-byte change (palette bytes by their low 6 bits only), the board extras
// follow their sizes, the cycle counter seeds the memory hash but not the
// hardware hash, and the bus trace of a small program from power-on matches a
// golden text written by hand from the CPU's cycle sequences.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/state_hash.h"
#include "machine/trace.h"

namespace state_hash_test {

namespace {

// Synthetic memories with a non-trivial fill, so a changed byte is never
// changed back to what it was.
struct memories {
    uint8_t ram[2048], ciram[4096], oam[256], palette[32], chr[8192], wram[8192];
    uint16_t frame[256 * 240];
    cyc_mem_view view{};

    memories() {
        uint32_t s = 7;
        auto fill = [&s](uint8_t* p, size_t n) {
            for (size_t i = 0; i < n; ++i) p[i] = uint8_t((s = s * 1103515245u + 12345u) >> 16);
        };
        fill(ram, sizeof ram);
        fill(ciram, sizeof ciram);
        fill(oam, sizeof oam);
        fill(palette, sizeof palette);
        fill(chr, sizeof chr);
        fill(wram, sizeof wram);
        for (uint16_t& f : frame) f = uint16_t((s = s * 1103515245u + 12345u) >> 16) & 0x1FF;
        view = {123456789, ram, ciram, 2048, oam, palette, chr, sizeof chr, wram, sizeof wram, frame};
    }
};

uint64_t mix_zeros(uint64_t h, int count) {
    for (int i = 0; i < count; ++i) h = cyc_trace_mix(h, 0);
    return h;
}

// Tests on the machine's own records: they start from a cartridge without CHR
// RAM or cartridge RAM (so no buffer of an earlier test is read) and put the
// records back afterwards.
class MachineHash : public testing::Test {
protected:
    void SetUp() override {
        saved_hw = hw;
        saved_cart = hw_cart;
        hw_cart.board = 0;
        hw_cart.chr_ram_size = 0;
        hw_cart.wram_present = 0;
        hw_cart.eeprom[0].size = hw_cart.eeprom[1].size = 0;
    }
    void TearDown() override {
        hw = saved_hw;
        hw_cart = saved_cart;
    }
    static inline hw_state saved_hw;
    static inline cart_state saved_cart;
};

}  // namespace

TEST(StateHash, OneByteInEveryRegionChangesTheMemoryHash) {
    struct change_case {
        const char* what;
        size_t ciram_size, cart_ram_size;  // view sizes, set before the base hash
        void (*change)(memories&);
        bool changes;
    };
    const change_case cases[] = {
        {"cycle counter", 2048, 8192, [](memories& m) { m.view.cycles += 1; }, true},
        {"CPU RAM first byte", 2048, 8192, [](memories& m) { m.ram[0] ^= 1; }, true},
        {"CPU RAM last byte", 2048, 8192, [](memories& m) { m.ram[2047] ^= 0x80; }, true},
        {"nametable RAM", 2048, 8192, [](memories& m) { m.ciram[1000] ^= 1; }, true},
        {"nametable RAM past 2 KB", 2048, 8192, [](memories& m) { m.ciram[3000] ^= 1; }, false},
        {"four-screen nametable RAM past 2 KB", 4096, 8192, [](memories& m) { m.ciram[3000] ^= 1; }, true},
        {"OAM", 2048, 8192, [](memories& m) { m.oam[255] ^= 4; }, true},
        {"palette low 6 bits", 2048, 8192, [](memories& m) { m.palette[31] ^= 0x20; }, true},
        {"palette bits 6 and 7", 2048, 8192, [](memories& m) { m.palette[5] ^= 0xC0; }, false},
        {"CHR RAM", 2048, 8192, [](memories& m) { m.chr[8191] ^= 1; }, true},
        {"cartridge RAM", 2048, 8192, [](memories& m) { m.wram[4096] ^= 1; }, true},
        {"cartridge RAM past its size", 2048, 4096, [](memories& m) { m.wram[4096] ^= 1; }, false},
        {"frame index", 2048, 8192, [](memories& m) { m.frame[256 * 240 - 1] ^= 0x100; }, true},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        memories m;
        m.view.ciram_size = c.ciram_size;
        m.view.cart_ram_size = c.cart_ram_size;
        const uint64_t base = cyc_mem_hash(m.view);
        c.change(m);
        EXPECT_EQ(cyc_mem_hash(m.view) != base, c.changes);
    }
}

// With every memory zero each fold is 0, so the hash is the cycle counter
// mixed with 0 once per region: RAM, nametables, OAM with palette, the frame,
// plus CHR RAM and cartridge RAM when present. Cartridge RAM of size 0 is still
// mixed (a fold of no bytes).
TEST(StateHash, MemoryHashStartsFromTheCycleCounterAndMixesOncePerRegion) {
    static uint8_t zeros[8192];
    static uint16_t frame[256 * 240];
    cyc_mem_view v{0x1122334455667788ull, zeros, zeros, 2048, zeros, zeros, nullptr, 0, nullptr, 0, frame};
    EXPECT_EQ(cyc_mem_hash(v), mix_zeros(v.cycles, 4));
    v.chr_ram = zeros;
    v.chr_ram_size = 8192;
    EXPECT_EQ(cyc_mem_hash(v), mix_zeros(v.cycles, 5));
    v.cart_ram = zeros;
    v.cart_ram_size = 0;
    EXPECT_EQ(cyc_mem_hash(v), mix_zeros(v.cycles, 6));
    v.cycles = 0;
    EXPECT_EQ(cyc_mem_hash(v), mix_zeros(0, 6));
}

// The memory hash against its definition folded one element at a time
// (h = h * 131 + element per region), over region sizes that are and are not
// whole multiples of the eight elements the hash takes at once.
TEST(StateHash, MemoryHashFoldsEveryRegionElementByElement) {
    auto fold = [](const auto* data, size_t n) {
        uint64_t h = 0;
        for (size_t i = 0; i < n; ++i) h = h * 131 + data[i];
        return h;
    };
    auto by_definition = [&fold](const cyc_mem_view& m) {
        uint64_t a = cyc_trace_mix(m.cycles, fold(m.ram, 2048));
        a = cyc_trace_mix(a, fold(m.ciram, m.ciram_size));
        uint64_t h = fold(m.oam, 256);
        for (int i = 0; i < 32; ++i) h = h * 131 + (m.palette[i] & 0x3F);
        a = cyc_trace_mix(a, h);
        if (m.chr_ram) a = cyc_trace_mix(a, fold(m.chr_ram, m.chr_ram_size));
        if (m.cart_ram) a = cyc_trace_mix(a, fold(m.cart_ram, m.cart_ram_size));
        return cyc_trace_mix(a, fold(m.frame, 256 * 240));
    };
    static memories m;
    for (size_t chr : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(8191), size_t(8192)}) {
        for (size_t wram : {size_t(3), size_t(16), size_t(4099), size_t(8192)}) {
            m.view.chr_ram_size = chr;
            m.view.cart_ram_size = wram;
            m.view.ciram_size = chr & 1 ? 4096 : 2048;
            EXPECT_EQ(cyc_mem_hash(m.view), by_definition(m.view)) << "CHR RAM " << chr << ", cartridge RAM " << wram;
        }
    }
}

// The machine's memory hash adds the serial EEPROMs (their sizes) and the
// board RAM of MMC5 (1 KB ExRAM) and Namco 163 (128 bytes).
TEST_F(MachineHash, AddsEepromsAndBoardRam) {
    struct extra_case {
        const char* what;
        uint8_t board;
        uint16_t eeprom_sizes[2];
        void (*change)();
        bool changes;
    };
    const extra_case cases[] = {
        {"first EEPROM within its size", 16, {128, 256}, [] { hw_cart.eeprom[0].data[127] ^= 1; }, true},
        {"first EEPROM past its size", 16, {128, 256}, [] { hw_cart.eeprom[0].data[128] ^= 1; }, false},
        {"second EEPROM", 16, {128, 256}, [] { hw_cart.eeprom[1].data[255] ^= 1; }, true},
        {"absent second EEPROM", 16, {128, 0}, [] { hw_cart.eeprom[1].data[0] ^= 1; }, false},
        {"MMC5 ExRAM last byte", 5, {0, 0}, [] { hw_cart.exram[1023] ^= 1; }, true},
        {"Namco 163 RAM", 19, {0, 0}, [] { hw_cart.exram[127] ^= 1; }, true},
        {"Namco 163 past its 128 bytes", 19, {0, 0}, [] { hw_cart.exram[128] ^= 1; }, false},
        {"ExRAM of a board without it", 0, {0, 0}, [] { hw_cart.exram[0] ^= 1; }, false},
    };
    for (const extra_case& c : cases) {
        SCOPED_TRACE(c.what);
        hw_cart.board = c.board;
        hw_cart.eeprom[0].size = c.eeprom_sizes[0];
        hw_cart.eeprom[1].size = c.eeprom_sizes[1];
        const uint64_t base = cyc_mem_state_hash();
        c.change();
        EXPECT_EQ(cyc_mem_state_hash() != base, c.changes);
    }
}

TEST_F(MachineHash, HardwareHashIgnoresTheCycleCounterTheMemoryHashDoesNot) {
    const uint64_t hw_hash = cyc_hw_state_hash();
    const uint64_t mem_hash = cyc_mem_state_hash();
    hw.cycles += 29781;
    EXPECT_EQ(cyc_hw_state_hash(), hw_hash);
    EXPECT_NE(cyc_mem_state_hash(), mem_hash);
    hw.data_bus ^= 0x40;  // the hardware hash does follow the bus
    EXPECT_NE(cyc_hw_state_hash(), hw_hash);
}

// The trace of frame 0 of tests/asm/trace_start.s: the idle cycle and the
// reset sequence of power-on (RAM reads $F0/$0F by the power-on fill), then
// instruction starts and every bus cycle, dummy accesses included.
TEST(StateHash, GoldenTraceOfTheFirstInstructions) {
    const std::string here = __FILE__;
    const std::string golden_path = here.substr(0, here.rfind('/')) + "/../fixtures/trace_start.txt";
    std::ifstream golden_in(golden_path);
    ASSERT_TRUE(golden_in) << golden_path;
    std::vector<std::string> golden;
    for (std::string line; std::getline(golden_in, line);) golden.push_back(line);
    ASSERT_GE(golden.size(), 40u);

    char dir[] = "/tmp/ferl_traceXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/trace.txt";
    const std::string command = std::string("'") + FERL_RUNTIME_PATH + "' '" FERL_TESTPROG_DIR
                                "/trace_start.nes' --trace-frame 0 --trace-out '" + out +
                                "' --frames 1 > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream trace_in(out);
    std::vector<std::string> trace;
    for (std::string line; trace.size() < golden.size() && std::getline(trace_in, line);) trace.push_back(line);
    for (size_t i = 0; i < golden.size(); ++i) {
        ASSERT_LT(i, trace.size()) << "the trace ends early";
        ASSERT_EQ(trace[i], golden[i]) << "line " << i + 1;
    }
    std::remove(out.c_str());
    rmdir(dir);
}

}  // namespace state_hash_test
