// The mod API on the interpreter: isolated scopes leave no trace on any
// record, calls report how they ended, committed calls copy back only RAM and
// A/X/Y/P and refuse device writes, pokes keep the code watch informed, and
// the CHR, PRG and payload accesses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cart/fds_media.h"
#include "extensions/hooks.h"
#include "extensions/mod_api.h"
#include "extensions/snapshot.h"
#include "machine/loader.h"
#include "machine/ring.h"
#include "tests/unit/fds_images.h"
#include "tests/unit/mod_rig.h"

namespace mod_api_test {

using namespace modrig;

namespace {

// The numbers are mapper, submapper, PRG size and CHR size in KB. The final 0 selects CHR RAM,
// which R_CHR_RAM and the CHR poke test need to have something writable; the boards with 32 or 128
// there carry CHR ROM.
const board NROM{"nrom, CHR RAM", 0, 0, 32, 0};
const board MMC1{"mmc1 with RAM", 1, 0, 128, 0};
const board UXROM{"uxrom", 2, 0, 128, 0};
const board SUNSOFT1{"sunsoft-1", 184, 0, 32, 32};
const board NINA{"nina-001", 34, 0, 64, 32};
const board X1_005{"x1-005", 80, 0, 128, 128};
const board EEPROM{"bandai with eeprom", 159, 0, 128, 128};
const board VRC7{"vrc7", 85, 0, 128, 0};

// Scope, call budget, hooks and the code-write callback are process-wide, so a setting left by one
// test would reach the next.
class ModApi : public testing::Test {
protected:
    // A failed ASSERT returns from the test body at once, possibly with a scope open, so the scope
    // is closed here. After a test that closed its own scope this call runs with none open.
    void TearDown() override {
        cyc_mod_isolate_end();
        cyc_mod_set_call_budget(2000000);
        cyc_mod_set_return_hook(nullptr);
        cyc_mod_set_ram_read_hook(nullptr);
        hw_code_write = no_code_write;
    }
};

// Pairs each routine with a board that has the state it changes, then compares the whole machine
// before and after the scope.
TEST_F(ModApi, IsolatedRoutinesLeaveEveryRecordAsItWas) {
    struct row {
        board b;
        int routine;
    };
    const row rows[] = {
        {NROM, R_RAM},          {MMC1, R_CART_RAM},     {NROM, R_CHR_RAM},      {NROM, R_IO},
        {NROM, R_OAM_DMA},      {UXROM, R_BANK_8000},   {SUNSOFT1, R_REG_6000}, {NINA, R_REG_7FFD},
        {X1_005, R_REG_7EF0},   {EEPROM, R_EEPROM},     {VRC7, R_VRC7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.b.name) + " routine " + std::to_string(r.routine));
        ASSERT_TRUE(boot(r.b));
        // Taken before the scope opens. take() first makes the PPU catch up, so both copies
        // describe a PPU at the clock and a pending catch-up cannot show as a difference.
        const machine_copy before = machine_copy::take();
        ASSERT_TRUE(cyc_mod_isolate_begin());
        cyc_cpu_regs regs = call_regs();
        EXPECT_TRUE(cyc_mod_call(routine(r.routine), &regs));
        // The routine did change the machine inside the scope.
        EXPECT_FALSE(machine_copy::take() == before);
        cyc_mod_isolate_end();
        expect_same(before, machine_copy::take());
    }
}

// Calls run between the end of a frame and the writing of its hash line, so a leaked change shows
// in that frame's line or in a later one.
TEST_F(ModApi, ScopesAtFrameEndsLeaveTheHashLinesAlone) {
    ASSERT_TRUE(boot(NROM));
    const std::string plain = hash_lines(6, [] {});
    // The second run must start from the same booted state as the first, or the lines could differ
    // without any leak.
    ASSERT_TRUE(boot(NROM));
    const std::string with_calls = stderr_of([&] {
        // R_FOREVER ends only by running out of budget; 500 cycles keeps six frames of it short.
        cyc_mod_set_call_budget(500);
        const std::string lines = hash_lines(6, [] {
            ASSERT_TRUE(cyc_mod_isolate_begin());
            // The calls share one scope, so each sees what the earlier ones changed; nothing is
            // put back until the scope ends. Results are ignored because some calls are meant to
            // fail.
            for (int n : {R_RAM, R_CHR_RAM, R_IO, R_OAM_DMA, R_FOREVER, R_SET_REGS}) {
                cyc_cpu_regs regs = call_regs();
                cyc_mod_call(routine(n), &regs);
            }
            cyc_mod_isolate_end();
        });
        EXPECT_EQ(lines, plain);
    });
    // Shows that calls really executed until the budget stopped them; equal hash lines alone would
    // also result if every call had been refused.
    EXPECT_NE(with_calls.find("budget"), std::string::npos);
}

TEST_F(ModApi, CallsReportHowTheyEnded) {
    ASSERT_TRUE(boot(NROM));
    cyc_cpu_regs regs = call_regs();
    std::string err = stderr_of([&] { EXPECT_FALSE(cyc_mod_call(routine(R_RAM), &regs)); });
    EXPECT_EQ(err, "[cyc mod] cyc_mod_call($E000) outside cyc_mod_isolate_begin/end\n");

    // The counters accumulate over the process, so only differences are checked. The refused call
    // above comes before this reading and stays out of them.
    uint64_t stats_before[4];
    cyc_mod_stats(stats_before);
    ASSERT_TRUE(cyc_mod_isolate_begin());
    err = stderr_of([&] { EXPECT_FALSE(cyc_mod_isolate_begin()); });
    EXPECT_EQ(err, "[cyc mod] isolated scopes do not nest\n");

    regs = call_regs();
    EXPECT_TRUE(cyc_mod_call(routine(R_SET_REGS), &regs));
    // A call that returned leaves pc at $5FFF and s back at the $F0 from call_regs. P goes in as
    // $24 and comes out as $25, the routine having set carry.
    EXPECT_EQ(regs.pc, 0x5FFF);
    EXPECT_EQ(regs.s, 0xF0);
    EXPECT_EQ(regs.a, 0x12);
    EXPECT_EQ(regs.x, 0x34);
    EXPECT_EQ(regs.y, 0x56);
    EXPECT_EQ(regs.p, 0x25);

    regs = call_regs();
    // A routine that pulls more than it pushed loses its return address, and the failure is
    // reported as a stack fault instead of running on until the budget ends.
    err = stderr_of([&] { EXPECT_FALSE(cyc_mod_call(routine(R_PULL_TOO_MANY), &regs)); });
    EXPECT_NE(err.find("did not return (stack after"), std::string::npos) << err;

    regs = call_regs();
    err = stderr_of([&] { EXPECT_FALSE(cyc_mod_call(routine(R_JAM), &regs)); });
    EXPECT_NE(err.find("(jam after"), std::string::npos) << err;

    // Budget 0 acts as 1: the call stops after the instruction during which
    // its second cycle ran (the table's three-cycle JMP).
    cyc_mod_set_call_budget(0);
    regs = call_regs();
    // Reads the operand of the table's JMP, low byte first. R_NOP_FIRST is entry 16, so the JMP is
    // at $E000 + 48 = $E030 and its operand at $E031 and $E032.
    const uint16_t target = uint16_t(cyc_mod_peek(uint16_t(routine(R_NOP_FIRST) + 1)) |
                                     cyc_mod_peek(uint16_t(routine(R_NOP_FIRST) + 2)) << 8);
    err = stderr_of([&] { EXPECT_FALSE(cyc_mod_call(routine(R_NOP_FIRST), &regs)); });
    char expected[128];
    // Only the JMP has run, so the count is its three cycles and pc is already at the routine,
    // whose first instruction has not executed.
    std::snprintf(expected, sizeof expected,
                  "[cyc mod] isolated call to $%04X did not return (budget after 3 cycles, pc $%04X)\n",
                  routine(R_NOP_FIRST), target);
    EXPECT_EQ(err, expected);
    EXPECT_EQ(regs.pc, target);
    // The same address fails again without a second line.
    regs = call_regs();
    // Only the message is suppressed for a repeated address; the call still runs, returns false
    // and counts as a failure.
    err = stderr_of([&] { EXPECT_FALSE(cyc_mod_call(routine(R_NOP_FIRST), &regs)); });
    EXPECT_EQ(err, "");
    cyc_mod_isolate_end();

    uint64_t stats[4];
    cyc_mod_stats(stats);
    // One scope, as the refused nested begin does not count. Five calls: R_SET_REGS,
    // R_PULL_TOO_MANY, R_JAM and R_NOP_FIRST twice; all but the first failed, which gives four.
    EXPECT_EQ(stats[0] - stats_before[0], 1u);
    EXPECT_EQ(stats[1] - stats_before[1], 5u);
    EXPECT_EQ(stats[2] - stats_before[2], 4u);
    EXPECT_GT(stats[3], stats_before[3]);
}

TEST_F(ModApi, OnlyTheFirstSixtyFourFailingAddressesPrintOnce) {
    ASSERT_TRUE(boot(NROM));
    // Plants a jamming opcode at 70 addresses, $0500 to $0545, six more than the list of reported
    // addresses can hold. This is done before the scope opens, so the bytes are ordinary RAM
    // contents there.
    for (int i = 0; i < 70; ++i) cyc_mod_poke(uint16_t(0x0500 + i), 0x02);  // JAM
    ASSERT_TRUE(cyc_mod_isolate_begin());
    std::vector<int> prints(70);
    // The second round tells listed addresses from unlisted ones: a listed address is silent this
    // time, while one that found the list full prints again.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 70; ++i) {
            cyc_cpu_regs regs = call_regs();
            const std::string err = stderr_of([&] { cyc_mod_call(uint16_t(0x0500 + i), &regs); });
            prints[size_t(i)] += err.empty() ? 0 : 1;
        }
    }
    cyc_mod_isolate_end();
    EXPECT_EQ(prints.front(), 1);  // listed: once
    EXPECT_EQ(prints.back(), 2);   // the list was full: every time
}

