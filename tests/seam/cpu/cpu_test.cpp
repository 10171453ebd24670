// The CPU core and interpreter against a recording bus: exact cycle lists per
// addressing class, polling points, interrupt sequences and the odd opcodes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/cpu_cycle.h"
#include "tests/seam/cpu/fakes.h"

namespace {

using mem_list = std::vector<std::pair<uint16_t, uint8_t>>;

// One row of a cycle table. The members after pc_after have defaults, so a row that needs another
// P must also spell out pc and s before it: "BNE not taken" ends in 0x8002, 0x8000, 0xFD, 0x02
// only to start with z set.
struct step_case {
    const char* name;
    std::vector<uint8_t> code;  // placed at pc
    uint8_t a, x, y;
    mem_list mem;
    const char* cycles;  // probe-mode rendering of the one step
    uint16_t pc_after;
    uint16_t pc = 0x8000;
    uint8_t s = 0xFD;
    uint8_t p = 0x00;
};

class Cpu : public ::testing::Test {
protected:
    // The constructor runs once per test, while SetUp is called again between table rows. A clear
    // placed in SetUp would lose the violations of earlier rows before TearDown checks the count.
    Cpu() { cpufake::violations = 0; }
    // Tests also call this by hand to start a new scenario within one test. It leaves i clear, so
    // an IRQ is not masked unless the test sets the flag. Anything a scenario needs, such as
    // vectors, code or a raised interrupt line, must be set after this call.
    void SetUp() override {
        cpufake::reset();
        cpu = cpu_state{};
        cpu.s = 0xFD;
        cpu.pc = 0x8000;
        cyc_cpu_ram_read_policy = nullptr;
        cyc_cpu_rts_observer = nullptr;
    }
    // Both hooks are global pointers, so one left set would still be called in the tests that
    // follow.
    void TearDown() override {
        EXPECT_EQ(cpufake::violations, 0);
        cyc_cpu_ram_read_policy = nullptr;
        cyc_cpu_rts_observer = nullptr;
    }
    static void load(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) cpufake::mem[at++] = b;
    }
    // Each vector is stored low byte first: an irq of 0x9000 puts 0x00 at $FFFE and 0x90 at $FFFF.
    static void vectors(uint16_t nmi, uint16_t reset, uint16_t irq) {
        load(0xFFFA, {uint8_t(nmi), uint8_t(nmi >> 8), uint8_t(reset), uint8_t(reset >> 8),
                      uint8_t(irq), uint8_t(irq >> 8)});
    }
    // One interpreter step; returns its cycles.
    static std::string step() {
        // Cleared first, so the rendering covers this step alone and the cycles of an earlier step
        // cannot leak into the expected string.
        cpufake::cycles.clear();
        cpu_interp_step();
        return cpufake::render();
    }
    // Runs each row from a fresh machine. The extra memory is written after the code, so a row
    // could overwrite its own instruction bytes. Registers are set after SetUp, which would
    // otherwise put back its own s and pc.
    void run_table(const std::vector<step_case>& table) {
        for (const step_case& t : table) {
            SetUp();
            uint16_t at = t.pc;
            for (uint8_t b : t.code) cpufake::mem[at++] = b;
            for (auto [addr, v] : t.mem) cpufake::mem[addr] = v;
            cpu.pc = t.pc;
            cpu.a = t.a;
            cpu.x = t.x;
            cpu.y = t.y;
            cpu.s = t.s;
            cpu_set_p(t.p);
            // Probe mode adds the p and k marks to the rendering. Tests that leave it off, such as
            // the interrupt ones, expect strings with only the '!' mark.
            cpufake::probe = true;
            EXPECT_EQ(step(), t.cycles) << t.name;
            EXPECT_EQ(cpu.pc, t.pc_after) << t.name;
        }
    }
};

// ---------------------------------------------------------------------------
// Cycle lists per addressing class. 'p' marks a poll (flags 1), 'k' a poll that
// keeps a pending IRQ (flags 2), '!' the last cycle.

