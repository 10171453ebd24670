#include <gtest/gtest.h>

#include <cstdio>

#include "machine/apu.h"
#include "machine/bus.h"
#include "tests/seam/dma/fakes.h"

namespace {

apu_state& A() { return *static_cast<apu_state*>(apu_state_ptr(nullptr)); }

void power(bool pal = false) {
    dmafake::reset();
    hw_clock_power_on(pal, 0, 0);
    apu_power_on();
    hw_clock_first_tick();
}

void write_reg(uint16_t address, uint8_t value) {
    hw_cycle_start(address, CYCLE_WRITE);
    apu_write(address, value);
    hw_cycle_finish(0);
}

void idle() {
    hw_cycle_start(0, CYCLE_IDLE);
    hw_cycle_finish(0);
}

// One CPU cycle at $0300; returns the transfers stolen before it.
std::string cpu_cycle(cycle_kind kind = CYCLE_READ) {
    dmafake::bus.clear();
    hw_cycle_start(0x0300, kind);
    std::string stolen = dmafake::bus;
    hw_cycle_finish(0);
    return stolen;
}

size_t cycles_in(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == ' ';
    return n;
}

// OAM read/write pairs for indices [from, to].
std::string pairs(int from, int to) {
    std::string s;
    char token[8];
    for (int i = from; i <= to; ++i) {
        std::snprintf(token, sizeof token, "r%02X w ", i);
        s += token;
    }
    return s;
}

// During cycle k the next APU step is a get step when k is even.
void run_to_parity(bool get) {
    while (((hw.cycles & 1) == 0) != get) idle();
}

}  // namespace

TEST(DmaSeam, OamDmaFromAGetCycleHasHaltAndAlignment) {
    power();
    run_to_parity(false);
    write_reg(0x4014, 0x02);  // the next cycle is a get cycle
    std::string s = cpu_cycle();
    EXPECT_EQ(s, "d d " + pairs(0, 255));
    EXPECT_EQ(cycles_in(s), 514u);
}

TEST(DmaSeam, OamDmaFromAPutCycleNeedsNoAlignment) {
    power();
    run_to_parity(true);
    write_reg(0x4014, 0x02);
    std::string s = cpu_cycle();
    EXPECT_EQ(s, "d " + pairs(0, 255));
    EXPECT_EQ(cycles_in(s), 513u);
}

TEST(DmaSeam, OamDmaWaitsForAReadCycle) {
    power();
    write_reg(0x4014, 0x02);
    EXPECT_EQ(cpu_cycle(CYCLE_WRITE), "");
    EXPECT_EQ(cpu_cycle(CYCLE_IDLE), "");
    EXPECT_EQ(cycles_in(cpu_cycle(CYCLE_READ)), 513u);
}

TEST(DmaSeam, OnPalOnlyAnOpcodeFetchIsStolen) {
    power(true);
    write_reg(0x4014, 0x02);
    EXPECT_EQ(cpu_cycle(CYCLE_READ), "");
    EXPECT_GE(cycles_in(cpu_cycle(CYCLE_FETCH)), 513u);
}

// A lone fetch: the halt, dummy reads until a get cycle, the fetch.
TEST(DmaSeam, LoneDmcFetchTakesThreeOrFourCycles) {
    for (bool extra_cycle : {false, true}) {
        power();
        write_reg(0x4015, 0x10);
        while (!A().dmc_dma) idle();  // the start delay's request, made on a put step
        if (extra_cycle) idle();      // let the request first meet a put cycle
        std::string s = cpu_cycle();
        EXPECT_EQ(s, extra_cycle ? "d d d f " : "d d f ") << extra_cycle;
        EXPECT_EQ(A().dmc_dma, 0);
        EXPECT_EQ(A().dmc_have_buffer, 1);
    }
}

// The DMC takes a get cycle between two OAM pairs and the put cycle after it
// becomes a dummy read: every OAM byte is read once and written on the next
// put cycle, and the DMA is two cycles longer.
TEST(DmaSeam, DmcFetchInsideOamDma) {
    power();
    run_to_parity(true);
    write_reg(0x4015, 0x10);  // the reader asks for its first byte two put steps later
    write_reg(0x4014, 0x02);
    std::string s = cpu_cycle();
    EXPECT_EQ(s, "d d r00 w f d " + pairs(1, 255));
    EXPECT_EQ(cycles_in(s), 516u);
}

TEST(DmaSeam, DmcRequestArrivingMidOamDmaOnEitherPhase) {
    for (bool on_write : {false, true}) {
        power();
        run_to_parity(true);
        write_reg(0x4014, 0x02);
        // Raise the request at the step after index $10 was read (the request
        // first meets a put cycle) or written (a get cycle), as the APU would.
        bool raise = false, armed = true;
        dmafake::on_transfer = [&](uint16_t address, bool write) {
            if (armed && write == on_write && A().oam_dma_index == 0x10 && (write || address == 0x0210))
                raise = true, armed = false;
        };
        dmafake::on_tick0 = [&] {
            if (!raise) return;
            raise = false;
            apu_state& a = A();
            a.dmc_playing = 1;
            a.dmc_bytes = 1;
            a.dmc_dma = a.dmc_dma_halt = 1;
        };
        std::string s = cpu_cycle();
        EXPECT_EQ(s, "d " + pairs(0, 0x11) + "f d " + pairs(0x12, 255)) << on_write;
        EXPECT_EQ(cycles_in(s), 515u);
    }
}
