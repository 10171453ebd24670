// The opcode sweep run natively and interpreted: the same bus cycles (trace
// hash over every cycle and instruction start), cycle counts, registers and
// RAM, with NMIs and IRQs placed on every cycle of a stretch of instructions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "machine/bus.h"
#include "native/module.h"
#include "native/run.h"
#include "seam/native/machine_fake.h"

namespace {

class Sweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fake::load(FERL_TESTPROG_DIR "/native_sweep.nes")); }
};

void expect_same(const fake::result& n, const fake::result& i, const char* what) {
    EXPECT_EQ(n.trace_hash, i.trace_hash) << what;
    EXPECT_EQ(n.cycles, i.cycles) << what;
    EXPECT_EQ(0, std::memcmp(&n.cpu, &i.cpu, sizeof n.cpu)) << what;
    EXPECT_EQ(n.ram, i.ram) << what;
    EXPECT_EQ(n.observed, i.observed) << what;
}

}  // namespace

TEST_F(Sweep, ModuleNamesItsProgramAndTranslatedTheSweep) {
    ASSERT_STREQ(cyc_native_program_name, "native_sweep");
    fake::power_on(fake::config{});
    EXPECT_TRUE(cyc_native_has(0x8000));    // reset
    EXPECT_FALSE(cyc_native_has(0x8FFE));   // its bytes straddle two slots
    EXPECT_TRUE(cyc_native_has(0x9001));    // the instruction after it
    EXPECT_FALSE(cyc_native_has(0x0300));   // RAM
}

TEST_F(Sweep, NativeAndInterpretedRunsMakeTheSameCyclesOnEveryAlignment) {
    for (uint8_t align = 0; align < 4; ++align) {
        fake::config c;
        c.align = align;
        fake::result n = fake::run(c, true, 6);
        fake::result i = fake::run(c, false, 6);
        expect_same(n, i, "plain run");
        EXPECT_EQ(i.native_cycles, 0u);
        // The sweep ran to its JAM; most cycles ran natively.
        EXPECT_EQ(n.cpu.jammed, 1);
        EXPECT_EQ(n.ram[0x20], 40);
        EXPECT_GT(fake::dma_requests, 0u);
        double share = double(n.native_cycles) / double(n.native_cycles + n.interp_cycles);
        EXPECT_GT(share, 0.9);
        if (align == 0) std::printf("native share of cycles: %.1f%%\n", share * 100.0);
    }
}

TEST_F(Sweep, NmiOnEveryCycleOfAStretchIsTakenAtTheSameCycle) {
    // Dots 3 per cycle: an edge at each dot of 400 cycles in the middle of the sweep.
    const uint8_t nmis_without = fake::run(fake::config{}, false, 2).ram[0x21];
    for (int64_t dot = 30000; dot < 31200; dot += 1) {
        fake::config c;
        c.nmi_dot = dot;
        fake::result n = fake::run(c, true, 2);
        fake::result i = fake::run(c, false, 2);
        ASSERT_EQ(n.trace_hash, i.trace_hash) << "NMI at dot " << dot;
        ASSERT_EQ(n.ram, i.ram) << "NMI at dot " << dot;
        ASSERT_GT(n.ram[0x21], nmis_without) << "the NMI was taken";
    }
}

TEST_F(Sweep, IrqOnEveryCycleOfAStretchIsPolledAtTheSameCycle) {
    for (int64_t cycle = 10000; cycle < 10800; ++cycle) {
        fake::config c;
        c.irq_cycle = cycle;
        fake::result n = fake::run(c, true, 2);
        fake::result i = fake::run(c, false, 2);
        ASSERT_EQ(n.trace_hash, i.trace_hash) << "IRQ from cycle " << cycle;
        ASSERT_EQ(n.ram, i.ram) << "IRQ from cycle " << cycle;
        ASSERT_EQ(0, std::memcmp(&n.cpu, &i.cpu, sizeof n.cpu));
    }
}

TEST_F(Sweep, ObservedLinePausesAtTheSameInstructionBoundary) {
    for (int64_t dot : {20000, 20001, 20002, 36000}) {  // 36000: the frame's last dot
        fake::config c;
        c.observe_dot = dot;
        fake::result n = fake::run(c, true, 2);
        fake::result i = fake::run(c, false, 2);
        expect_same(n, i, "observer");
        ASSERT_EQ(n.observed.size(), 1u);
    }
}