TEST_F(Cpu, ReadClassCycles) {
    // In each string F, R and W are an opcode fetch, a read and a write, followed by the address.
    // An indexed read first uses the sum without the carry into the high byte: $02F0 + $20 is
    // $0310, so $0210 is read and then $0310. Without a crossing the first read is already right
    // and the extra cycle is missing. The sum also wraps at 16 bits: $FFF0 + $20 reads $FF10, then
    // $0010.
    run_table({
        {"LDA #", {0xA9, 0x12}, 0, 0, 0, {}, "F8000 R8001p!", 0x8002},
        {"LDA zp", {0xA5, 0x10}, 0, 0, 0, {}, "F8000 R8001 R0010p!", 0x8002},
        {"LDA zp,X wraps in page 0", {0xB5, 0xF0}, 0, 0x20, 0, {}, "F8000 R8001 R00F0 R0010p!", 0x8002},
        {"LDX zp,Y", {0xB6, 0xF0}, 0, 0, 0x20, {}, "F8000 R8001 R00F0 R0010p!", 0x8002},
        {"LDA abs", {0xAD, 0x34, 0x12}, 0, 0, 0, {}, "F8000 R8001 R8002 R1234p!", 0x8003},
        {"LDA abs,X same page", {0xBD, 0xF0, 0x02}, 0, 0x01, 0, {}, "F8000 R8001 R8002 R02F1p!", 0x8003},
        {"LDA abs,X crossed", {0xBD, 0xF0, 0x02}, 0, 0x20, 0, {}, "F8000 R8001 R8002 R0210 R0310p!", 0x8003},
        {"LDA abs,Y wraps at $FFFF", {0xB9, 0xF0, 0xFF}, 0, 0, 0x20, {}, "F8000 R8001 R8002 RFF10 R0010p!", 0x8003},
        {"LDA (zp,X)", {0xA1, 0xF0}, 0, 0x20, 0, {{0x10, 0x34}, {0x11, 0x12}},
         "F8000 R8001 R00F0 R0010 R0011 R1234p!", 0x8002},
        {"LDA (zp,X) pointer wraps", {0xA1, 0xFF}, 0, 0, 0, {{0xFF, 0x34}, {0x00, 0x12}},
         "F8000 R8001 R00FF R00FF R0000 R1234p!", 0x8002},
        {"LDA (zp),Y same page, pointer wraps", {0xB1, 0xFF}, 0, 0, 0x01, {{0xFF, 0xF0}, {0x00, 0x02}},
         "F8000 R8001 R00FF R0000 R02F1p!", 0x8002},
        {"LDA (zp),Y crossed", {0xB1, 0xFF}, 0, 0, 0x20, {{0xFF, 0xF0}, {0x00, 0x02}},
         "F8000 R8001 R00FF R0000 R0210 R0310p!", 0x8002},
        {"NOP abs,X crossed", {0x1C, 0xF0, 0x02}, 0, 0x20, 0, {}, "F8000 R8001 R8002 R0210 R0310p!", 0x8003},
        {"NOP zp,X", {0x34, 0x10}, 0, 0x01, 0, {}, "F8000 R8001 R0010 R0011p!", 0x8002},
        {"NOP #", {0x89, 0x10}, 0, 0, 0, {}, "F8000 R8001p!", 0x8002},
        {"LAS abs,Y crossed", {0xBB, 0xF0, 0x02}, 0, 0, 0x20, {}, "F8000 R8001 R8002 R0210 R0310p!", 0x8003},
    });
}

TEST_F(Cpu, StoreClassCycles) {
    // An indexed store makes the uncorrected read even when no page is crossed, because a write to
    // a wrong address could not be taken back. That is why the same-page row reads $02F1 before
    // writing it. SAX stores A AND X without touching either: $F0 and $3C give $30.
    run_table({
        {"STA zp", {0x85, 0x10}, 0x05, 0, 0, {}, "F8000 R8001 W0010=05p!", 0x8002},
        {"STX zp,Y", {0x96, 0xF0}, 0, 0x07, 0x20, {}, "F8000 R8001 R00F0 W0010=07p!", 0x8002},
        {"STA abs", {0x8D, 0x34, 0x12}, 0x05, 0, 0, {}, "F8000 R8001 R8002 W1234=05p!", 0x8003},
        {"STA abs,X same page still reads first", {0x9D, 0xF0, 0x02}, 0x05, 0x01, 0, {},
         "F8000 R8001 R8002 R02F1 W02F1=05p!", 0x8003},
        {"STA abs,X crossed", {0x9D, 0xF0, 0x02}, 0x05, 0x20, 0, {}, "F8000 R8001 R8002 R0210 W0310=05p!", 0x8003},
        {"STA (zp,X)", {0x81, 0xF0}, 0x05, 0x20, 0, {{0x10, 0x34}, {0x11, 0x12}},
         "F8000 R8001 R00F0 R0010 R0011 W1234=05p!", 0x8002},
        {"STA (zp),Y same page", {0x91, 0x10}, 0x05, 0, 0x01, {{0x10, 0xF0}, {0x11, 0x02}},
         "F8000 R8001 R0010 R0011 R02F1 W02F1=05p!", 0x8002},
        {"SAX abs", {0x8F, 0x34, 0x12}, 0xF0, 0x3C, 0, {}, "F8000 R8001 R8002 W1234=30p!", 0x8003},
        {"SAX zp,Y", {0x97, 0x10}, 0xF0, 0x3C, 0x01, {}, "F8000 R8001 R0010 W0011=30p!", 0x8002},
    });
}

TEST_F(Cpu, ReadModifyWriteCycles) {
    // These instructions write the unchanged value back before the result, so a device sees two
    // writes: INC of 5 writes 05, then 06. Indexed forms make the uncorrected read even on the
    // same page, hence the two reads of $02F1 in the ROL row. The DEC row plants nothing and
    // relies on cleared memory, so 00 becomes FF. LSR A works on the register and makes no write.
    run_table({
        {"INC zp writes old then new", {0xE6, 0x10}, 0, 0, 0, {{0x10, 0x05}},
         "F8000 R8001 R0010 W0010=05 W0010=06p!", 0x8002},
        {"ASL zp,X", {0x16, 0xF0}, 0, 0x20, 0, {{0x10, 0x81}}, "F8000 R8001 R00F0 R0010 W0010=81 W0010=02p!",
         0x8002},
        {"DEC abs", {0xCE, 0x34, 0x12}, 0, 0, 0, {}, "F8000 R8001 R8002 R1234 W1234=00 W1234=FFp!", 0x8003},
        {"ROL abs,X same page", {0x3E, 0xF0, 0x02}, 0, 0x01, 0, {{0x02F1, 0x80}},
         "F8000 R8001 R8002 R02F1 R02F1 W02F1=80 W02F1=00p!", 0x8003},
        {"SLO abs,Y crossed", {0x1B, 0xF0, 0x02}, 0, 0, 0x20, {{0x0310, 0x01}},
         "F8000 R8001 R8002 R0210 R0310 W0310=01 W0310=02p!", 0x8003},
        {"DCP (zp,X)", {0xC3, 0xF0}, 0, 0x20, 0, {{0x10, 0x34}, {0x11, 0x12}, {0x1234, 0x05}},
         "F8000 R8001 R00F0 R0010 R0011 R1234 W1234=05 W1234=04p!", 0x8002},
        {"ISC (zp),Y", {0xF3, 0x10}, 0, 0, 0x01, {{0x10, 0xF0}, {0x11, 0x02}, {0x02F1, 0x07}},
         "F8000 R8001 R0010 R0011 R02F1 R02F1 W02F1=07 W02F1=08p!", 0x8002},
        {"LSR A", {0x4A}, 0x02, 0, 0, {}, "F8000 R8001p!", 0x8001},
    });
}

