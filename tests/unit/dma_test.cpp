#include <gtest/gtest.h>

#include "machine/dma.h"
#include "tests/unit/apu_rig.h"

namespace dma_test {

using namespace rig;

namespace {
class Dma : public Machine {};
}  // namespace

// The first stolen cycle is the read after the $4014 write; during cycle k the
// next APU step is a get step when k is even.
TEST_F(Dma, OamDmaStealsBy513Or514ByParity) {
    for (uint64_t write_cycle : {10u, 11u}) {
        power(false);
        run_to(write_cycle);
        wr(0x4014, 0x02);
        bool get_first = (hw.cycles & 1) == 0;
        EXPECT_EQ(rd_stalls(0x0000), get_first ? 514u : 513u) << write_cycle;
        EXPECT_FALSE(hw_oam_dma_active());
        EXPECT_EQ(rd_stalls(0x0000), 0u);
    }
}

TEST_F(Dma, WriteCyclesAreNeverStolen) {
    wr(0x4014, 0x02);
    for (int i = 0; i < 5; ++i) wr(0x0000, 0);
    EXPECT_TRUE(hw_oam_dma_active());
    EXPECT_GE(rd_stalls(0x0000), 513u);
}

// A DMC fetch's dummy reads repeat the halted CPU's $4016 read: the port is
// clocked once more and the CPU's read returns the next button.
TEST_F(Dma, DmcDummyReadClocksTheControllerAgain) {
    hw_set_controller(0, 0xB4);
    wr(0x4016, 1);
    idle(2);
    wr(0x4016, 0);
    wr(0x4015, 0x10);  // one-byte sample: a single fetch a few cycles from now
    int index = 0, stalled = 0;
    for (int i = 0; i < 8; ++i) {
        idle(3);
        uint8_t v;
        if (rd_stalls(0x4016, &v)) {
            ++stalled;
            ++index;  // the extra clock lands before the CPU's read
        }
        uint8_t want = index < 8 ? (0xB4 >> (7 - index)) & 1 : 1;
        EXPECT_EQ(v & 1, want) << "read " << i;
        ++index;
    }
    EXPECT_EQ(stalled, 1);
}

// Enabled and disabled again before the reader starts: the fetch request made
// by the start delay stays pending but takes no cycles.
TEST_F(Dma, PendingDmcRequestStealsNothingWhileNotPlaying) {
    wr(0x4015, 0x10);
    wr(0x4015, 0x00);
    uint32_t stolen = 0;
    for (int i = 0; i < 2000; ++i) stolen += rd_stalls(0x0000);
    apu_dmc_debug d;
    apu_debug_dmc(&d);
    EXPECT_EQ(d.dmc_dma, 1);
    EXPECT_EQ(d.dmc_playing, 0);
    EXPECT_EQ(stolen, 0u);
}

}  // namespace dma_test
