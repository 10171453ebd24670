// Bank switches made by translated code: the unit is left after every write
// that may reach a bank register ($8000 and up, and $4020-$5FFF), so the next
// instruction is looked up under the new mapping.
#include <gtest/gtest.h>

#include <cstring>

#include "cart/cart.h"
#include "native/module.h"
#include "native/run.h"
#include "seam/native/machine_fake.h"

namespace {

class Banks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fake::load(FERL_TESTPROG_DIR "/native_banks.nes")); }
    fake::config cfg() {
        fake::config c;
        c.banking = true;
        return c;
    }
};

}  // namespace

TEST_F(Banks, EverySwitchTakesEffectAtTheNextInstruction) {
    fake::result n = fake::run(cfg(), true, 2);
    fake::result i = fake::run(cfg(), false, 2);
    EXPECT_EQ(n.trace_hash, i.trace_hash);
    EXPECT_EQ(n.cycles, i.cycles);
    EXPECT_EQ(0, std::memcmp(&n.cpu, &i.cpu, sizeof n.cpu));
    EXPECT_EQ(n.ram, i.ram);
    EXPECT_EQ(n.wram, i.wram);
    ASSERT_EQ(n.ram[0xF0], 0xA5) << "the program finished";
    // Absolute, indexed (over $7FFF) and indirect stores at $8000, and a store
    // to $5000: each time the code of the newly mapped page ran.
    EXPECT_EQ(n.ram[0x300], 0x99);
    EXPECT_EQ(n.ram[0x301], 0x99);
    EXPECT_EQ(n.ram[0x302], 0x99);
    EXPECT_EQ(n.ram[0x303], 0xBB);
    EXPECT_EQ(n.ram[0x304], 0xCC);  // page 12, interpreted
    EXPECT_EQ(n.ram[0x310], 0x42);  // cartridge RAM
    EXPECT_GT(n.native_cycles, 0u);
}

TEST_F(Banks, LookupFollowsTheMapping) {
    fake::power_on(cfg());
    hw_cart.prg_off[0] = 8 * 0x1000;
    EXPECT_TRUE(cyc_native_has(0x8000));
    EXPECT_FALSE(cyc_native_has(0x8005));  // page 8 has no instruction start there
    hw_cart.prg_off[0] = 9 * 0x1000;
    EXPECT_TRUE(cyc_native_has(0x8005));
    hw_cart.prg_off[0] = 12 * 0x1000;      // no unit for page 12
    EXPECT_FALSE(cyc_native_has(0x8000));
    hw_cart.prg_off[0] = 0x80000000u;      // cartridge RAM mapped at $8000
    EXPECT_FALSE(cyc_native_has(0x8000));
    hw_cart.prg_off[0] = 0x40000000u;      // open bus
    EXPECT_FALSE(cyc_native_has(0x8000));
}

TEST_F(Banks, InterpretedCyclesGoToTheirBuckets) {
    uint64_t rom0 = cyc_run_interp_rom_cycles, ram0 = cyc_run_interp_ram_cycles;
    uint64_t other0 = cyc_run_interp_other_cycles, prg_ram0 = cyc_run_interp_prg_ram_cycles;
    fake::run(cfg(), true, 1);
    EXPECT_GT(cyc_run_interp_rom_cycles, rom0);  // page 12
    EXPECT_EQ(cyc_run_interp_ram_cycles, ram0);
    EXPECT_EQ(cyc_run_interp_other_cycles, other0);
    EXPECT_EQ(cyc_run_interp_prg_ram_cycles, prg_ram0);
}