TEST_F(Cpu, StackJumpAndBranchCycles) {
    // JSR pushes the address of its own last byte, $8002, and reads that byte only after the
    // pushes; RTS makes up for it by reading at the pulled address and adding one, so $9002
    // becomes $9003. A taken branch that leaves the page first reads at the uncorrected address:
    // $8002 - 4 is $7FFE, but $80FE is read. Going forward, $80F2 + $20 reads $8012 before landing
    // on $8112.
    run_table({
        {"PHA", {0x48}, 0x05, 0, 0, {}, "F8000 R8001 W01FD=05p!", 0x8001},
        {"PHP pushes B and bit 5", {0x08}, 0, 0, 0, {}, "F8000 R8001 W01FD=31p!", 0x8001, 0x8000, 0xFD, 0x01},
        {"PLA", {0x68}, 0, 0, 0, {}, "F8000 R8001 R01FD R01FEp!", 0x8001},
        {"PLP", {0x28}, 0, 0, 0, {}, "F8000 R8001 R01FD R01FEp!", 0x8001},
        {"PLA wraps in page 1", {0x68}, 0, 0, 0, {}, "F8000 R8001 R01FF R0100p!", 0x8001, 0x8000, 0xFF},
        {"JSR", {0x20, 0x34, 0x12}, 0, 0, 0, {}, "F8000 R8001 R01FD W01FD=80 W01FC=02 R8002p!", 0x1234},
        {"RTS", {0x60}, 0, 0, 0, {{0x01FC, 0x02}, {0x01FD, 0x90}}, "F8000 R8001 R01FB R01FC R01FD R9002p!",
         0x9003, 0x8000, 0xFB},
        {"RTI", {0x40}, 0, 0, 0, {{0x01FB, 0x00}, {0x01FC, 0x34}, {0x01FD, 0x12}},
         "F8000 R8001 R01FA R01FB R01FC R01FDp!", 0x1234, 0x8000, 0xFA},
        {"JMP abs", {0x4C, 0x34, 0x12}, 0, 0, 0, {}, "F8000 R8001 R8002p!", 0x1234},
        {"JMP ($02FF) takes the high byte from $0200", {0x6C, 0xFF, 0x02}, 0, 0, 0,
         {{0x02FF, 0x34}, {0x0200, 0x12}, {0x0300, 0x56}}, "F8000 R8001 R8002 R02FF R0200p!", 0x1234},
        {"NOP", {0xEA}, 0, 0, 0, {}, "F8000 R8001p!", 0x8001},
        {"BNE not taken", {0xD0, 0x10}, 0, 0, 0, {}, "F8000 R8001p!", 0x8002, 0x8000, 0xFD, 0x02},
        {"BNE taken, same page", {0xD0, 0x10}, 0, 0, 0, {}, "F8000 R8001p R8002!", 0x8012},
        {"BNE taken backwards across a page", {0xD0, 0xFC}, 0, 0, 0, {}, "F8000 R8001p R8002 R80FEk!", 0x7FFE},
        {"BCC taken across a page", {0x90, 0x20}, 0, 0, 0, {}, "F80F0 R80F1p R80F2 R8012k!", 0x8112, 0x80F0},
        {"BRK (its P-push cycle checks for an NMI)", {0x00, 0xFF}, 0, 0, 0, {{0xFFFE, 0x00}, {0xFFFF, 0x90}},
         "F8000 R8001 W01FD=80 W01FC=02 W01FB=30k RFFFE RFFFF!", 0x9000},
    });
}

