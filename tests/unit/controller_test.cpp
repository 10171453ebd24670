#include <gtest/gtest.h>

#include "tests/unit/apu_rig.h"

namespace controller_test {

using namespace rig;

namespace {

class Controller : public Machine {
protected:
    void strobe() {
        wr(0x4016, 1);
        idle(2);  // a get cycle loads the registers
        wr(0x4016, 0);
    }
    // The serial bit of a read made like LDA $4016: three cycles apart.
    uint8_t bit(int port) {
        idle(3);
        return rd(uint16_t(0x4016 + port)) & 1;
    }
};

uint8_t serial_bit(uint8_t buttons, int index) { return index < 8 ? (buttons >> (7 - index)) & 1 : 1; }

}  // namespace

TEST_F(Controller, EightReadsInButtonOrderThenOnes) {
    hw_set_controller(0, 0xB4);  // A, Select, Start, Down
    hw_set_controller(1, 0x4B);
    strobe();
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(bit(0), serial_bit(0xB4, i)) << "port 1 read " << i;
        EXPECT_EQ(bit(1), serial_bit(0x4B, i)) << "port 2 read " << i;
    }
}

TEST_F(Controller, ReadsOnConsecutiveCyclesShiftOnce) {
    hw_set_controller(0, 0x80);
    strobe();
    idle(3);
    EXPECT_EQ(rd(0x4016) & 1, 1);
    EXPECT_EQ(rd(0x4016) & 1, 1);  // the first read's shift is still pending
    EXPECT_EQ(bit(0), 0);          // B: one shift for both reads
    EXPECT_EQ(bit(0), 0);
}

TEST_F(Controller, StrobeHighLatchesAtItsFirstGetCycleAndReloadsAfterReads) {
    hw_set_controller(0, 0x80);
    wr(0x4016, 1);
    idle(4);
    hw_set_controller(0, 0x00);  // no reads: the latched A stays
    idle(4);
    wr(0x4016, 0);
    EXPECT_EQ(bit(0), 1);

    // Held high, every read clears the loaded flag and the next get cycle
    // reloads: A comes back each time.
    hw_set_controller(0, 0x80);
    wr(0x4016, 1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bit(0), 1) << i;
}

}  // namespace controller_test
