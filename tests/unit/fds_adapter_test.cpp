// The disk RAM adapter and drive: registers, the timer, the drive's timing,
// block reads with their CRC check, writes, write protection and the end of
// the side.
#include <gtest/gtest.h>

#include <vector>

#include "cart/cart.h"
#include "cart/fds_adapter.h"
#include "cart/fds_media.h"
#include "machine/loader.h"
#include "machine/ring.h"
#include "tests/unit/fds_images.h"

namespace fds_adapter_test {

namespace {

using bytes = std::vector<uint8_t>;
const fdsimg::file FILE_A{1, 0x6000, 0, bytes(40, 0xA5)};

void load(int profile = 0, int crc_mode = 0, uint8_t write_protect = 0, int write_at = 0,
          uint8_t crc_check = 0) {
    bytes img = fdsimg::image({fdsimg::side({FILE_A}, 0, fdsimg::RAW)}, fdsimg::RAW);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    o.profile = profile;
    o.crc_mode = crc_mode;
    o.write_protect = write_protect;
    o.write_at = write_at;
    o.crc_check = crc_check;
    bytes bios(8192, 0xEA);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
    fds_cpu_clock();  // a cycle with the motor off: the next motor-on rewinds
    cyc_ring_reset();
}

uint8_t rd(uint16_t a, uint8_t bus = 0) {
    uint8_t v = bus;
    EXPECT_TRUE(fds_cpu_read(a, &v)) << std::hex << a;
    return v;
}
void wr(uint16_t a, uint8_t v) { fds_cpu_write(a, v); }
void clk(unsigned n = 1) {
    for (unsigned i = 0; i < n; ++i) fds_cpu_clock();
}
bool until_transfer() {
    for (int i = 0; i < 5000; ++i) {
        fds_cpu_clock();
        if (hw_cart.fds.transfer) return true;
    }
    return false;
}
void until_position(uint32_t p) {
    for (uint64_t i = 0; i < 20000000 && hw_cart.fds.position < p; ++i) fds_cpu_clock();
}

// Reads the block whose mark lies at `mark` the way a BIOS does; returns the
// block bytes and leaves $4030 bit 4 of the check in *bad_bit.
bytes read_block(uint32_t mark, size_t length, uint8_t* bad_bit, bool* adapter_bad) {
    wr(0x4025, 0x05);
    clk();  // the rewind, when the motor was off
    until_position(mark - 4);
    rd(0x4030);        // nothing left pending
    wr(0x4025, 0xC5);  // start, with byte IRQs
    bytes out;
    EXPECT_TRUE(until_transfer());
    EXPECT_EQ(hw_cart.fds.disk_irq, 0);  // the mark raises no IRQ
    EXPECT_EQ(rd(0x4031), 0x80);
    for (size_t i = 0; i < length; ++i) {
        EXPECT_TRUE(until_transfer());
        out.push_back(rd(0x4031));
    }
    EXPECT_TRUE(until_transfer());  // first CRC byte
    rd(0x4031);
    wr(0x4025, 0xD5);
    EXPECT_TRUE(until_transfer());  // second CRC byte: the check
    *adapter_bad = hw_cart.fds.bad_crc != 0;
    *bad_bit = rd(0x4030) & 0x10;
    wr(0x4025, 0x05);
    return out;
}

}  // namespace

TEST(FdsAdapter, RegistersTimerAndAcknowledge) {
    load();
    wr(0x4023, 0);
    wr(0x4020, 5);
    wr(0x4022, 3);
    EXPECT_EQ(hw_cart.fds.irq_enabled, 0);  // disk registers off: never enabled
    wr(0x4023, 1);
    wr(0x4022, 3);  // repeat, enabled
    std::vector<int> raised;
    for (int c = 1; c <= 18; ++c) {
        clk();
        if (hw_cart.fds.timer_irq) {
            raised.push_back(c);
            hw_cart.fds.timer_irq = 0;
        }
    }
    EXPECT_EQ(raised, (std::vector<int>{6, 12, 18}));  // every N + 1 cycles
    clk(5);
    hw_cart.fds.disk_irq = 1;
    EXPECT_TRUE(fds_irq());
    // $4031 clears only the disk IRQ and the transfer flag.
    hw_cart.fds.timer_irq = 1;
    hw_cart.fds.transfer = 1;
    rd(0x4031);
    EXPECT_EQ(hw_cart.fds.disk_irq, 0);
    EXPECT_EQ(hw_cart.fds.timer_irq, 1);
    EXPECT_EQ(hw_cart.fds.transfer, 0);
    // $4030 clears both and shows them first.
    hw_cart.fds.disk_irq = 1;
    hw_cart.fds.transfer = 1;
    EXPECT_EQ(rd(0x4030) & 3, 3);
    EXPECT_FALSE(fds_irq());
    EXPECT_EQ(hw_cart.fds.transfer, 0);
    // $4023 with bit 0 clear stops the timer and clears both IRQs; the disk
    // registers then stop answering.
    hw_cart.fds.timer_irq = hw_cart.fds.disk_irq = 1;
    wr(0x4023, 0);
    EXPECT_EQ(hw_cart.fds.irq_enabled, 0);
    EXPECT_FALSE(fds_irq());
    uint8_t v = 0x5A;
    EXPECT_FALSE(fds_cpu_read(0x4030, &v));
    EXPECT_FALSE(fds_cpu_read(0x4000, &v));
    wr(0x4023, 3);
    // $4025 bit 3 picks the mirroring; $4033 shows the expansion port.
    wr(0x4025, 0x08);
    EXPECT_EQ(hw_cart.mirroring, 0);
    wr(0x4025, 0x00);
    EXPECT_EQ(hw_cart.mirroring, 1);
    wr(0x4026, 0x3C);
    EXPECT_EQ(rd(0x4033), 0x3C);
    // RAM at $6000-$DFFF.
    wr(0x6000, 0x11);
    wr(0xDFFF, 0x22);
    EXPECT_EQ(rd(0x6000), 0x11);
    EXPECT_EQ(hw_cart.wram[0x7FFF], 0x22);
}

TEST(FdsAdapter, StatusRegisterAndHardwareBits) {
    load(2);
    EXPECT_EQ(rd(0x4032, 0xF8) & 7, 2);  // disk in, not ready, writable
    wr(0x4025, 0x01);                    // motor on, transfer reset clear
    clk(10);
    EXPECT_EQ(rd(0x4032) & 2, 2);  // rewinding
    EXPECT_EQ(rd(0x4033, 0) & 0x80, 0x80);
    wr(0x4025, 0x03);
    EXPECT_EQ(rd(0x4033, 0) & 0x80, 0);
    ASSERT_TRUE(cyc_fds_eject());
    EXPECT_EQ(rd(0x4032, 0xF8), 0xFF);
    EXPECT_EQ(rd(0x4030, 0xFF) & 0xE4, 0x24);  // open-bus mask of the profile
    load(0);
    EXPECT_EQ(rd(0x4030, 0xFF) & 0xEC, 0x2C);
}

TEST(FdsAdapter, FirstByteAfterRewindThenEvery150Cycles) {
    load();
    wr(0x4025, 0x05);  // motor, read mode, transfer reset clear
    uint64_t cycles = 0;
    while (!hw_cart.fds.scanning && cycles < 100000) {
        clk();
        ++cycles;
    }
    // The first cycle rewinds; position 0 is handled 50001 cycles later.
    EXPECT_EQ(cycles, 1u + 50001u);
    EXPECT_EQ(hw_cart.fds.position, 1u);
    EXPECT_EQ(cyc_ring_kind_total(RING_FDS_READY), 1u);
    ring_event e{};
    for (uint64_t i = cyc_ring_oldest(); i < cyc_ring_total(); ++i) {
        ring_event x;
        if (cyc_ring_get(i, &x) && x.kind == RING_FDS_READY) e = x;
    }
    EXPECT_EQ(e.b, 0u);
    uint64_t more = 0;
    while (hw_cart.fds.position == 1) {
        clk();
        ++more;
    }
    EXPECT_EQ(more, 150u);
}

TEST(FdsAdapter, BlockCrcByProfileAndCrcMode) {
    struct row {
        int profile, crc_mode;
        uint8_t crc_check;
        bool bad, shown;
    };
    const row rows[] = {
        {0, 0, 0, false, false}, {1, 0, 0, false, false}, {2, 0, 0, false, false},
        {0, 1, 0, true, false},  {0, 1, 1, true, true},   {1, 1, 0, true, false},
        {1, 1, 1, true, true},   {2, 1, 0, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "profile " << r.profile << " crc " << r.crc_mode);
        load(r.profile, r.crc_mode, 0, 0, r.crc_check);
        uint8_t bit = 0;
        bool bad = false;
        bytes info = read_block(3537, 56, &bit, &bad);
        EXPECT_EQ(info, fdsimg::disk_info(0));
        EXPECT_EQ(bad, r.bad);
        EXPECT_EQ(bit != 0, r.shown);
    }
}

TEST(FdsAdapter, WrittenBlockReadsBackGoodInEveryProfile) {
    const bytes payload = {3, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0x60, 0, 0, 0, 0};
    for (int profile = 0; profile < 3; ++profile) {
        for (int write_at = 0; write_at < 2; ++write_at) {
            SCOPED_TRACE(testing::Message() << "profile " << profile << " write_at " << write_at);
            load(profile, 0, 0, write_at);
            wr(0x4025, 0x05);  // read mode first: the CRC register starts clear
            until_position(5000);
            wr(0x4025, 0x01);  // write mode, start clear: gap
            until_position(5100);
            wr(0x4024, 0x80);
            wr(0x4025, 0x41);
            ASSERT_TRUE(until_transfer());
            const uint32_t mark = hw_cart.fds.position - 1 - (write_at ? 2 : 0);
            for (uint8_t b : payload) {
                wr(0x4024, b);
                ASSERT_TRUE(until_transfer());
            }
            wr(0x4025, 0x51);
            clk(300);          // both CRC bytes
            wr(0x4025, 0x01);  // start clear: gap again
            clk(600);
            uint32_t n = 0;
            const uint8_t* s = cyc_fds_side_stream(0, &n);
            ASSERT_EQ(s[mark], 0x80);
            EXPECT_EQ(s[mark + 1], 3);
            EXPECT_GT(cyc_fds_disk_writes(), 0u);
            // Turn the motor off and read it back from the start.
            wr(0x4025, 0x00);
            clk();
            uint8_t bit = 0;
            bool bad = true;
            bytes back = read_block(mark, payload.size(), &bit, &bad);
            EXPECT_EQ(back, payload);
            EXPECT_FALSE(bad);
        }
    }
}

TEST(FdsAdapter, WriteAtMesenSkipsTheFirstTwoBytes) {
    load(0, 0, 0, 1);
    wr(0x4024, 0x77);
    wr(0x4025, 0x41);  // write mode, start set, from the rewind
    until_position(3);
    uint32_t n = 0;
    const uint8_t* s = cyc_fds_side_stream(0, &n);
    EXPECT_EQ(s[0], 0x77);  // written when the head was at 2
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(cyc_fds_disk_writes(), 1u);
}

TEST(FdsAdapter, WriteProtectedDiskStillTransfers) {
    load(0, 0, 1);
    EXPECT_EQ(rd(0x4032) & 4, 4);
    wr(0x4024, 0x77);
    wr(0x4025, 0xC1);  // byte IRQ, start, write mode, motor
    until_position(100);
    EXPECT_TRUE(hw_cart.fds.disk_irq);
    uint32_t n = 0;
    const uint8_t* s = cyc_fds_side_stream(0, &n);
    EXPECT_EQ(s[50], 0);
    EXPECT_EQ(cyc_fds_disk_writes(), 0u);
    EXPECT_EQ(cyc_fds_disk_generation(), 0u);
}

TEST(FdsAdapter, EndOfSideStopsTheMotor) {
    for (int profile = 0; profile < 3; ++profile) {
        load(profile);
        wr(0x4025, 0x85);  // byte IRQ, read mode, motor, start clear
        // The bounded profiles build a longer stream: the end of the files
        // reads as a mark followed by the rest of the side.
        uint32_t size = 0;
        cyc_fds_side_stream(0, &size);
        EXPECT_EQ(size, profile ? 4152u + 1 + 65500 - 115 : 65500u);
        until_position(size);
        EXPECT_EQ(hw_cart.fds.motor, 0);
        EXPECT_EQ(hw_cart.fds.at_end, 1);
        EXPECT_FALSE(cyc_fds_motor_on());
        EXPECT_EQ(hw_cart.fds.disk_irq != 0, profile != 0);
        EXPECT_EQ(cyc_ring_kind_total(RING_FDS_END), 1u);
    }
}

TEST(FdsAdapter, HashAndDumpFollowTheAdapter) {
    load();
    const uint64_t h0 = fds_state_hash(1);
    wr(0x4026, 0x10);
    EXPECT_NE(fds_state_hash(1), h0);
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    fds_state_dump(f);
    fds_audio_state_dump(f);
    std::fclose(f);
    std::string dump(text, size);
    std::free(text);
    EXPECT_EQ(dump.rfind("fds.side 0\nfds.profile 0\nfds.irq_reload 0000\n", 0), 0u);
    EXPECT_NE(dump.find("fds.ext_out 10\n"), std::string::npos);
    EXPECT_NE(dump.find("fds.disk_writes 0\nfds.vol speed=0"), std::string::npos);
    EXPECT_NE(dump.find("master_speed=E8"), std::string::npos);
}

}  // namespace fds_adapter_test