// The stored value is masked with the high byte of the base address plus one: $12 + 1 gives $13.
// When indexing crosses a page, the register also masks the high byte of the target, so base $12F0
// with Y = $FF goes to $13EF with X = $FF but to $02EF with X = $02. A DMA stall in the cycle just
// before the write removes the mask from the value, and $FF is stored.
TEST_F(Cpu, UnstableStores) {
    struct unstable_case {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t a, x, y;
        // Counted from 1 at the opcode fetch, with 0 in the rows without a stall. The cycle before
        // the write is the fourth for abs,Y and the fifth for (zp),Y, which has one more pointer
        // read.
        int stall_at;
        const char* cycles;
        uint8_t s_after;
    };
    const unstable_case table[] = {
        {"SHA abs,Y crossed", {0x9F, 0xF0, 0x12}, 0xFF, 0xFF, 0xFF, 0, "F8000 R8001 R8002 R12EF W13EF=13p!", 0xFD},
        {"SHA abs,Y after a DMA stall", {0x9F, 0xF0, 0x12}, 0xFF, 0xFF, 0xFF, 4,
         "F8000 R8001 R8002 R12EF W13EF=FFp!", 0xFD},
        {"SHA abs,Y: stall on another cycle does not count", {0x9F, 0xF0, 0x12}, 0xFF, 0xFF, 0xFF, 3,
         "F8000 R8001 R8002 R12EF W13EF=13p!", 0xFD},
        {"SHA abs,Y crossed, high byte ANDed with X", {0x9F, 0xF0, 0x12}, 0xFF, 0x02, 0xFF, 0,
         "F8000 R8001 R8002 R12EF W02EF=13p!", 0xFD},
        {"SHA (zp),Y", {0x93, 0x10}, 0xFF, 0xFF, 0xFF, 0, "F8000 R8001 R0010 R0011 R12EF W13EF=13p!", 0xFD},
        {"SHA (zp),Y after a DMA stall", {0x93, 0x10}, 0xFF, 0xFF, 0xFF, 5,
         "F8000 R8001 R0010 R0011 R12EF W13EF=FFp!", 0xFD},
        {"SHX abs,Y same page", {0x9E, 0x00, 0x12}, 0, 0xFF, 0x01, 0, "F8000 R8001 R8002 R1201 W1201=13p!", 0xFD},
        {"SHY abs,X crossed, high byte ANDed with Y", {0x9C, 0xF0, 0x12}, 0, 0x20, 0x03, 0,
         "F8000 R8001 R8002 R1210 W0310=03p!", 0xFD},
        {"TAS abs,Y sets S then stores", {0x9B, 0x00, 0x12}, 0xF0, 0x3F, 0x01, 0,
         "F8000 R8001 R8002 R1201 W1201=10p!", 0x30},
    };
    for (const unstable_case& t : table) {
        SetUp();
        uint16_t at = 0x8000;
        for (uint8_t b : t.code) cpufake::mem[at++] = b;
        // The zero-page pointer holds $12F0, the base the SHA abs,Y rows use, so the (zp),Y rows
        // expect the same target and values.
        cpufake::mem[0x10] = 0xF0;
        cpufake::mem[0x11] = 0x12;
        cpu.a = t.a;
        cpu.x = t.x;
        cpu.y = t.y;
        cpufake::stall_at = t.stall_at;
        cpufake::probe = true;
        EXPECT_EQ(step(), t.cycles) << t.name;
        EXPECT_EQ(cpu.s, t.s_after) << t.name;
        EXPECT_EQ(cpu.pc, 0x8000 + cpu6502_op_length[t.code[0]]) << t.name;
    }
}

// Every opcode that does not jump leaves pc at the next instruction, so the
// length table and the interpreter agree.
TEST_F(Cpu, LengthTableMatchesExecution) {
    for (int op = 0; op < 256; ++op) {
        // Opcodes whose pc afterwards is not simply the next instruction: BRK, JSR, RTI, RTS, both
        // JMPs, and the eight branches, which share the low five bits 0x10.
        bool control = op == 0x00 || op == 0x20 || op == 0x40 || op == 0x60 || op == 0x4C || op == 0x6C ||
                       (op & 0x1F) == 0x10;
        // Opcodes ending in 2 jam the CPU, except $82, $A2, $C2 and $E2. Those four fall through
        // to the executed case below.
        bool jam = (op & 0x0F) == 0x02 && ((op & 0x10) || op < 0x80);
        if (control || jam) {
            // These opcodes cannot be checked by running them, so their table entries are compared
            // with lengths written out here.
            int expected = 2;  // BRK and its padding byte, branches
            if (op == 0x20 || op == 0x4C || op == 0x6C) expected = 3;
            if (op == 0x40 || op == 0x60 || jam) expected = 1;
            EXPECT_EQ(cpu6502_op_length[op], expected) << std::hex << op;
            continue;
        }
        SetUp();
        load(0x8000, {uint8_t(op), 0x00, 0x00});
        step();
        EXPECT_EQ(cpu.pc, 0x8000 + cpu6502_op_length[op]) << std::hex << op;
    }
}

// ---------------------------------------------------------------------------
// Interrupt sequences.

TEST_F(Cpu, PowerOnSequenceReadsInsteadOfPushing) {
    // cpu_power_on only prepares state: it clears the values planted below and marks the sequence
    // as pending without using the bus. cpu_power_on_sequence then makes the cycles. Its three
    // stack accesses are reads at $0100, $01FF and $01FE, so S still moves down from 0 to $FD
    // although nothing is written.
    vectors(0x0000, 0x8123, 0x0000);
    cpu.a = 0x55;
    cpu.nmi_pending = 1;
    cpu.jammed = 1;
    cpu_power_on();
    EXPECT_EQ(cpu.a, 0);
    EXPECT_EQ(cpu.nmi_pending, 0);
    EXPECT_EQ(cpu.jammed, 0);
    EXPECT_EQ(cpu.reset, 1);
    EXPECT_EQ(cpu.power_on_pending, 1);
    EXPECT_TRUE(cpufake::cycles.empty());

    cpu_power_on_sequence();
    EXPECT_EQ(cpufake::render(), "I0000 R0000 R0100 R01FF R01FE RFFFC RFFFD!");
    EXPECT_EQ(cpu.pc, 0x8123);
    EXPECT_EQ(cpu.s, 0xFD);
    EXPECT_EQ(cpu.i, 1);
    EXPECT_EQ(cpu.reset, 0);
    EXPECT_EQ(cpu.power_on_pending, 0);
}

TEST_F(Cpu, BrkPushesReturnAddressAndPWithB) {
    vectors(0xA000, 0x0000, 0x9000);
    load(0x8000, {0x00, 0xFF});
    // Shows up as bit 3 of the pushed P, $38 instead of $30. The i bit in that byte is still
    // clear, because BRK sets i only after P has been built.
    cpu.d = 1;
    EXPECT_EQ(step(), "F8000 R8001 W01FD=80 W01FC=02 W01FB=38 RFFFE RFFFF!");
    EXPECT_EQ(cpu.pc, 0x9000);
    EXPECT_EQ(cpu.s, 0xFA);
    EXPECT_EQ(cpu.i, 1);
    EXPECT_EQ(cpu.d, 1);  // d is left alone
}

