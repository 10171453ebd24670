// The project's own 6502 programs run end to end on the machine: power-on
// sequence, then the interpreter step by step until the program reports done.
// The programs check themselves and leave their results in RAM.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "tests/unit/cart_release.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/ppu.h"

namespace cpu_programs_test {

namespace {

// Reads an NROM image and maps its PRG at $8000-$FFFF (16 KB mirrored).
bool load_program(const char* name, std::vector<uint8_t>& image) {
    std::string path = std::string(FERL_TESTPROG_DIR) + "/" + name + ".nes";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    image.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) image.insert(image.end(), buf, buf + n);
    std::fclose(f);
    if (image.size() < 16 || image[0] != 'N' || image[1] != 'E' || image[2] != 'S' || image[3] != 0x1A)
        return false;
    size_t prg_start = 16 + ((image[6] & 0x04) ? 512 : 0);
    size_t prg_size = size_t(image[4]) * 0x4000;
    if (prg_size == 0 || prg_size > 0x8000 || image.size() < prg_start + prg_size) return false;
    release_loaded_cart(image.data() + prg_start);
    hw_cart.prg_data = image.data() + prg_start;
    hw_cart.prg_size = uint32_t(prg_size);
    hw_cart.board = 0;
    for (uint32_t i = 0; i < 8; ++i) hw_cart.prg_off[i] = (i * 0x1000) % uint32_t(prg_size);
    return true;
}

// Powers the machine on and runs until the done flag or the step limit.
bool run_program(long max_steps) {
    hw_clock_power_on(0, 0, 0);
    ppu_power_on();
    apu_power_on();
    hw_clock_first_tick();
    cpu_power_on();
    cpu_power_on_sequence();
    for (long i = 0; i < max_steps; ++i) {
        if (hw.ram[0xF0] == 0xA5) return true;
        if (cpu.jammed) return false;
        cpu_interp_step();
    }
    return false;
}

class CpuPrograms : public ::testing::Test {
protected:
    std::vector<uint8_t> image;
    void TearDown() override { hw_cart.prg_data = nullptr; }
};

TEST_F(CpuPrograms, OperationsAndAddressingModes) {
    ASSERT_TRUE(load_program("cpu_ops", image));
    ASSERT_TRUE(run_program(200000)) << "stopped at pc " << std::hex << cpu.pc;
    EXPECT_EQ(hw.ram[0xF2], 0) << "failures; first failing check " << int(hw.ram[0xF1]) << " saw $"
                               << std::hex << int(hw.ram[0xF7]);
    EXPECT_GT(hw.ram[0xF4], 60);
    EXPECT_EQ(hw.ram[0xF3], hw.ram[0xF4]) << "every check ran";
    EXPECT_EQ(hw.ram[0xF5] | hw.ram[0xF6] << 8, 0x7F80) << "table sum through (zp),Y";
}

TEST_F(CpuPrograms, BrkAndRti) {
    ASSERT_TRUE(load_program("brk_rti", image));
    ASSERT_TRUE(run_program(20000)) << "stopped at pc " << std::hex << cpu.pc;
    EXPECT_EQ(hw.ram[0xF2], 0) << "failures; first failing check " << int(hw.ram[0xF1]);
    EXPECT_GT(hw.ram[0xF4], 8);
    EXPECT_EQ(hw.ram[0xF3], hw.ram[0xF4]) << "every check ran";
    EXPECT_EQ(hw.ram[0xF8], 2) << "BRKs handled";
    EXPECT_EQ(hw.ram[0xF9], 0) << "the padding byte after BRK never ran";
}

}  // namespace

}  // namespace cpu_programs_test