TEST_F(Sweep, OffSwitchAndModifiedPrgKeepEverythingOnTheInterpreter) {
    fake::config c;
    fake::result base = fake::run(c, false, 3);
    extern uint8_t hw_prg_modified;
    hw_prg_modified = 1;
    fake::result modified = fake::run(c, true, 3);
    hw_prg_modified = 0;
    EXPECT_EQ(modified.native_cycles, 0u);
    expect_same(modified, base, "modified PRG");
}

TEST_F(Sweep, RomMissesCountInterpretedStartsByPageAndAddress) {
    fake::power_on(fake::config{});
    std::vector<uint32_t> miss(static_cast<size_t>(cyc_run_miss_slots()));
    std::vector<uint32_t> ram_miss(65536);
    std::vector<uint8_t> opcodes(65536 * 32);
    cyc_run_miss = miss.data();
    cyc_run_ram_miss = ram_miss.data();
    cyc_run_ram_opcodes = reinterpret_cast<uint8_t(*)[32]>(opcodes.data());
    fake::config c;
    fake::run(c, true, 6);
    cyc_run_miss = nullptr;
    cyc_run_ram_miss = nullptr;
    cyc_run_ram_opcodes = nullptr;
    // The straddling instruction and the routine reached only by RTS ran
    // interpreted once per sweep; nothing else in ROM did.
    uint32_t at_8ffe = miss[cyc_run_miss_index(0x8FFE)];
    EXPECT_EQ(at_8ffe, 40u);
    EXPECT_EQ(cyc_run_miss_index(0x8FFE), (0u << 15) | 0x0FFE);
    // Every other miss is code reached only through JMP (indirect) or an
    // RTS jump, which the recursive pass does not follow: untranslated, run
    // once per sweep.
    size_t hit_addresses = 0;
    for (uint32_t k = 0; k < miss.size(); ++k) {
        if (!miss[k]) continue;
        hit_addresses++;
        EXPECT_EQ(miss[k], 40u);
        EXPECT_FALSE(cyc_native_has(uint16_t((k & 0x7FFF) | 0x8000)));
    }
    EXPECT_GT(hit_addresses, 5u);
    uint32_t page;
    uint16_t address;
    cyc_run_miss_decode((5u << 15) | 0x4123, &page, &address);
    EXPECT_EQ(page, 5u);
    EXPECT_EQ(address, 0xC123);
    for (uint32_t k = 0; k < ram_miss.size(); ++k) EXPECT_EQ(ram_miss[k], 0u);
}

TEST_F(Sweep, MissCountersSaturate) {
    fake::power_on(fake::config{});
    std::vector<uint32_t> miss(size_t(cyc_run_miss_slots()), 0xFFFFFFFEu);
    cyc_run_miss = miss.data();
    fake::run(fake::config{}, true, 6);
    cyc_run_miss = nullptr;
    EXPECT_EQ(miss[cyc_run_miss_index(0x8FFE)], 0xFFFFFFFFu);
}

TEST_F(Sweep, IsolatedRunReturnCodes) {
    fake::config c;
    fake::power_on(c);
    cyc_run_power_on();
    cyc_run_frame();  // the program is running its sweep
    cpu_state saved = cpu;
    // Already at the target: no step.
    uint64_t before = hw.cycles;
    EXPECT_EQ(cyc_run_isolated(cpu.pc, cpu.s), 0);
    EXPECT_EQ(hw.cycles, before);
    // A target the code never reaches inside a tiny budget: 1.
    hw_isolated = 1;
    hw_isolated_cycles = 0;
    hw_isolated_budget = 50;
    EXPECT_EQ(cyc_run_isolated(0x0000, cpu.s), 1);
    EXPECT_EQ(hw.cycles, before);  // the clock stood still
    hw_frame_done = 0;
    // Returning above the target stack: 2 (RTS out of a subroutine entered by JSR).
    cpu = saved;
    cpu.pc = 0x8041;  // sweep_a begins right after main's JAM; it ends with RTS
    hw_isolated_cycles = 0;
    hw_isolated_budget = 100000;
    EXPECT_EQ(cyc_run_isolated(0x0001, cpu.s), 2);
    // Jammed: 3.
    cpu = saved;
    cpu.pc = 0x8040;
    EXPECT_EQ(cyc_run_isolated(0x0001, cpu.s), 3);
    hw_isolated = 0;
    hw_frame_done = 0;
}