// Pushing P is the fifth cycle, and the vector is chosen there. An NMI in cycle 4 or 5 sends the
// sequence to $FFFA, though the pushed P still has B set from the BRK. In cycle 6 the choice is
// already made, so $FFFE is used and the NMI stays pending.
TEST_F(Cpu, NmiDuringBrkHijacksUntilThePushOfP) {
    struct {
        int nmi_cycle;
        const char* cycles;
        uint16_t pc_after;
        uint8_t pending_after;
    } table[] = {
        {4, "F8000 R8001 W01FD=80 W01FC=02 W01FB=30 RFFFA RFFFB!", 0xA000, 0},
        {5, "F8000 R8001 W01FD=80 W01FC=02 W01FB=30 RFFFA RFFFB!", 0xA000, 0},
        {6, "F8000 R8001 W01FD=80 W01FC=02 W01FB=30 RFFFE RFFFF!", 0x9000, 1},
    };
    for (const auto& t : table) {
        SetUp();
        vectors(0xA000, 0x0000, 0x9000);
        load(0x8000, {0x00, 0xFF});
        // Two NOPs for the late case: the first runs before the NMI is taken, and the fetch of the
        // second is the one discarded. The NMI therefore pushes $9001, with P = $24 because BRK
        // has set i.
        load(0x9000, {0xEA, 0xEA});
        cpufake::nmi_from = t.nmi_cycle;
        EXPECT_EQ(step(), t.cycles) << "NMI at cycle " << t.nmi_cycle;
        EXPECT_EQ(cpu.pc, t.pc_after);
        EXPECT_EQ(cpu.nmi_pending, t.pending_after);
        EXPECT_EQ(cpu.nmi_latched, 0);
        if (t.pending_after) {
            // Too late for this sequence: one handler instruction, then the NMI.
            EXPECT_EQ(step(), "F9000 R9001!");
            EXPECT_EQ(step(), "F9001 R9001 W01FA=90 W01F9=01 W01F8=24 RFFFA RFFFB!");
            EXPECT_EQ(cpu.pc, 0xA000);
            EXPECT_EQ(cpu.nmi_pending, 0);
        }
    }
}

TEST_F(Cpu, IrqAndNmiPushPWithBClear) {
    // IRQ: the NOP's last cycle finds it; the next fetch is discarded.
    vectors(0xA000, 0x0000, 0x9000);
    // The second NOP is fetched but not executed. Its address, $8001, is pushed as the return
    // address, so it runs after the handler returns. The pushed P of $21 is the always-set bit 5
    // plus the carry set below.
    load(0x8000, {0xEA, 0xEA});
    cpu.c = 1;
    cpufake::irq_from = 1;
    EXPECT_EQ(step(), "F8000 R8001!");
    EXPECT_EQ(cpu.irq_pending, 1);
    EXPECT_EQ(step(), "F8001 R8001 W01FD=80 W01FC=01 W01FB=21 RFFFE RFFFF!");
    EXPECT_EQ(cpu.pc, 0x9000);
    EXPECT_EQ(cpu.irq_pending, 0);
    EXPECT_EQ(cpu.i, 1);

    // NMI: an edge during the opcode fetch is latched only at the next poll,
    // so the fetched instruction still runs; i does not mask it.
    SetUp();
    vectors(0xA000, 0x0000, 0x9000);
    load(0x8000, {0xEA, 0xEA});
    cpu.i = 1;
    cpufake::nmi_from = 1;
    EXPECT_EQ(step(), "F8000 R8001!");
    EXPECT_EQ(cpu.nmi_latched, 1);
    EXPECT_EQ(step(), "F8001 R8001 W01FD=80 W01FC=01 W01FB=24 RFFFA RFFFB!");
    EXPECT_EQ(cpu.pc, 0xA000);
    EXPECT_EQ(cpu.nmi_pending, 0);
    EXPECT_EQ(cpu.nmi_latched, 0);
}

// CLI, SEI and PLP change i after their poll; RTI restores it before.
TEST_F(Cpu, InterruptFlagLatency) {
    // An instruction's poll uses the i flag as it was before CLI, SEI or PLP changed it. After CLI
    // the following NOP therefore still runs, and $8002 is pushed. After SEI the IRQ is taken
    // anyway, at $8001, with the new i already in the pushed P ($24). RTI restores i before its
    // poll, so the IRQ comes before any instruction at $8500.
    struct {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t i;
        int instructions_before_irq;
        uint16_t pushed_pc;
        uint8_t pushed_p;
    } table[] = {
        {"CLI", {0x58, 0xEA, 0xEA}, 1, 2, 0x8002, 0x20},
        {"SEI", {0x78, 0xEA, 0xEA}, 0, 1, 0x8001, 0x24},
        {"PLP", {0x28, 0xEA, 0xEA}, 1, 2, 0x8002, 0x20},
        {"RTI", {0x40}, 1, 1, 0x8500, 0x20},
    };
    for (const auto& t : table) {
        SetUp();
        vectors(0xA000, 0x0000, 0x9000);
        uint16_t at = 0x8000;
        for (uint8_t b : t.code) cpufake::mem[at++] = b;
        load(0x8500, {0xEA});
        load(0x01F0, {0x00});
        load(0x01F9, {0x00, 0x00, 0x85});  // RTI frame: P = 0, return to $8500
        // Pulling increments S first, so RTI starting from $F8 reads its frame at $01F9 to $01FB,
        // and PLP starting from $EF reads the zero planted at $01F0.
        cpu.s = t.code[0] == 0x40 ? 0xF8 : 0xEF;
        cpu.i = t.i;
        cpufake::irq_from = 1;
        for (int n = 0; n < t.instructions_before_irq; ++n) {
            step();
            ASSERT_EQ(cpufake::cycles[0].kind, 'F') << t.name;
            EXPECT_NE(cpu.pc, 0x9000) << t.name << " instruction " << n;
        }
        // Saved before the interrupt sequence moves S, since the three pushed bytes are found
        // relative to this value. The casts below keep the offset within the stack page if S
        // wraps.
        uint8_t s = cpu.s;
        step();
        EXPECT_EQ(cpu.pc, 0x9000) << t.name;
        EXPECT_EQ(cpufake::mem[0x100 | s], t.pushed_pc >> 8) << t.name;
        EXPECT_EQ(cpufake::mem[0x100 | uint8_t(s - 1)], t.pushed_pc & 0xFF) << t.name;
        EXPECT_EQ(cpufake::mem[0x100 | uint8_t(s - 2)], t.pushed_p) << t.name;
    }
}

