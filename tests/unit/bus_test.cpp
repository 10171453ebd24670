/*
 * Drives the CPU bus one cycle at a time and checks what each access returns, what it leaves on
 * the data bus and which side counters or hooks it triggers. The fixture maps a 32 KB image
 * straight through at $8000, and the two cycle helpers wrap every plain access in its start and
 * finish calls. The bus, cartridge record, code watch and isolation flags are globals, so a test
 * that changes one has to put it back, or leave it to the fixture's teardown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cart/cart.h"
#include "tests/unit/cart_release.h"
#include "extensions/rom_override.h"
#include "machine/bus.h"

namespace bus_test {

namespace {

// The hook is a plain function and can carry no state of its own, so its calls are collected here;
// a test clears the list before installing it.
std::vector<std::pair<uint16_t, uint8_t>> g_code_writes;
void record_code_write(uint16_t offset, uint8_t value) { g_code_writes.push_back({offset, value}); }

// The access must fall between start and finish, and the value is kept before the cycle is closed.
uint8_t read_cycle(uint16_t address) {
    hw_cycle_start(address, CYCLE_READ);
    uint8_t v = hw_read(address);
    hw_cycle_finish(0);
    return v;
}

void write_cycle(uint16_t address, uint8_t value) {
    hw_cycle_start(address, CYCLE_WRITE);
    hw_write(address, value);
    hw_cycle_finish(0);
}

class Bus : public ::testing::Test {
protected:
    std::vector<uint8_t> prg = std::vector<uint8_t>(0x8000);
    void SetUp() override {
        hw_clock_power_on(0, 0, 0);
        hw_clock_first_tick();
        // Each byte holds the high byte of its offset: $9234 is offset 0x1234 and reads 0x12.
        for (size_t i = 0; i < prg.size(); ++i) prg[i] = uint8_t(i >> 8);
        release_loaded_cart(prg.data());
        hw_cart.prg_data = prg.data();
        for (uint32_t i = 0; i < 8; ++i) hw_cart.prg_off[i] = i * 0x1000;
    }
    void TearDown() override {
        // The vector dies with the fixture, so the global record must not keep pointing into it.
        hw_cart.prg_data = nullptr;
        hw_code_write = no_code_write;
        cyc_mod_clear_rom_read_overrides();
    }
};

}  // namespace

TEST_F(Bus, RamMirrorsEvery2K) {
    write_cycle(0x0000, 0x5A);
    for (uint16_t a : {0x0800, 0x1000, 0x1800}) EXPECT_EQ(read_cycle(a), 0x5A);
}

TEST_F(Bus, UndrivenRegistersLeaveTheDataBus) {
    write_cycle(0x0010, 0x3C);
    EXPECT_EQ(read_cycle(0x0010), 0x3C);
    // Nothing answers at $4018, so the read returns the 0x3C left by the previous cycle and
    // data_driven falls to 0.
    EXPECT_EQ(read_cycle(0x4018), 0x3C);
    EXPECT_EQ(hw.data_driven, 0);
}

TEST_F(Bus, PrgPageMapAndOpenBusPages) {
    EXPECT_EQ(read_cycle(0x9234), 0x12);
    // Bit 30 in a page entry marks open bus. Entry 1 covers $9000-$9FFF, so the read there returns
    // the 0x77 just written to RAM.
    hw_cart.prg_off[1] = 1u << 30;
    write_cycle(0x0000, 0x77);
    EXPECT_EQ(read_cycle(0x9000), 0x77);
    EXPECT_EQ(hw.data_driven, 0);
    // Bit 31 points the page at cartridge RAM, with the low bits as the offset: $9005 reads
    // wram[0x2000 + 5].
    hw_cart.prg_off[1] = (1u << 31) | 0x2000;
    hw_cart.wram[0x2005] = 0xAB;
    EXPECT_EQ(read_cycle(0x9005), 0xAB);
}

TEST_F(Bus, CodeWatchCalledOnlyForChangingWrites) {
    g_code_writes.clear();
    hw_code_write = record_code_write;
    // The watch is indexed by the offset within the 2 KB RAM, so a write to $0923 is reported as
    // 0x123.
    hw_code_watch[0x123] = 1;
    write_cycle(0x0123, 0x00);  // RAM already 0: no call
    write_cycle(0x0923, 0x42);  // mirror of $0123
    EXPECT_EQ(g_code_writes.size(), 1u);
    EXPECT_EQ(g_code_writes[0].first, 0x123);
    EXPECT_EQ(g_code_writes[0].second, 0x42);
    // Teardown resets the hook but not this table.
    hw_code_watch[0x123] = 0;
}

TEST_F(Bus, RomOverrideReachesReaderAndGeneratedCode) {
    ASSERT_TRUE(cyc_mod_set_rom_read_override(0x8001, 0xEE));
    EXPECT_EQ(read_cycle(0x8001), 0xEE);
    hw_cycle_start(0x8001, CYCLE_READ);
    // The second argument is the ROM byte the caller already holds; the override's 0xEE must win
    // over 0x80 and reach both bus latches.
    EXPECT_EQ(hw_read_rom(0x8001, 0x80), 0xEE);
    EXPECT_EQ(hw.data_bus, 0xEE);
    EXPECT_EQ(hw.internal_bus, 0xEE);
    hw_cycle_finish(0);
    // $7FFF lies below the PRG ROM window, so the override is refused.
    EXPECT_FALSE(cyc_mod_set_rom_read_override(0x7FFF, 1));
}

TEST_F(Bus, IsolatedWritesCountIoButNotRam) {
    hw_isolated = 1;
    hw_isolated_io_writes = 0;
    hw_isolated_budget = 1000;
    hw_isolated_cycles = 0;
    write_cycle(0x0200, 1);
    write_cycle(0x6000, 1);
    write_cycle(0x2000, 0);
    write_cycle(0x8000, 0);
    // Only $2000 and $8000 count; the writes to CPU RAM at $0200 and to $6000 do not. The main
    // cycle counter stays at 0 throughout.
    EXPECT_EQ(hw_isolated_io_writes, 2u);
    EXPECT_EQ(hw.cycles, 0u);
    hw_isolated = 0;
}

// CPU RAM accesses and held ROM bytes take a short way unless tracing (or the
// MMC5, or a ROM override) needs the full decode; both ways must leave the
// same bus latches, RAM, code-watch calls and isolated counts.
TEST_F(Bus, ShortWaysLeaveWhatTheFullDecodeLeaves) {
    struct after {
        std::vector<uint8_t> bytes;  // value, data_bus, internal_bus, data_driven per access
        std::vector<std::pair<uint16_t, uint8_t>> code_writes;
        hw_state hw_after;
        uint64_t cycles, io_writes;
    };
    // Plays one fixed sequence of accesses with tracing off or on. It powers on again and resets
    // the counters, watch and hook first, so both runs start alike and can differ only by the path
    // taken.
    auto run = [](uint8_t trace) {
        after r;
        hw_clock_power_on(0, 0, 0);
        hw_isolated = 1;
        hw_isolated_budget = 1000;
        hw_isolated_cycles = 0;
        hw_isolated_io_writes = 0;
        hw_code_watch[0x001] = 1;
        g_code_writes.clear();
        hw_code_write = record_code_write;
        cyc_trace_enabled = trace;
        auto note = [&r](uint8_t v) {
            for (uint8_t b : {v, hw.data_bus, hw.internal_bus, hw.data_driven}) r.bytes.push_back(b);
        };
        write_cycle(0x0801, 0x5A);  // watched byte changes through a mirror
        write_cycle(0x0001, 0x5A);  // same value: no call
        note(read_cycle(0x4018));   // undriven: data_driven drops
        note(read_cycle(0x1801));
        hw_cycle_start(0x9003, CYCLE_READ);
        // The image holds 0x10 at $9003, so getting 0x77 back shows that the byte passed in is the
        // one used.
        note(hw_read_rom(0x9003, 0x77));
        hw_cycle_finish(0);
        write_cycle(0x1FFF, 0xA5);
        note(read_cycle(0x07FF));
        cyc_trace_enabled = 0;
        hw_isolated = 0;
        hw_code_watch[0x001] = 0;
        r.code_writes = g_code_writes;
        r.hw_after = hw;
        r.cycles = hw_isolated_cycles;
        r.io_writes = hw_isolated_io_writes;
        return r;
    };
    const after short_way = run(0), full_way = run(1);
    EXPECT_EQ(short_way.bytes, full_way.bytes);
    // Four bytes per noted access. The first group is the $4018 read: 0x5A is still on the bus,
    // but data_driven is 0.
    EXPECT_EQ(short_way.bytes, (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0, 0x5A, 0x5A, 0x5A, 1, 0x77, 0x77, 0x77,
                                                     1, 0xA5, 0xA5, 0xA5, 1}));
    EXPECT_EQ(short_way.code_writes, full_way.code_writes);
    EXPECT_EQ(short_way.code_writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x001, 0x5A}}));
    EXPECT_EQ(std::memcmp(&short_way.hw_after, &full_way.hw_after, sizeof(hw_state)), 0);
    // Three writes, three plain reads and one held ROM read make seven cycles.
    EXPECT_EQ(short_way.cycles, 7u);
    EXPECT_EQ(full_way.cycles, 7u);
    EXPECT_EQ(short_way.io_writes, 0u);
    EXPECT_EQ(full_way.io_writes, 0u);
}

}  // namespace bus_test
