// A small console around the PPU for tests: NROM with 8 KB CHR RAM, the real
// master clock, and CPU bus cycles made directly (no CPU needed).
#pragma once
#include <cstring>
#include <vector>

#include "cart/cart.h"
#include "tests/unit/cart_release.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/ppu.h"
#include "machine/ppu_internal.h"

namespace ppu_rig {

inline std::vector<uint8_t>& chr() {
    static std::vector<uint8_t> buffer(8192);
    return buffer;
}
inline std::vector<uint8_t>& prg() {
    static std::vector<uint8_t> buffer(32768, 0xEA);
    return buffer;
}

// Powers the machine on: clock at the given alignment (on PAL also the dot
// phase, as the console takes it), NROM board with CHR RAM and vertical
// mirroring, PPU, then tick 0 of the first cycle.
inline void power_on(uint8_t align = 0, uint8_t pal = 0) {
    hw_clock_power_on(pal, align, pal ? uint8_t(align % 5) : 0);
    std::memset(&cpu, 0, sizeof cpu);
    std::fill(chr().begin(), chr().end(), 0);
    release_loaded_cart(prg().data(), chr().data());
    std::memset(&hw_cart, 0, sizeof hw_cart);
    hw_cart.prg_data = prg().data();
    hw_cart.prg_size = 32768;
    hw_cart.prg_pages = 8;
    hw_cart.chr_data = chr().data();
    hw_cart.chr_size = 8192;
    hw_cart.chr_pages = 8;
    hw_cart.chr_is_ram = 1;
    hw_cart.ciram_pages = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        hw_cart.prg_off[i] = i * 0x1000;
        hw_cart.chr_off[i] = i * 0x400;
        hw_cart.chr_writable[i] = 1;
    }
    hw_cart.board = 0;
    hw_cart.mirroring = 1;
    hw_cart.watch_ppu_bus = 0;
    hw_cart.cpu_clocked = 0;
    hw_cart.late_clocked = 0;
    hw_isolated = 0;
    hw_frame_done = hw_frame_end_hit = hw_observe_hit = 0;
    hw_observe_line = -1;
    hw_shortcuts_off = 0;
    // A machine left running by an earlier test may hold APU interrupts and
    // DMA requests that would reach these cycles.
    apu_power_on();
    ppu_power_on();
    hw_clock_first_tick();
}

inline void release() {
    hw_cart.prg_data = nullptr;
    hw_cart.chr_data = nullptr;
    hw_isolated = 0;
    hw_shortcuts_off = 0;
}

// One CPU cycle of each kind. The PPU is caught up after each, so a test may
// look at it or change it directly.
inline void idle() {
    hw_cycle_start(hw.cpu_addr, CYCLE_IDLE);
    hw_cycle_finish(0);
    hw_ppu_sync();
}
inline uint8_t read(uint16_t a) {
    hw_cycle_start(a, CYCLE_READ);
    uint8_t v = hw_read(a);
    hw_cycle_finish(0);
    hw_ppu_sync();
    return v;
}
inline void write(uint16_t a, uint8_t v) {
    hw_cycle_start(a, CYCLE_WRITE);
    hw_write(a, v);
    hw_cycle_finish(0);
    hw_ppu_sync();
}
// n idle cycles with the PPU free to fall behind, caught up at the end.
inline void idle_cycles(int n) {
    for (int i = 0; i < n; ++i) {
        hw_cycle_start(hw.cpu_addr, CYCLE_IDLE);
        hw_cycle_finish(0);
    }
    hw_ppu_sync();
}
// Absolute-mode store and load as the CPU makes them (operand fetches first).
inline void sta(uint16_t a, uint8_t v) {
    read(0x8000);
    read(0x8001);
    read(0x8002);
    write(a, v);
}
inline uint8_t lda(uint16_t a) {
    read(0x8000);
    read(0x8001);
    read(0x8002);
    return read(a);
}

template <class Pred>
inline long run_until(Pred done, long limit = 400000) {
    long n = 0;
    while (!done() && n < limit) {
        idle();
        ++n;
    }
    return n;
}
inline void run_to_frame_end() {
    hw_frame_end_hit = 0;
    run_until([] { return hw_frame_end_hit != 0; });
}
// Lines from the current one to `line`, counted forward through the frame.
inline int lines_to(int line) {
    int lines = hw_region_timing.pal ? 312 : 262;
    return (line - ppu.scanline + lines) % lines;
}
inline bool at_or_after(int line, int dot) {
    return ppu.scanline > line || (ppu.scanline == line && ppu.dot >= dot);
}

// VRAM writes through $2006/$2007 with rendering off.
inline void vram_write(uint16_t address, const uint8_t* data, size_t n) {
    lda(0x2002);
    sta(0x2006, uint8_t(address >> 8));
    sta(0x2006, uint8_t(address));
    for (size_t i = 0; i < n; ++i) sta(0x2007, data[i]);
    idle();  // the last store lands a few dots after the write
    idle();
}
inline void vram_fill(uint16_t address, uint8_t value, size_t n) {
    std::vector<uint8_t> bytes(n, value);
    vram_write(address, bytes.data(), n);
}

// Dot stepping with the clock frozen: register accesses then run no ticks.
inline void freeze_clock() { hw_isolated = 1; }
inline void step_dot() {
    ppu_dot();
    ppu_half_dot();
}
// A register write made by the CPU in the cycle that runs the next dot as its
// last, with the clock frozen: on alignments 0 and 3 that dot's half has run
// before the write lands, on 1 and 2 it runs after it.
inline void write_in_next_dot(uint16_t address, uint8_t value) {
    bool half_first = (hw.align & 3) == 0 || (hw.align & 3) == 3;
    ppu_dot();
    if (half_first) ppu_half_dot();
    ppu_write(address, value);
    if (!half_first) ppu_half_dot();
}

// A hash of everything the PPU owns: the field table, the three memories and,
// when asked, the frame buffers.
inline uint64_t full_hash(bool frame_buffers = true) {
    uint64_t h = ppu_state_hash(0);
    auto fold = [&h](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = h * 131 + b[i];
    };
    fold(ppu.oam, sizeof ppu.oam);
    fold(ppu.palette, sizeof ppu.palette);
    fold(ppu.nametable, sizeof ppu.nametable);
    if (!frame_buffers) return h;
    fold(hw_frame_index, sizeof hw_frame_index);
    fold(hw_frame_bg, sizeof hw_frame_bg);
    fold(hw_frame_lines, sizeof hw_frame_lines);
    return h;
}

}  // namespace ppu_rig