TEST_F(Cpu, BranchPolls) {
    vectors(0xA000, 0x0000, 0x9000);
    // Taken, same page: an IRQ raised in the last cycle is not seen.
    load(0x8000, {0xD0, 0x00, 0xEA, 0xEA});
    // Cycle 3 is the last one of a taken branch that stays on its page. The poll was made at the
    // operand in cycle 2, so the IRQ goes unnoticed until the NOP at $8002 polls.
    cpufake::irq_from = 3;
    step();
    EXPECT_EQ(cpu.irq_pending, 0);
    EXPECT_EQ(step(), "F8002 R8003!");  // the next instruction runs first
    step();
    EXPECT_EQ(cpu.pc, 0x9000);
    // Low byte of the pushed return address $8003, which proves that exactly one NOP ran after the
    // branch.
    EXPECT_EQ(cpufake::mem[0x01FC], 0x03);

    // Taken across a page: the last cycle adds a newly raised IRQ ...
    SetUp();
    vectors(0xA000, 0x0000, 0x9000);
    load(0x80F0, {0xD0, 0x20});
    cpu.pc = 0x80F0;
    // Crossing the page adds a fourth cycle, and that cycle polls again. The IRQ is taken at the
    // branch target, so $8112 is pushed: 81, then 12.
    cpufake::irq_from = 4;
    step();
    EXPECT_EQ(cpu.irq_pending, 1);
    EXPECT_EQ(step(), "F8112 R8112 W01FD=81 W01FC=12 W01FB=20 RFFFE RFFFF!");

    // ... but never withdraws one found at the operand cycle.
    SetUp();
    vectors(0xA000, 0x0000, 0x9000);
    load(0x80F0, {0xD0, 0x20});
    cpu.pc = 0x80F0;
    // The line is raised for the operand cycle and has dropped again by the fourth. An ordinary
    // poll there would clear irq_pending; this one may only add to it.
    cpufake::irq_from = 2;
    cpufake::irq_until = 3;
    step();
    EXPECT_EQ(cpu.irq_pending, 1);

    // A not-taken branch polls at its only operand cycle, which drops a stale IRQ.
    SetUp();
    load(0x8000, {0xF0, 0x10});
    cpu.irq_pending = 1;
    step();
    EXPECT_EQ(cpu.irq_pending, 0);
}

// The opcode fetch is followed by four reads, then the step ends. Although probe mode is on, there
// is neither a poll mark nor a last-cycle mark, and pc stays on the opcode. From then on each
// cpu_jam_cycle call makes one more read of $FFFF.
TEST_F(Cpu, JamStopsAfterFourCycles) {
    load(0x8000, {0x02});
    cpufake::probe = true;
    EXPECT_EQ(step(), "F8000 R8001 RFFFF RFFFE RFFFE");
    EXPECT_EQ(cpu.jammed, 1);
    EXPECT_EQ(cpu.pc, 0x8000);
    cpufake::cycles.clear();
    cpu_jam_cycle();
    EXPECT_EQ(cpufake::render(), "RFFFF");
}

// ---------------------------------------------------------------------------
// Operations.

TEST_F(Cpu, StatusPacking) {
    // Bits 4 and 5 are not stored as flags. Bit 5 is set in every packed value, and bit 4 comes
    // from the argument, so $FF packs as $FF or $EF, and loading $30 leaves all six flags clear.
    cpu_set_p(0xFF);
    EXPECT_TRUE(cpu.c && cpu.z && cpu.i && cpu.d && cpu.v && cpu.n);
    EXPECT_EQ(cpu_get_p(1), 0xFF);
    EXPECT_EQ(cpu_get_p(0), 0xEF);
    cpu_set_p(0x30);
    EXPECT_FALSE(cpu.c || cpu.z || cpu.i || cpu.d || cpu.v || cpu.n);
    EXPECT_EQ(cpu_get_p(0), 0x20);
}

