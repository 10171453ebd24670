// A powered-on machine driven cycle by cycle through the real clock and bus,
// with a 32 KB PRG ROM whose byte at $8000 + i is i & $FF.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "cart/cart.h"
#include "tests/unit/cart_release.h"
#include "machine/apu.h"
#include "machine/audio_out.h"
#include "machine/bus.h"
#include "machine/ppu.h"

namespace rig {

inline apu_state& apu_rec() { return *static_cast<apu_state*>(apu_state_ptr(nullptr)); }

inline uint8_t rd(uint16_t address) {
    hw_cycle_start(address, CYCLE_READ);
    uint8_t v = hw_read(address);
    hw_cycle_finish(0);
    return v;
}

// A read cycle; returns the DMA cycles stolen before it.
inline uint32_t rd_stalls(uint16_t address, uint8_t* value = nullptr) {
    hw_cycle_start(address, CYCLE_READ);
    uint32_t stalls = hw_dma_stalls;
    uint8_t v = hw_read(address);
    if (value) *value = v;
    hw_cycle_finish(0);
    return stalls;
}

inline void wr(uint16_t address, uint8_t value) {
    hw_cycle_start(address, CYCLE_WRITE);
    hw_write(address, value);
    hw_cycle_finish(0);
}

inline void idle(int n = 1) {
    while (n-- > 0) {
        hw_cycle_start(0, CYCLE_IDLE);
        hw_cycle_finish(0);
    }
}

// Idles until the next cycle to start is `cycle` (cycles count from power-on).
inline void run_to(uint64_t cycle) {
    while (hw.cycles < cycle) idle();
}

class Machine : public ::testing::Test {
protected:
    std::vector<uint8_t> prg = std::vector<uint8_t>(0x8000);
    void SetUp() override {
        for (size_t i = 0; i < prg.size(); ++i) prg[i] = uint8_t(i);
        power(false);
    }
    void power(bool pal) {
        hw_clock_power_on(pal, 0, 0);
        release_loaded_cart(prg.data());
        hw_cart.prg_data = prg.data();
        for (uint32_t i = 0; i < 8; ++i) hw_cart.prg_off[i] = i * 0x1000;
        // The PPU powers on too, as in the console's power-on: no path it
        // cached in an earlier run (under another shortcut switch or region)
        // carries over.
        ppu_power_on();
        apu_power_on();
        hw_clock_first_tick();
    }
    void TearDown() override {
        apu_audio_enable(false, 0);
        apu_set_console(0);
        hw_cart.prg_data = nullptr;
        for (uint32_t& w : hw_cart.prg_off) w = 0;
    }
};

}  // namespace rig