TEST_F(ModApi, CallsAndFailuresLandInTheRing) {
    ASSERT_TRUE(boot(NROM));
    // Ring totals run on across tests, so these are baselines for the differences below.
    const uint64_t calls = cyc_ring_kind_total(RING_MOD_CALL), fails = cyc_ring_kind_total(RING_MOD_FAIL);
    ASSERT_TRUE(cyc_mod_isolate_begin());
    cyc_cpu_regs regs = call_regs();
    cyc_mod_call(routine(R_SET_REGS), &regs);
    regs = call_regs();
    cyc_mod_call(routine(R_SET_REGS), &regs);
    regs = call_regs();
    stderr_of([&] { cyc_mod_call(routine(R_JAM), &regs); });
    cyc_mod_isolate_end();
    // A failure enters the ring during the call itself, whereas successful and failed calls alike
    // are tallied per address and written only by cyc_mod_frame_end.
    EXPECT_EQ(cyc_ring_kind_total(RING_MOD_FAIL), fails + 1);
    cyc_mod_frame_end();
    EXPECT_EQ(cyc_ring_kind_total(RING_MOD_CALL), calls + 2);  // one row per address
    ring_event e{};
    // The flush added two rows, R_SET_REGS and then R_JAM in order of first call, so total - 2 is
    // the R_SET_REGS row. Its b field is the number of calls, 2.
    ASSERT_TRUE(cyc_ring_get(cyc_ring_total() - 2, &e));
    EXPECT_EQ(e.kind, RING_MOD_CALL);
    EXPECT_EQ(e.a, routine(R_SET_REGS));
    EXPECT_EQ(e.b, 2u);
    cyc_mod_frame_end();  // the table was emptied
    EXPECT_EQ(cyc_ring_kind_total(RING_MOD_CALL), calls + 2);
}

