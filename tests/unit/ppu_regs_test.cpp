/*
 * Register reads and writes are driven through ppu_rig, and their effects are read directly from
 * the global ppu record. Besides the registers, the tests pin the record's field table, its dump
 * and hash, the power-on contents, the decay of the I/O latch and the write hook. Since ppu,
 * hw_cart and the hook are shared by all tests, the fixture powers on before each test and
 * releases the rig after it, while plain tests that use the rig do so themselves. Many checks
 * depend on cycle timing, so idle cycles and the order of accesses matter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/ppu_rig.h"

namespace ppu_regs_test {

namespace {

class PpuRegs : public ::testing::Test {
protected:
    // Running on to at_or_after(1, 0) keeps the register tests clear of the unsettled first dots
    // that the power-on test examines.
    void SetUp() override {
        ppu_rig::power_on();
        ppu_rig::run_until([] { return ppu_rig::at_or_after(1, 0); });
    }
    void TearDown() override { ppu_rig::release(); }
};

}  // namespace

TEST(PpuFields, TableCoversTheRecordInOrderWithoutOverlap) {
    EXPECT_EQ(sizeof(ppu_state), 4656u);
    uint64_t end = 0;
    for (const state_field& f : ppu_fields) {
        ASSERT_NE(f.name, nullptr);
        // Offsets may leave gaps, as for padding, but may not go back. Every listed field must
        // also end before oam, so the memories from there on stay out of the table.
        EXPECT_GE(f.offset, end) << f.name;  // sorted, no overlap
        EXPECT_GT(f.size, 0u) << f.name;
        end = f.offset + f.size;
        EXPECT_LE(end, offsetof(ppu_state, oam)) << f.name;
    }
    EXPECT_STREQ(ppu_fields[0].name, "scanline");
    EXPECT_STREQ(ppu_fields[PPU_FIELD_COUNT - 1].name, "color");
    EXPECT_EQ(ppu_fields[PPU_FIELD_COUNT - 1].offset + ppu_fields[PPU_FIELD_COUNT - 1].size, 0x110u);
}

TEST(PpuFields, DumpWritesBytesInMemoryOrderAndHashSkipsMemories) {
    ppu_rig::power_on();
    ppu.v = 0x003F;
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    ppu_state_dump(f);
    // The buffer and its length are final only once the stream is closed, and the buffer then
    // belongs to the caller, who frees it. The dump shows memory order, so v = 0x003F appears low
    // byte first as 3F00.
    std::fclose(f);
    std::string dump(text, len);
    std::free(text);
    EXPECT_NE(dump.find("\nppu.v 3F00\n"), std::string::npos);
    // 32 bytes per group: secondary OAM (32 bytes of $FF after power-on) is one group.
    EXPECT_NE(dump.find("\nppu.oam2 " + std::string(64, 'F') + "\n"), std::string::npos);
    EXPECT_NE(dump.find("\nppu.io_decay_deadline 0000"), std::string::npos);
    EXPECT_EQ(dump.find("io_decay_next"), std::string::npos);

    // Both hashes take the same argument, so just the record can make them differ. Changes to oam
    // and nametable must go unnoticed, while one to fine_x must show.
    uint64_t h = ppu_state_hash(7);
    ppu.oam[5] = 0x99;
    ppu.nametable[100] ^= 0xFF;
    EXPECT_EQ(ppu_state_hash(7), h);
    ppu.fine_x = 3;
    EXPECT_NE(ppu_state_hash(7), h);
    ppu_rig::release();
}

TEST(PpuPowerOn, PatternsAndSettlingSequence) {
    ppu_rig::chr()[0] = 0x55;
    hw_clock_power_on(0, 0, 0);
    ppu_power_on();
    EXPECT_EQ(ppu.odd_frame, 1);
    // Pairs of bytes alternate with bit 1 of the index, and bit 4 inverts that: index 0 holds $F0
    // and index 16 holds $0F.
    const uint8_t nt_start[8] = {0xF0, 0xF0, 0x0F, 0x0F, 0xF0, 0xF0, 0x0F, 0x0F};
    EXPECT_EQ(std::memcmp(ppu.nametable, nt_start, 8), 0);
    EXPECT_EQ(ppu.nametable[16], 0x0F);  // bit 4 flips the phase
    EXPECT_EQ(ppu.nametable[2048], 0);
    EXPECT_EQ(ppu.palette[2], 0x28);
    EXPECT_EQ(ppu.palette[0x1D], 0x10);
    for (uint8_t b : ppu.oam2) EXPECT_EQ(b, 0xFF);
    for (uint8_t b : ppu.oam) EXPECT_EQ(b, 0);
    // The latch chains start unsettled: the first dots store write_data (0) at
    // $0000 and step v once.
    ppu_rig::power_on();
    // A non-zero marker, set after the power-on, makes the store of 0 by the first dot visible.
    ppu_rig::chr()[0] = 0x55;
    ppu_rig::freeze_clock();
    ppu_rig::step_dot();
    EXPECT_EQ(ppu_rig::chr()[0], 0);
    ppu_rig::step_dot();
    EXPECT_EQ(ppu.v, 1);
    ppu_rig::step_dot();
    ppu_rig::step_dot();
    EXPECT_TRUE(ppu_detail::sm_rest);
    ppu_rig::release();
}

TEST_F(PpuRegs, StatusReadClearsVblankAndWriteToggle) {
    ppu_rig::run_until([] { return ppu.vblank != 0; });
    // The flag must be up and past its rising edge before the read. The single $2006 write leaves
    // a half-finished pair, so one status read can be seen to clear both the flag and the toggle.
    ppu_rig::run_until([] { return ppu_rig::at_or_after(241, 30); });
    ppu_rig::sta(0x2006, 0x21);
    EXPECT_EQ(ppu.addr_latch, 1);
    uint8_t s = ppu_rig::lda(0x2002);
    EXPECT_EQ(s & 0x80, 0x80);
    EXPECT_EQ(ppu.addr_latch, 0);
    EXPECT_EQ(ppu.vblank, 0);
    EXPECT_EQ(ppu_rig::lda(0x2002) & 0x80, 0);
}

TEST_F(PpuRegs, ScrollAndAddressWritePairsReachTandV) {
    struct Case {
        uint16_t reg1;
        uint8_t b1;
        uint16_t reg2;
        uint8_t b2;
        uint16_t t;
        uint8_t fine_x;
        // Only a second write to $2006 copies t into v; a pair that ends with $2005 leaves v
        // alone, so v is not checked there.
        bool v_follows;
    };
    // In the first row $7D is coarse X 15 and fine X 5, and $5E is coarse Y 11 and fine Y 6, so t
    // = 6 << 12 | 11 << 5 | 15 = $616F. In the last row $2400 loses bit 13 with the fine Y and
    // keeps bit 10.
    const Case cases[] = {
        {0x2005, 0x7D, 0x2005, 0x5E, 0x616F, 5, false},  // coarse X 15, fine X 5; coarse Y 11, fine Y 6
        {0x2005, 0xFF, 0x2005, 0xEF, 0x73BF, 7, false},
        {0x2006, 0x3F, 0x2006, 0x10, 0x3F10, 0, true},
        {0x2006, 0xFF, 0x2006, 0xAB, 0x3FAB, 0, true},  // bits 14-15 of the first byte are lost
        {0x2006, 0x24, 0x2005, 0x00, 0x0400, 0, false},  // $2005 second half replaces fine Y and coarse Y
    };
    for (const Case& c : cases) {
        // The status read resets the toggle so that reg1 takes the first write of the pair.
        // Clearing t matters as well, because a $2005 pair leaves the nametable bits as they were.
        ppu_rig::lda(0x2002);
        ppu.t = 0;
        ppu.fine_x = 0;
        ppu_rig::sta(c.reg1, c.b1);
        ppu_rig::sta(c.reg2, c.b2);
        // The copy into v comes some time after the write, so v is compared only after these idle
        // cycles.
        ppu_rig::idle();
        ppu_rig::idle();
        ppu_rig::idle();
        EXPECT_EQ(ppu.t, c.t) << std::hex << c.reg1 << " " << int(c.b1) << " " << int(c.b2);
        EXPECT_EQ(ppu.fine_x, c.fine_x);
        EXPECT_EQ(ppu.addr_latch, 0);
        if (c.v_follows) {
            EXPECT_EQ(ppu.v, c.t);
        }
    }
    // $2000 puts the nametable select into t bits 10-11.
    ppu.t = 0;
    ppu_rig::sta(0x2000, 0x03);
    EXPECT_EQ(ppu.t, 0x0C00);
    ppu_rig::sta(0x2000, 0x00);
}

TEST_F(PpuRegs, DataReadsAreBufferedExceptPalette) {
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    ppu_rig::vram_write(0x2400, bytes, 4);
    ppu_rig::vram_write(0x3F05, bytes, 2);
    ppu_rig::lda(0x2002);
    ppu_rig::sta(0x2006, 0x24);
    ppu_rig::sta(0x2006, 0x00);
    ppu_rig::lda(0x2007);  // old buffer
    EXPECT_EQ(ppu_rig::lda(0x2007), 0x11);
    EXPECT_EQ(ppu_rig::lda(0x2007), 0x22);
    ppu_rig::idle();  // the read ran its ticks ahead: two cycles reach its fourth dot
    ppu_rig::idle();
    // Three reads from $2400 have moved v on by three and left $33, the byte at $2402, in the
    // buffer.
    EXPECT_EQ(ppu.v, 0x2403);
    // Two reads in consecutive cycles: the second gets the buffer from before
    // the first read's refill.
    uint8_t a = ppu_rig::read(0x2007);
    uint8_t b = ppu_rig::read(0x2007);
    EXPECT_EQ(a, 0x33);
    EXPECT_EQ(b, 0x33);
    // Palette reads come straight from palette RAM with I/O latch bits 6-7.
    ppu_rig::sta(0x2006, 0x3F);
    ppu_rig::sta(0x2006, 0x05);
    ppu_rig::sta(0x2000, 0xC0);  // I/O latch now $C0
    EXPECT_EQ(ppu_rig::read(0x2007), 0xC0 | 0x11);
    ppu_rig::sta(0x2000, 0x00);
    ppu_rig::sta(0x2001, 0x01);  // greyscale keeps bits 4-5 only
    ppu_rig::idle();
    ppu_rig::idle();
    ppu_rig::sta(0x2006, 0x3F);
    ppu_rig::sta(0x2006, 0x06);
    // Writing 0 here clears the I/O latch, so bits 6-7 of the next read are 0 and only the
    // greyscale mask acts: $22 becomes $20.
    ppu_rig::sta(0x2000, 0x00);
    EXPECT_EQ(ppu_rig::read(0x2007), 0x22 & 0x30);
    ppu_rig::sta(0x2001, 0x00);
}

TEST_F(PpuRegs, PaletteMirrorsAndSixBitEntries) {
    const uint8_t values[4] = {0xC1, 0x02, 0x03, 0x04};
    // The four sprite backdrop addresses share storage with $3F00, $3F04, $3F08 and $3F0C. $C1
    // loses its top two bits and is kept as $01.
    for (uint16_t a : {0x3F10, 0x3F14, 0x3F18, 0x3F1C}) ppu_rig::vram_write(a, values, 1);
    EXPECT_EQ(ppu.palette[0x00], 0x01);
    EXPECT_EQ(ppu.palette[0x04], 0x01);
    EXPECT_EQ(ppu.palette[0x08], 0x01);
    EXPECT_EQ(ppu.palette[0x0C], 0x01);
    ppu_rig::vram_write(0x3F11, values + 1, 3);
    EXPECT_EQ(ppu.palette[0x11], 0x02);
    EXPECT_EQ(ppu.palette[0x13], 0x04);
}

TEST_F(PpuRegs, OamWritesReadsAndAttributeMask) {
    ppu_rig::sta(0x2003, 0x10);
    // The third byte is a sprite's attribute byte, where bits 2-4 are missing, so $FF is kept as
    // $E3.
    const uint8_t entry[4] = {0x40, 0x05, 0xFF, 0x80};
    for (uint8_t b : entry) ppu_rig::sta(0x2004, b);
    EXPECT_EQ(ppu.oam_addr, 0x14);
    EXPECT_EQ(ppu.oam[0x12], 0xE3);  // unused attribute bits do not exist
    ppu_rig::sta(0x2003, 0x11);
    EXPECT_EQ(ppu_rig::lda(0x2004), 0x05);
    EXPECT_EQ(ppu_rig::lda(0x2004), 0x05);  // reads do not advance
    ppu_rig::sta(0x2003, 0xFF);
    ppu_rig::sta(0x2004, 0x77);
    EXPECT_EQ(ppu.oam[0xFF], 0x77);
    EXPECT_EQ(ppu.oam_addr, 0x00);
}

TEST_F(PpuRegs, OamWriteDuringRenderingOnlyBumpsTheAddress) {
    ppu_rig::run_until([] { return ppu.vblank != 0; });
    ppu_rig::sta(0x2001, 0x18);
    ppu_rig::run_until([] { return ppu.scanline == 20; });
    ppu.oam_addr = 0x21;
    uint8_t before[256];
    std::memcpy(before, ppu.oam, 256);
    ppu_write(0x2004, 0x99);  // clock running: ticks are not the point here
    EXPECT_EQ(std::memcmp(before, ppu.oam, 256), 0);
    // The address goes up by 4 and loses its low two bits: $21 becomes $25, then $24.
    EXPECT_EQ(ppu.oam_addr, 0x24);
    ppu_rig::sta(0x2001, 0x00);
}

TEST_F(PpuRegs, IoLatchDecaysPerBit) {
    ppu_rig::sta(0x2003, 0xFF);  // refreshes all eight bits
    EXPECT_EQ(ppu_rig::lda(0x2000), 0xFF);  // write-only registers read back the latch
    uint64_t first = ppu.io_decay_deadline[0];
    // Well before the bits decay, a $2002 read in vblank refreshes bits 5-7 only.
    ppu_rig::run_until([&] { return ppu.io_decay_clock >= first - 1000000 && ppu.vblank; }, 1000000);
    // Bits 5-7 come from the status, here just the vblank flag, and bits 0-4 from the latch still
    // holding ones: $80 | $1F = $9F.
    EXPECT_EQ(ppu_rig::lda(0x2002), 0x9F);
    uint64_t second = ppu.io_decay_deadline[7];
    EXPECT_GT(second, first);
    // Reading shortly before the deadline and again once it is reached shows that the low bits
    // drop there and not earlier.
    ppu_rig::run_until([&] { return ppu.io_decay_clock >= first - 8; }, 1000000);
    EXPECT_EQ(ppu_rig::read(0x2000), 0x9F);
    ppu_rig::run_until([&] { return ppu.io_decay_clock >= first; }, 10);
    EXPECT_EQ(ppu_rig::read(0x2000), 0x80);  // bits 0-4 gone, bit 7 still fresh
    ppu_rig::run_until([&] { return ppu.io_decay_clock >= second; }, 1000000);
    EXPECT_EQ(ppu_rig::lda(0x2000), 0x00);
}

TEST_F(PpuRegs, IoLatchOfAWriteDecaysWholeAtItsDeadline) {
    ppu_rig::sta(0x2003, 0xA5);  // every bit refreshed at once
    const uint64_t deadline = ppu.io_decay_deadline[0];
    for (int b = 1; b < 8; ++b) EXPECT_EQ(ppu.io_decay_deadline[b], deadline);
    ppu_rig::run_until([&] { return ppu.io_decay_clock >= deadline - 8; }, 1000000);
    EXPECT_EQ(ppu_rig::read(0x2000), 0xA5);
    ppu_rig::run_until([&] { return ppu.io_decay_clock >= deadline; }, 10);
    EXPECT_EQ(ppu_rig::read(0x2000), 0x00);
}

TEST_F(PpuRegs, IoLatchDecayClockCountsOnlyWhileNonZero) {
    ppu_rig::sta(0x2000, 0x00);
    uint64_t c0 = ppu.io_decay_clock;
    for (int i = 0; i < 100; ++i) ppu_rig::idle();
    EXPECT_EQ(ppu.io_decay_clock, c0);
    ppu_rig::sta(0x2003, 0x01);
    uint64_t c1 = ppu.io_decay_clock;
    for (int i = 0; i < 100; ++i) ppu_rig::idle();
    // The clock counts three dots per CPU cycle, so 100 idle cycles add exactly 300.
    EXPECT_EQ(ppu.io_decay_clock, c1 + 300);
}

TEST_F(PpuRegs, EmptyChrRamIsNotWritten) {
    // The pointer stays valid although the size is 0, so a store that ignored the size would show
    // up as $99 here.
    uint8_t sentinel[1] = {0x42};
    hw_cart.chr_data = sentinel;
    hw_cart.chr_size = 0;
    const uint8_t value = 0x99;
    ppu_rig::vram_write(0x0000, &value, 1);
    EXPECT_EQ(sentinel[0], 0x42);
}

namespace {
struct HookCall {
    int reg;
    uint16_t address;
    uint8_t value;
    int increment;
};
// The hook gets no context argument, so its calls are gathered in this global, which the test
// clears before use.
std::vector<HookCall> g_hook_calls;
uint64_t record_hook(int reg, uint16_t address, uint8_t value, int increment) {
    g_hook_calls.push_back({reg, address, value, increment});
    return 0;
}
}  // namespace

TEST_F(PpuRegs, ContentHookSeesAddressAndDataWrites) {
    g_hook_calls.clear();
    cyc_mod_set_ppu_write_hook(record_hook);
    ppu_rig::sta(0x2000, 0x04);  // increment 32
    ppu_rig::sta(0x2006, 0x61);  // bit 14 of t is dropped
    ppu_rig::sta(0x2006, 0x23);
    ppu_rig::sta(0x2007, 0x5A);
    hw_isolated = 1;  // isolated calls do not reach the hook
    ppu_write(0x2007, 0x11);
    hw_isolated = 0;
    cyc_mod_set_ppu_write_hook(nullptr);
    ppu_rig::sta(0x2000, 0x00);
    // Neither the $2000 write nor the first half of the $2006 pair reports a call. The address is
    // masked to $2123, and the data write reports it as it was before the increment of 32.
    ASSERT_EQ(g_hook_calls.size(), 2u);
    EXPECT_EQ(g_hook_calls[0].reg, 6);
    EXPECT_EQ(g_hook_calls[0].address, 0x2123);
    EXPECT_EQ(g_hook_calls[0].value, 0x23);
    EXPECT_EQ(g_hook_calls[0].increment, 32);
    EXPECT_EQ(g_hook_calls[1].reg, 7);
    EXPECT_EQ(g_hook_calls[1].address, 0x2123);
    EXPECT_EQ(g_hook_calls[1].value, 0x5A);
}

}  // namespace ppu_regs_test
