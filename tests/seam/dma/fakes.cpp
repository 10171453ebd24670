/*
 * Turns each bus transfer into a short text token, so that a test can compare a whole DMA sequence
 * with one string. hw_bus_read and hw_bus_write call on_transfer first and then append their token
 * to bus, while on_tick0 runs from hw_cart_cpu_clock. The remaining hardware functions do nothing
 * or give a fixed quiet answer, except that hw_cart_sound_settle zeroes the owed count. Call reset
 * before installing callbacks, because it clears both.
 */
#include "tests/seam/dma/fakes.h"

#include <cstdio>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/ppu.h"
#include "machine/trace.h"

namespace dmafake {
std::string bus;
uint8_t oam_page = 0x02;
std::function<void(uint16_t, bool)> on_transfer;
std::function<void()> on_tick0;
void reset() {
    bus.clear();
    on_transfer = nullptr;
    on_tick0 = nullptr;
    hw_cart.cpu_clocked = 1;
}
}  // namespace dmafake

using namespace dmafake;

uint8_t hw_bus_read(uint16_t address) {
    if (on_transfer) on_transfer(address, false);
    char token[8];
    // The CPU's address is tested first, so a read there is a dummy even inside oam_page. With the
    // CPU at $0300, a read of $0210 gives "r10 ".
    if (address == hw.cpu_addr)
        std::snprintf(token, sizeof token, "d ");
    else if ((address >> 8) == oam_page)
        std::snprintf(token, sizeof token, "r%02X ", address & 0xFF);
    else
        std::snprintf(token, sizeof token, "f ");
    bus += token;
    return uint8_t(address);
}

void hw_bus_write(uint16_t address, uint8_t) {
    if (on_transfer) on_transfer(address, true);
    bus += address == 0x2004 ? "w " : "? ";
}

cart_state hw_cart;
cpu_state cpu;
void hw_cart_cpu_clock() {
    if (on_tick0) on_tick0();
}
void hw_cart_cpu_clock_late() {}
// The MMC5's direct clock and its sound's owed cycles (never that board here).
void mmc5_cpu_clock() {}
uint32_t hw_cart_sound_owed;
void hw_cart_sound_settle() { hw_cart_sound_owed = 0; }
bool hw_cart_irq() { return false; }
double hw_cart_audio_level() { return 0.0; }
bool hw_cart_has_audio() { return false; }
// No expansion sound: the mixer never copies one.
bool hw_cart_sound_batched() { return false; }
void hw_cart_sound_mark() {}
double hw_cart_sound_copy_step() { return 0.0; }
uint32_t hw_cart_sound_copy_steady() { return UINT32_MAX; }
void hw_cart_sound_copy_skip(uint32_t) {}
bool hw_cart_famicom_only() { return false; }
void ppu_dot() {}
void ppu_half_dot() {}
uint32_t ppu_quiet_dots() { return 0; }
// The record a checked pass puts back; the clock only copies it.
ppu_state ppu;
void ppu_state_reloaded() {}
void ppu_run_steps(uint32_t, bool) {}
bool ppu_nmi_output() { return false; }
void cpu_nmi_input(uint8_t) {}
void cyc_trace_cycle_end(uint8_t, uint8_t) {}
void cyc_trace_dma(uint8_t) {}
