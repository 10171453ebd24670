/*
 * Replacements for the functions and globals the clock links against, so its scheduling can be
 * observed without real devices. Board, CPU, APU and DMA fakes append letters to one shared
 * string, which makes the order of events plain text to compare. In-step and owed PPU steps go
 * through the same helper, so both kinds of run count dots and record CPU cycles alike. A test
 * calls reset() before it drives the clock and then reads the globals.
 */
#include "tests/seam/clock/fakes.h"

#include "cart/cart.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/ppu.h"
#include "machine/trace.h"

namespace clockfake {
std::string events;
int dma_stalls_left;
int dots, half_dots;
uint32_t quiet_dots;
std::vector<uint64_t> step_cycles;
void reset() {
    events.clear();
    step_cycles.clear();
    dma_stalls_left = 0;
    dots = half_dots = 0;
    quiet_dots = 0;
}
}  // namespace clockfake

using namespace clockfake;

cart_state hw_cart;
apu_state apu;
cpu_state cpu;
void hw_cart_cpu_clock() { events += 'B'; }
void mmc5_cpu_clock() { events += 'B'; }
// The interrupt sample asks the board's line once per cycle.
bool hw_cart_irq() {
    events += 'I';
    return false;
}
uint32_t hw_cart_sound_owed;
void hw_cart_sound_settle() { hw_cart_sound_owed = 0; }
void hw_cart_cpu_clock_late() { events += 'L'; }
void apu_cycle() { events += 'A'; }
void apu_sample_irq() { events += 'I'; }
void cpu_nmi_input(uint8_t) { events += 'N'; }
bool ppu_nmi_output() { return false; }
namespace {
void step(bool dot, uint64_t cycle) {
    events += dot ? 'D' : 'H';
    ++(dot ? dots : half_dots);
    step_cycles.push_back(cycle);
}
}  // namespace
void ppu_dot() { step(true, hw.cycles); }
void ppu_half_dot() { step(false, hw.cycles); }
uint32_t ppu_quiet_dots() { return quiet_dots; }
// The record a checked pass puts back; the clock only copies it.
ppu_state ppu;
void ppu_state_reloaded() {}
// Dots and half-dots alternate from the kind given: n = 3 with dot_first set records [DHD].
void ppu_run_steps(uint32_t n, bool dot_first) {
    events += '[';
    for (uint32_t i = 0; i < n; ++i) step((i & 1) == !dot_first, hw_ppu_step_cycle(i));
    events += ']';
}
// A stall needs a reading CPU, so stalls requested during a write stay counted until a later read.
bool dma_wants_cycle() { return hw.cpu_reading && dma_stalls_left > 0; }
void dma_cycle() { events += 'S'; --dma_stalls_left; }
void dma_end_of_cycle() {}
void cyc_trace_cycle_end(uint8_t, uint8_t) {}