// Some rows pick operands that tell similar rules apart. ARR turns $80 into $40, where bits 6 and
// 5 differ, so v and c are both set. RRA rotates 3 into 1 with a carry, and $10 + 1 + 1 gives $12.
// SBX subtracts from A AND X, $30 - $10 = $20, and ignores the incoming carry. A plain AND would
// give $0A for ANE and 0 for LXA; the expected $0F and $5A show that more bits of A take part.
TEST_F(Cpu, ArithmeticAndUnofficialOperations) {
    // The operand is immediate or at $0010.
    struct {
        const char* name;
        std::vector<uint8_t> code;
        uint8_t a, x, p, m;
        // Bit 5 is set in every expected P, so $20 means that no flag is set. For example, $7F + 1
        // gives $80 with n and v, which packs as $E0.
        uint8_t a_after, x_after, p_after;  // p as packed by cpu_get_p (0)
        uint8_t m_after;
    } table[] = {
        {"ADC ignores d", {0x69, 0x01}, 0x19, 0, 0x08, 0, 0x1A, 0, 0x28, 0},
        {"ADC signed overflow", {0x69, 0x01}, 0x7F, 0, 0x00, 0, 0x80, 0, 0xE0, 0},
        {"ADC carry out, zero", {0x69, 0x01}, 0xFF, 0, 0x00, 0, 0x00, 0, 0x23, 0},
        {"ADC -128 + -1 + 1", {0x69, 0xFF}, 0x80, 0, 0x01, 0, 0x80, 0, 0xA1, 0},
        {"SBC ignores d", {0xE9, 0x01}, 0x20, 0, 0x09, 0, 0x1F, 0, 0x29, 0},
        {"SBC borrow", {0xE9, 0x01}, 0x00, 0, 0x01, 0, 0xFF, 0, 0xA0, 0},
        {"SBC signed overflow", {0xE9, 0x01}, 0x80, 0, 0x01, 0, 0x7F, 0, 0x61, 0},
        {"SBC with borrow in", {0xE9, 0x20}, 0x20, 0, 0x00, 0, 0xFF, 0, 0xA0, 0},
        {"SBC $EB", {0xEB, 0xF0}, 0x50, 0, 0x01, 0, 0x60, 0, 0x20, 0},
        {"CMP less", {0xC9, 0x20}, 0x10, 0, 0x00, 0, 0x10, 0, 0xA0, 0},
        {"CMP equal", {0xC9, 0x20}, 0x20, 0, 0x00, 0, 0x20, 0, 0x23, 0},
        {"ARR $FF, c = 1", {0x6B, 0xFF}, 0xFF, 0, 0x01, 0, 0xFF, 0, 0xA1, 0},
        {"ARR sets v from bits 6 and 5", {0x6B, 0xFF}, 0x80, 0, 0x00, 0, 0x40, 0, 0x61, 0},
        {"ANC copies n to c", {0x0B, 0x80}, 0xF0, 0, 0x00, 0, 0x80, 0, 0xA1, 0},
        {"ALR", {0x4B, 0x03}, 0xFF, 0, 0x00, 0, 0x01, 0, 0x21, 0},
        {"ANE", {0x8B, 0xFF}, 0xAA, 0x0F, 0x00, 0, 0x0F, 0x0F, 0x20, 0},
        {"LXA", {0xAB, 0x5A}, 0x00, 0x00, 0x00, 0, 0x5A, 0x5A, 0x20, 0},
        {"SBX no borrow", {0xCB, 0x10}, 0xF0, 0x3C, 0x00, 0, 0xF0, 0x20, 0x21, 0},
        {"SBX borrow", {0xCB, 0x40}, 0xF0, 0x3C, 0x01, 0, 0xF0, 0xF0, 0xA0, 0},
        {"BIT", {0x24, 0x10}, 0x3F, 0, 0x00, 0xC0, 0x3F, 0, 0xE2, 0xC0},
        {"LAX", {0xA7, 0x10}, 0, 0, 0x00, 0x80, 0x80, 0x80, 0xA0, 0x80},
        {"SLO", {0x07, 0x10}, 0x02, 0, 0x00, 0x81, 0x02, 0, 0x21, 0x02},
        {"RLA", {0x27, 0x10}, 0xFF, 0, 0x01, 0x80, 0x01, 0, 0x21, 0x01},
        {"SRE", {0x47, 0x10}, 0xFF, 0, 0x00, 0x03, 0xFE, 0, 0xA1, 0x01},
        {"RRA adds with the carry ROR produced", {0x67, 0x10}, 0x10, 0, 0x00, 0x03, 0x12, 0, 0x20, 0x01},
        {"DCP", {0xC7, 0x10}, 0x05, 0, 0x00, 0x06, 0x05, 0, 0x23, 0x05},
        {"ISC", {0xE7, 0x10}, 0x05, 0, 0x01, 0xFF, 0x05, 0, 0x21, 0x00},
        {"ROR A shifts c in", {0x6A}, 0x02, 0, 0x01, 0, 0x81, 0, 0xA0, 0},
        {"NOP zp changes nothing", {0x04, 0x10}, 0x00, 0, 0x00, 0x80, 0x00, 0, 0x20, 0x80},
    };
    for (const auto& t : table) {
        SetUp();
        uint16_t at = 0x8000;
        for (uint8_t b : t.code) cpufake::mem[at++] = b;
        cpufake::mem[0x10] = t.m;
        cpu.a = t.a;
        cpu.x = t.x;
        cpu_set_p(t.p);
        step();
        EXPECT_EQ(cpu.a, t.a_after) << t.name;
        EXPECT_EQ(cpu.x, t.x_after) << t.name;
        EXPECT_EQ(cpu_get_p(0), t.p_after) << t.name;
        EXPECT_EQ(cpufake::mem[0x10], t.m_after) << t.name;
    }
}

// $3C AND $F3 is $30, and the result goes to A, X and S alike. With Y = 0 the absolute address is
// $0010 itself.
TEST_F(Cpu, LasAndsMemoryWithS) {
    load(0x8000, {0xBB, 0x10, 0x00});
    cpufake::mem[0x10] = 0x3C;
    cpu.s = 0xF3;
    step();
    EXPECT_EQ(cpu.a, 0x30);
    EXPECT_EQ(cpu.x, 0x30);
    EXPECT_EQ(cpu.s, 0x30);
}

// ---------------------------------------------------------------------------
// Observers.