// A committed call either keeps its RAM and register results or, after any device register write,
// changes nothing at all.
TEST_F(ModApi, CommittedCallsKeepOnlyRamAndRegisters) {
    struct row {
        const char* name;
        board b;
        int routine;
        bool committed;
    };
    const row rows[] = {
        {"registers", NROM, R_SET_REGS, true},
        {"cpu ram", NROM, R_RAM, true},
        {"cartridge ram", MMC1, R_CART_RAM, true},
        {"ppu register", NROM, R_PPU_CTRL, false},
        {"board 184 $6000", SUNSOFT1, R_REG_6000, false},
        {"board 34 $7FFD", NINA, R_REG_7FFD, false},
        {"board 80 $7EF0", X1_005, R_REG_7EF0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(boot(r.b));
        const machine_copy before = machine_copy::take();
        cyc_cpu_regs regs = call_regs();
        bool ok = false;
        const std::string err = stderr_of([&] { ok = cyc_mod_call_commit(routine(r.routine), &regs); });
        ASSERT_EQ(ok, r.committed) << err;
        if (!r.committed) {
            // Refusal covers the whole call: RAM written before or after the device register is
            // dropped too, so the full machine copy must match.
            EXPECT_NE(err.find("device register(s); not committed"), std::string::npos) << err;
            expect_same(before, machine_copy::take());
            continue;
        }
        // S and PC belong to the interrupted program and must survive, although the routine ran on
        // a stack and pc of its own.
        EXPECT_EQ(cpu.s, before.cpu_bytes[offsetof(cpu_state, s)]);
        // Relies on pc being the first field of cpu_state, stored low byte first; moving that
        // field breaks this check.
        EXPECT_EQ(cpu.pc, uint16_t(before.cpu_bytes[0] | before.cpu_bytes[1] << 8));
        EXPECT_FALSE(cyc_mod_isolated());
        if (r.routine == R_SET_REGS) {
            EXPECT_EQ(cpu.a, 0x12);
            EXPECT_EQ(cpu.x, 0x34);
            EXPECT_EQ(cpu.y, 0x56);
            EXPECT_EQ(cpu.c, 1);
            EXPECT_EQ(regs.pc, 0x5FFF);
        } else if (r.routine == R_RAM) {
            EXPECT_EQ(hw.ram[0x400], 0x55);
            EXPECT_EQ(hw.ram[0x7FF], 0x07);
            // The routine increments this byte, and the cast makes the expected value wrap as the
            // hardware does, $FF to $00.
            EXPECT_EQ(hw.ram[0x20], uint8_t(before.hw_bytes[offsetof(hw_state, ram) + 0x20] + 1));
        } else {
            EXPECT_EQ(cyc_mod_peek(0x6000), 0xAA);
            EXPECT_EQ(cyc_mod_peek(0x6123), 0xAA);
        }
    }
    // Inside a scope a committed call is refused.
    ASSERT_TRUE(cyc_mod_isolate_begin());
    cyc_cpu_regs regs = call_regs();
    const std::string err = stderr_of([&] { EXPECT_FALSE(cyc_mod_call_commit(routine(R_RAM), &regs)); });
    EXPECT_EQ(err, "[cyc mod] cyc_mod_call_commit($E000) inside an isolated scope\n");
}

// The callback has no context argument, so its records go to a namespace-scope vector, which the
// test must clear before use.
std::vector<std::pair<uint16_t, uint8_t>> watched;
void record_watch(uint16_t index, uint8_t value) { watched.push_back({index, value}); }

TEST_F(ModApi, PokesReportChangedWatchedBytesOnly) {
    ASSERT_TRUE(boot(MMC1));
    watched.clear();
    hw_code_write = record_watch;
    hw_code_watch[0x345] = 1;
    EXPECT_TRUE(cyc_mod_poke(0x0345, hw.ram[0x345]));  // same value: no report
    // $1345 masked to the 2 KB of RAM is $0345, and the report must carry that index, not the
    // mirror address. The XOR with $FF guarantees a changed value.
    EXPECT_TRUE(cyc_mod_poke(0x1345, uint8_t(hw.ram[0x345] ^ 0xFF)));  // a mirror
    // Cleared before the ASSERT that may leave the test, since TearDown does not reset the watch
    // table.
    hw_code_watch[0x345] = 0;
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(watched[0].first, 0x345);
    EXPECT_TRUE(cyc_mod_poke(0x7FFF, 0x5A));
    EXPECT_EQ(cyc_mod_peek(0x7FFF), 0x5A);
    // Pokes reach only RAM: $5000 and $8000 are refused rather than sent to the board as register
    // writes. A peek at $5000 is likewise refused, and the plain form gives 0.
    EXPECT_FALSE(cyc_mod_poke(0x5000, 1));
    EXPECT_FALSE(cyc_mod_poke(0x8000, 1));
    uint8_t byte = 0;
    EXPECT_FALSE(cyc_mod_peek_ok(0x5000, &byte));
    EXPECT_EQ(cyc_mod_peek(0x5000), 0);
    ASSERT_TRUE(boot(NROM));
    EXPECT_FALSE(cyc_mod_poke(0x6000, 1));  // no cartridge RAM
}

TEST_F(ModApi, RegistersReturnHookAndReadPolicy) {
    ASSERT_TRUE(boot(NROM));
    cyc_cpu_regs regs;
    cyc_mod_regs(&regs);
    // P is packed with bit 5 set and the B bit clear, as neither is a real flag in the CPU.
    EXPECT_EQ(regs.p & 0x30, 0x20);
    const uint16_t pc = cpu.pc;
    // The order is a, x, y, s, p, then pc last. Setting takes s but ignores the $1234, and P given
    // as $FF reads back as $EF because B is dropped.
    const cyc_cpu_regs set{1, 2, 3, 0x80, 0xFF, 0, 0x1234};
    cyc_mod_set_regs(&set);
    EXPECT_EQ(cpu.pc, pc);
    EXPECT_EQ(cpu.s, 0x80);
    cyc_mod_regs(&regs);
    EXPECT_EQ(regs.p, 0xEF);

    // Static so that the hook lambda can count without a capture; it is therefore reset by hand
    // for repeated runs.
    static int rts_seen;
    rts_seen = 0;
    cyc_mod_set_return_hook([] { ++rts_seen; });
    ASSERT_TRUE(cyc_mod_isolate_begin());
    regs = call_regs();
    EXPECT_TRUE(cyc_mod_call(routine(R_SET_REGS), &regs));
    cyc_mod_isolate_end();
    EXPECT_EQ(rts_seen, 0);  // hooks not allowed in the scope
    regs = call_regs();
    // Only the hooked form lets the return hook fire; the routine's single RTS gives a count of 1.
    EXPECT_TRUE(cyc_mod_call_commit_hooked(routine(R_SET_REGS), &regs));
    EXPECT_EQ(rts_seen, 1);
    cyc_mod_set_return_hook(nullptr);
    // Clearing the hook must also detach the CPU's own observer, or it would go on being called at
    // each RTS.
    EXPECT_EQ(cyc_cpu_rts_observer, nullptr);

    // The hook replaces what the CPU reads at $0400. The routine copies $0400 to $0401, so the
    // substituted $77 ends up in real RAM, and a plain committed call honours this hook.
    cyc_mod_set_ram_read_hook([](uint16_t, uint16_t offset, uint8_t v) -> uint8_t {
        return offset == 0x400 ? 0x77 : v;
    });
    regs = call_regs();
    EXPECT_TRUE(cyc_mod_call_commit(routine(R_COPY_RAM), &regs));
    EXPECT_EQ(hw.ram[0x401], 0x77);
}

TEST_F(ModApi, ChrPokeWritesTheMappedByte) {
    ASSERT_TRUE(boot(NROM));
    EXPECT_TRUE(cyc_mod_chr_poke(0x1234, 0xC3));
    size_t n = 0;
    EXPECT_EQ(cyc_chr_ram(&n)[0x1234], 0xC3);
    // $2000 is the first address past the 8 KB pattern space.
    EXPECT_FALSE(cyc_mod_chr_poke(0x2000, 1));
    ASSERT_TRUE(cyc_mod_isolate_begin());
    EXPECT_FALSE(cyc_mod_chr_poke(0x0000, 1));
    cyc_mod_isolate_end();

    ASSERT_TRUE(boot(SUNSOFT1));
    EXPECT_FALSE(cyc_mod_chr_poke(0x0000, 1));  // CHR ROM

    // Namco 163: a pattern page mapped onto nametable RAM takes the byte
    // there and leaves CHR ROM alone.
    ASSERT_TRUE(boot(board{"namco 163", 19, 0, 128, 128}));
    hw_bus_write(0x8800, 0xE1);  // page 1: nametable page 1
    // Bit n of ciram_pages stands for 1 KB pattern page n, so page 1 is mask 2.
    ASSERT_TRUE(hw_cart.ciram_pages & 2);
    const std::vector<uint8_t> chr(hw_cart.chr_data, hw_cart.chr_data + hw_cart.chr_size);
    EXPECT_TRUE(cyc_mod_chr_poke(0x0456, 0x9C));
    // Address $0456 is offset $056 in pattern page 1, which now shows nametable page 1, based at
    // $400.
    EXPECT_EQ(ppu.nametable[0x400 | 0x056], 0x9C);
    EXPECT_TRUE(std::equal(chr.begin(), chr.end(), hw_cart.chr_data));
}

TEST_F(ModApi, PrgDataAndPayload) {
    ASSERT_TRUE(boot(SUNSOFT1));
    ASSERT_TRUE(cyc_mod_isolate_begin());
    // Starts at 1 so that the 0 checked below must have been written by the refused call.
    size_t size = 1;
    EXPECT_EQ(cyc_mod_prg_data_rw(&size), nullptr);
    EXPECT_EQ(size, 0u);
    cyc_mod_isolate_end();
    EXPECT_EQ(hw_prg_modified, 0);

    // A payload is PRG followed directly by CHR, and its length must match the cartridge exactly;
    // one byte short is refused.
    std::vector<uint8_t> payload(hw_cart.prg_data, hw_cart.prg_data + hw_cart.prg_size);
    payload.insert(payload.end(), hw_cart.chr_data, hw_cart.chr_data + hw_cart.chr_size);
    EXPECT_FALSE(cyc_mod_apply_cart_payload(payload.data(), payload.size() - 1));
    EXPECT_FALSE(cyc_mod_apply_cart_payload(nullptr, payload.size()));
    payload[payload.size() - 1] ^= 0xFF;  // CHR only: PRG stays unmodified
    EXPECT_TRUE(cyc_mod_apply_cart_payload(payload.data(), payload.size()));
    EXPECT_EQ(hw_cart.chr_data[hw_cart.chr_size - 1], payload.back());
    EXPECT_EQ(hw_prg_modified, 0);
    payload[0] ^= 0xFF;
    EXPECT_TRUE(cyc_mod_apply_cart_payload(payload.data(), payload.size()));
    EXPECT_EQ(hw_cart.prg_data[0], payload[0]);
    EXPECT_EQ(hw_prg_modified, 1);

    ASSERT_TRUE(boot(SUNSOFT1));
    EXPECT_EQ(hw_prg_modified, 0);  // cleared by the load
    // Handing out the writable pointer marks PRG as modified at once, because later writes through
    // it cannot be observed.
    uint8_t* prg = cyc_mod_prg_data_rw(&size);
    ASSERT_NE(prg, nullptr);
    EXPECT_EQ(size, 32768u);
    EXPECT_EQ(hw_prg_modified, 1);
}

TEST_F(ModApi, SnapshotFollowsTheMachineItWasMadeFor) {
    // A VRC7 image after a board without a sound core: the snapshot must be
    // remade for the FM core's copy (its CHR RAM size is the same).
    ASSERT_TRUE(boot(NROM));
    // An empty scope is enough to have the scope's own snapshot made for the NROM machine.
    ASSERT_TRUE(cyc_mod_isolate_begin());
    cyc_mod_isolate_end();
    ASSERT_TRUE(boot(VRC7));
    cyc_snapshot* stale_check = cyc_snapshot_new();
    ASSERT_NE(stale_check, nullptr);
    EXPECT_FALSE(cyc_snapshot_stale(stale_check));
    const machine_copy before = machine_copy::take();
    ASSERT_TRUE(cyc_mod_isolate_begin());
    cyc_cpu_regs regs = call_regs();
    EXPECT_TRUE(cyc_mod_call(routine(R_VRC7), &regs));
    cyc_mod_isolate_end();
    expect_same(before, machine_copy::take());
    ASSERT_TRUE(boot(NROM));
    // Staleness is judged against the machine now loaded, so the VRC7 snapshot turns stale once
    // NROM is booted.
    EXPECT_TRUE(cyc_snapshot_stale(stale_check));
    cyc_snapshot_free(stale_check);
}

TEST_F(ModApi, SnapshotCartRamSizes) {
    ASSERT_TRUE(boot(MMC1));
    cyc_snapshot* s = cyc_snapshot_new();
    ASSERT_NE(s, nullptr);
    size_t size = 0;
    cyc_snapshot_cart_ram(s, &size);
    EXPECT_EQ(size, hw_cart.wram_size);
    EXPECT_GT(size, 0u);
    cyc_snapshot_free(s);
    // This board has registers at $6000 and no cartridge RAM, so the reported size is 0 even
    // though a snapshot exists.
    ASSERT_TRUE(boot(SUNSOFT1));
    s = cyc_snapshot_new();
    cyc_snapshot_cart_ram(s, &size);
    EXPECT_EQ(size, 0u);
    cyc_snapshot_free(s);
    cyc_snapshot_free(nullptr);
}

// The disk system's cartridge RAM is the RAM adapter's 32 KB at $6000-$DFFF:
// the snapshot gives all of it, so a committed call keeps a write near its top.
TEST_F(ModApi, SnapshotCartRamOfTheDiskSystem) {
    static std::vector<uint8_t> image;  // the loaded disk keeps pointing at it
    image = fdsimg::image({fdsimg::side({}, 0, fdsimg::RAW)}, fdsimg::HEADER);
    // No frame runs in this test, so a BIOS filled with NOP opcodes is sufficient.
    std::vector<uint8_t> bios(8192, 0xEA);
    cyc_fds_options options;
    cyc_fds_default_options(&options);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), image.data(), image.size(), &options));
    cyc_power_on(0);
    cyc_run_power_on();
    ASSERT_TRUE(cyc_is_fds());
    // Offset $7FF0 from $6000 is CPU address $DFF0, 16 bytes below the end of the adapter RAM and
    // the same byte the code below stores to.
    hw_cart.wram[0x7FF0] = 0x5A;
    cyc_snapshot* s = cyc_snapshot_new();
    ASSERT_NE(s, nullptr);
    cyc_snapshot_take(s);
    hw_cart.wram[0x7FF0] = 0;
    size_t size = 0;
    const uint8_t* ram = cyc_snapshot_cart_ram(s, &size);
    EXPECT_EQ(size, 32768u);
    EXPECT_EQ(ram[0x7FF0], 0x5A);  // the copy, not the live RAM
    cyc_snapshot_free(s);

    // $6000: LDA #$77; STA $DFF0; RTS
    const uint8_t code[] = {0xA9, 0x77, 0x8D, 0xF0, 0xDF, 0x60};
    std::memcpy(hw_cart.wram, code, sizeof code);
    cyc_cpu_regs regs = call_regs();
    ASSERT_TRUE(cyc_mod_call_commit(0x6000, &regs));
    EXPECT_EQ(regs.a, 0x77);
    EXPECT_EQ(hw_cart.wram[0x7FF0], 0x77);
}

}  // namespace

namespace {

// This build's module declares no hook site.
int plugin_without_sites() {
    // Registering at an undeclared address is accepted here; cyc_hooks_validate is what reports it
    // and returns false, making this function return 0.
    nes_mod_register_function_entry_plugin("lonely", 0x8123, [](uint16_t) { return 0; });
    return cyc_hooks_validate() ? 1 : 0;
}

TEST(HookSites, WithoutDeclaredSites) {
    uint64_t out[3] = {1, 1, 1};
    cyc_hooks_stats(0, out);
    EXPECT_EQ(out[0] + out[1] + out[2], 0u);
    EXPECT_TRUE(cyc_hooks_validate());
    EXPECT_EQ(cyc_hooks_armed, 0);
    EXPECT_FALSE(cyc_hooks_due(0x8000));
    // With this style the child process starts the test program afresh instead of continuing from
    // a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 means validation failed as expected. The registration happens only in the child,
    // so the lonely plugin never enters this process's table.
    EXPECT_EXIT(std::exit(plugin_without_sites()), testing::ExitedWithCode(0),
                "plugin lonely registered at \\$8123: this program declares no such \\[\\[mod_function_hook\\]\\] "
                "site \\(game.toml\\)");
}

}  // namespace

}  // namespace mod_api_test