struct policy_call {
    // The offset is the address reduced to the 2 KB of CPU RAM, so a read of $1810 reports $010.
    // pc is the address of the opcode, not of the operand.
    uint16_t pc, offset;
    uint8_t value;
};
// The hook is a plain function pointer and carries no context, so its calls are recorded in a
// global that has to be cleared for each row.
std::vector<policy_call> g_policy_calls;
// Returns a constant that differs from the planted $11, so the value in A shows whether the
// replacement or the real byte was used.
uint8_t replace_with_99(uint16_t pc, uint16_t offset, uint8_t value) {
    g_policy_calls.push_back({pc, offset, value});
    return 0x99;
}

// Only the final operand read consults the policy. LDA (zp),Y reads its pointer from RAM as well
// but expects a single call, for $0FF0 + 1 = $0FF1, offset $7F1. NOP zp makes the call and drops
// the result. INC and PLA read RAM without asking.
TEST_F(Cpu, RamReadPolicyFeedsReadsOfCpuRamOnly) {
    struct {
        const char* name;
        std::vector<uint8_t> code;
        bool called;
        uint16_t offset;
        uint8_t a_after;
    } table[] = {
        {"LDA zp", {0xA5, 0x10}, true, 0x010, 0x99},
        {"LDA abs in a mirror", {0xAD, 0x10, 0x18}, true, 0x010, 0x99},
        {"LDA (zp),Y", {0xB1, 0x20}, true, 0x7F1, 0x99},
        {"LAX", {0xA7, 0x10}, true, 0x010, 0x99},
        {"NOP zp uses nothing", {0x04, 0x10}, true, 0x010, 0x00},
        {"LDA above $1FFF", {0xAD, 0x10, 0x20}, false, 0, 0x11},
        {"LDA #", {0xA9, 0x11}, false, 0, 0x11},
        {"INC zp", {0xE6, 0x10}, false, 0, 0x00},
        {"PLA", {0x68}, false, 0, 0x11},
    };
    for (const auto& t : table) {
        SetUp();
        g_policy_calls.clear();
        uint16_t at = 0x8000;
        for (uint8_t b : t.code) cpufake::mem[at++] = b;
        // Every address that a row reads as data gets $11. $01FE is the byte PLA pulls, because S
        // starts at $FD and is incremented first.
        for (uint16_t addr : {0x0010, 0x1810, 0x2010, 0x0FF1, 0x01FE}) cpufake::mem[addr] = 0x11;
        load(0x0020, {0xF0, 0x0F});
        cpu.y = 0x01;
        cyc_cpu_ram_read_policy = replace_with_99;
        step();
        EXPECT_EQ(cpu.a, t.a_after) << t.name;
        // Must be an ASSERT, because the checks below index the first recorded call.
        ASSERT_EQ(g_policy_calls.size(), t.called ? 1u : 0u) << t.name;
        if (t.called) {
            EXPECT_EQ(g_policy_calls[0].pc, 0x8000) << t.name;
            EXPECT_EQ(g_policy_calls[0].offset, t.offset) << t.name;
            EXPECT_EQ(g_policy_calls[0].value, 0x11) << t.name;
            // The bus cycle carried the real byte.
            EXPECT_EQ(cpufake::cycles.back().value, 0x11) << t.name;
        }
    }
}

int g_rts_calls;
uint16_t g_rts_pc;
// Copies pc at the moment of the call, so the test can tell whether the observer ran before or
// after RTS had set the return address.
void count_rts() {
    ++g_rts_calls;
    g_rts_pc = cpu.pc;
}

TEST_F(Cpu, RtsObserverRunsAfterPcIsSet) {
    g_rts_calls = 0;
    load(0x8000, {0x20, 0x00, 0x90});  // JSR $9000
    load(0x9000, {0x60});
    cyc_cpu_rts_observer = count_rts;
    // The first step is the JSR, which must not call the observer. The second is the RTS, which
    // pulls $8002 and continues at $8003, with S back at its starting value.
    step();
    EXPECT_EQ(g_rts_calls, 0);
    step();
    EXPECT_EQ(g_rts_calls, 1);
    EXPECT_EQ(g_rts_pc, 0x8003);
    EXPECT_EQ(cpu.s, 0xFD);
}

TEST_F(Cpu, TraceReportsInstructionStartInsideTheFetch) {
    load(0x8000, {0xEA});
    cpu.a = 1;
    cpu.x = 2;
    cpu.y = 3;
    cpu_set_p(0xFF);
    cyc_trace_enabled = 2;  // only exactly 1 traces
    step();
    EXPECT_TRUE(cpufake::traces.empty());
    // The untraced step above has already moved pc past the NOP, so it is set back to run the same
    // instruction again.
    cpu.pc = 0x8000;
    cyc_trace_enabled = 1;
    step();
    ASSERT_EQ(cpufake::traces.size(), 1u);
    const auto& t = cpufake::traces[0];
    EXPECT_EQ(t.pc, 0x8000);
    EXPECT_EQ(t.a, 1);
    EXPECT_EQ(t.x, 2);
    EXPECT_EQ(t.y, 3);
    EXPECT_EQ(t.s, 0xFD);
    // The trace gets the six flags alone, with bits 4 and 5 clear: $FF becomes $CF, where
    // cpu_get_p(0) would give $EF.
    EXPECT_EQ(t.p, 0xCF);
    // The report belongs to the opcode fetch cycle, so the second cycle of the NOP must carry no
    // trace.
    EXPECT_TRUE(cpufake::cycles[0].traced);
    EXPECT_FALSE(cpufake::cycles[1].traced);
}

}  // namespace
