// The master clock and the CPU bus: every CPU bus cycle, whoever makes it, is
// bracketed by hw_cycle_start / hw_cycle_finish with one data transfer between.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cart/cart.h"
#include "machine/dma.h"
#include "machine/rom_read_hook.h"

struct hw_state {
    uint8_t tick;          // next master tick of the current CPU cycle
    uint8_t align;         // CPU/PPU alignment 0-3 (NTSC)
    uint8_t zero0[6];
    uint64_t cycles;       // CPU cycles completed since power-on, DMA stalls included
    uint16_t cpu_addr;     // address of the current CPU bus cycle
    uint8_t cpu_reading;   // current cycle is a read or an opcode fetch
    uint8_t data_bus;      // external data-bus latch (open-bus value)
    uint8_t internal_bus;  // CPU internal data bus
    uint8_t data_driven;   // last read was driven by a device
    uint8_t irq_line;      // IRQ line sampled at the IRQ tick
    uint8_t ram[2048];     // CPU RAM $0000-$07FF
    uint8_t zero1;
};
static_assert(sizeof(hw_state) == 2072, "hw_state is a file format");
static_assert(offsetof(hw_state, cycles) == 0x008 && offsetof(hw_state, cpu_addr) == 0x010);
static_assert(offsetof(hw_state, cpu_reading) == 0x012 && offsetof(hw_state, irq_line) == 0x016);
static_assert(offsetof(hw_state, ram) == 0x017 && offsetof(hw_state, zero1) == 0x817);

struct region_timing {
    uint8_t pal;    // 0 NTSC, 1 PAL
    uint8_t phase;  // PAL dot phase 0-4
    uint8_t zero[6];
};
static_assert(sizeof(region_timing) == 8);

struct extra_timing {
    uint16_t scanlines;  // 0-262
    uint16_t line;
    uint8_t active;      // the PPU repeats its post-render line; the APU is not clocked
    uint8_t zero[3];
};
static_assert(sizeof(extra_timing) == 8);

enum cycle_kind : uint8_t { CYCLE_IDLE = 0, CYCLE_READ = 1, CYCLE_WRITE = 2, CYCLE_FETCH = 3 };

extern hw_state hw;
extern region_timing hw_region_timing;
extern extra_timing hw_extra_timing;
extern uint8_t cpu_opcode_fetch;
extern uint32_t hw_dma_stalls;
extern uint8_t hw_isolated;
extern uint64_t hw_isolated_cycles;
extern uint64_t hw_isolated_budget;
extern uint64_t hw_isolated_io_writes;
// PRG bytes were changed through the mod API: native code no longer matches
// them. Cleared by the image loaders.
extern uint8_t hw_prg_modified;
extern uint8_t hw_frame_done;
extern uint8_t hw_frame_end_hit;
extern uint8_t hw_observe_hit;
extern int32_t hw_observe_line;
extern uint8_t cyc_trace_enabled;

// One flag per executable RAM byte: CPU RAM $0000-$07FF, then the disk
// system's RAM $6000-$DFFF.
constexpr size_t HW_CODE_WATCH_SIZE = 0x800 + 0x8000;
extern uint8_t hw_code_watch[HW_CODE_WATCH_SIZE];
void no_code_write(uint16_t offset, uint8_t value);
extern void (*hw_code_write)(uint16_t offset, uint8_t value);

// The PPU may run behind the clock (see clock.cpp): hw_ppu_lazy is set while
// it does, hw_ppu_owed counts the dots and half-dots it owes. Whatever looks at
// the PPU, or at a board whose banks it reads, first catches it up.
// HW_PPU_BEHIND_PLAIN: the run is plain, nothing but the PPU steps, the
// interrupt inputs and the APU cycle is on the ticks (see hw_cycle_start).
// HW_PPU_BEHIND_CLOCKED: the same with the board's CPU-cycle clock at tick 0
// (and its own interrupt output at the sample).
constexpr uint8_t HW_PPU_BEHIND = 1;
constexpr uint8_t HW_PPU_BEHIND_PLAIN = 2;
constexpr uint8_t HW_PPU_BEHIND_CLOCKED = 3;
// The same two on PAL, whose cycles owe six or seven steps by their dot phase.
constexpr uint8_t HW_PPU_BEHIND_PAL_PLAIN = 6;
constexpr uint8_t HW_PPU_BEHIND_PAL_CLOCKED = 7;
extern uint8_t hw_ppu_lazy;
extern uint32_t hw_ppu_owed;
extern uint32_t hw_ppu_lazy_limit;
// Lazy runs started since power-on (for tests and diagnostics).
extern uint64_t hw_ppu_runs_behind;
// PPU register accesses whose ticks ran ahead the short way.
extern uint64_t hw_access_runs_ahead;
// The CPU cycle each owed step belongs to, fixed when the run starts: the run
// started in cycle hw_ppu_run_cycle, and owed step s lies
// (s * hw_ppu_run_step_mul + hw_ppu_run_step_add) >> 34 cycles after it. An
// NTSC cycle holds six steps (tick 0 first), so the pair makes
// (s + skipped) / 6 for the steps of the first cycle the run skipped; five
// PAL cycles hold 32 steps, six or seven each by the dot phase, and the pair
// makes (5 (s + skipped) + c) / 32 with c fixed by the first cycle's phase.
extern uint64_t hw_ppu_run_cycle;
extern uint64_t hw_ppu_run_step_mul;
extern uint64_t hw_ppu_run_step_add;
inline uint64_t hw_ppu_step_cycle(uint32_t step) {
    return hw_ppu_run_cycle + ((uint64_t(step) * hw_ppu_run_step_mul + hw_ppu_run_step_add) >> 34);
}
// The PAL dot phase of the next cycle, and whether tick 0 of a cycle at dot
// phase p makes a PPU step (at phases 0 and 2: a dot, a half-dot). Ticks 1-15
// of every PAL cycle make six steps whatever the phase.
constexpr uint8_t hw_pal_next_phase(uint8_t p) { return p == 4 ? 0 : uint8_t(p + 1); }
constexpr uint32_t hw_pal_tick_0_steps(uint8_t p) { return (5u >> p) & 1u; }
// Counted from tick 0 of a cycle at phase 0, the PAL ticks before tick u make
// (2u + 4) / 5 steps (a dot where u mod 5 is 0, a half-dot where it is 2).
// So n whole cycles from tick 1 of a cycle at phase p to tick 0 of the n-th
// after it (ticks p + 1 to p + 16n) owe:
constexpr uint32_t hw_pal_steps(uint8_t p, uint32_t n) {
    const uint32_t c = 2u * p + 6u;
    return (c + 32u * n) / 5u - c / 5u;
}
// The most whole cycles from tick 1 of a cycle at phase p whose steps stay
// within `room` (the largest n with hw_pal_steps(p, n) <= room).
constexpr uint32_t hw_pal_cycles_within(uint8_t p, uint32_t room) {
    const uint32_t c = 2u * p + 6u;
    return (5u * (room + c / 5u) + 4u - c) / 32u;
}
// The reference switch: while set, every shortcut of the machine is off and
// each device takes its reference way, which the shortcuts must match
// exactly: the PPU takes its full dot path (no batched idle or steady runs),
// the clock its general tick-by-tick way around PPU register accesses, the
// APU its full steps (no quiet steps passed), the PPU never runs behind the
// clock, the interpreter passes no wait loop (count-down or polling) in
// whole rounds, and the run loop takes code in CPU RAM one instruction at a
// time through its dispatch. Set it between
// frames (or before power-on); the runtime sets it at start-up when the
// environment variable CARVALLEX_NO_SHORTCUTS is 1, and the test-ROM suite
// compares runs with it on and off.
extern uint8_t hw_shortcuts_off;
void hw_ppu_catch_up();
// Runs the first `steps` of the owed steps (an even count, so the rest starts
// on the same kind of step) and leaves the rest owed: the run behind goes on.
void hw_ppu_run_owed(uint32_t steps);
inline void hw_ppu_sync() {
    if (hw_ppu_lazy) hw_ppu_catch_up();
}
// The whole dots among the owed steps (0 while the PPU is in step).
uint32_t hw_ppu_owed_dots();

uint8_t hw_bus_read(uint16_t address);
void hw_bus_write(uint16_t address, uint8_t value);

// The out-of-line halves of the cycle bracket and the data transfers: the
// master ticks and DMA stalls of a running clock, and every access the short
// ways below do not cover.
void hw_cycle_start_clock(cycle_kind kind);
void hw_cycle_finish_clock(uint8_t last);
uint8_t hw_read_rom_full(uint16_t address, uint8_t value);
void hw_write_full(uint16_t address, uint8_t value);

// CPU RAM ($0000-$1FFF, 2 KB mirrored) drives the data bus on a read; a write
// reports a change to a watched byte before the store.
inline uint8_t hw_ram_read(uint16_t address) {
    const uint8_t byte = hw.ram[address & 0x7FF];
    hw.data_driven = 1;
    hw.data_bus = hw.internal_bus = byte;
    return byte;
}
inline void hw_ram_write(uint16_t address, uint8_t value) {
    const uint16_t i = address & 0x7FF;
    if (hw_code_watch[i] && hw.ram[i] != value) hw_code_write(i, value);
    hw.ram[i] = value;
}

#ifdef FERL_BUS_STANDIN
// A test that stands in for the bus links its own cycle bracket and transfers.
void hw_cycle_start(uint16_t address, cycle_kind kind);
void hw_cycle_finish(uint8_t last);
inline uint8_t hw_read(uint16_t address) { return hw_bus_read(address); }
uint8_t hw_read_rom(uint16_t address, uint8_t value);
void hw_write(uint16_t address, uint8_t value);
#else
void cyc_trace_cycle_end(uint8_t last, uint8_t data_bus);

// A plain run behind the PPU (NTSC, every cycle entered at tick 1, no board
// clocked by the CPU cycles, no extra lines) needs from the master
// schedule only what these two halves do, in its order. At alignment A the PPU
// steps on the ticks t with t + A even.
// Ticks 1-11: tick 4 samples the interrupt inputs (the NMI level holds still
// behind the clock, so only the IRQ input, the board's line being its
// irq_out byte); the PPU's five (A even) or six (A odd) steps are owed.
inline __attribute__((always_inline)) void hw_plain_ticks_1_to_11() {
    hw.irq_line = apu_irq_sample(hw_cart.irq_out != 0);
    hw_ppu_owed += 5u + (hw.align & 1u);
    hw.tick = 0;
}

// The end of the cycle, then tick 0 of the next one: its PPU step (A even) is
// owed, the APU cycle runs. The run ends where the next cycle could take the
// PPU to its limit.
inline __attribute__((always_inline)) void hw_plain_finish(uint8_t last) {
    if (apu.dmc_dma) dma_end_of_cycle();
    if (cyc_trace_enabled == 1) cyc_trace_cycle_end(last, hw.data_bus);
    hw.cycles++;
    hw_ppu_owed += 1u - (hw.align & 1u);
    apu_step();
    hw.tick = 1;
    if (hw_ppu_owed + 6 > hw_ppu_lazy_limit) hw_ppu_catch_up();
}

// The two halves for a run behind the PPU with a board clocked by the CPU
// cycles (NTSC, every cycle entered at tick 1, no late clock, no extra
// lines): tick 0 clocks the board before its PPU step and the APU cycle, and
// tick 4 samples the board's interrupt output with the APU's.
inline __attribute__((always_inline)) void hw_clocked_ticks_1_to_11() {
    hw.irq_line = apu_irq_sample(hw_cart_irq_now());
    hw_ppu_owed += 5u + (hw.align & 1u);
    hw.tick = 0;
}

inline __attribute__((always_inline)) void hw_clocked_finish(uint8_t last) {
    if (apu.dmc_dma) dma_end_of_cycle();
    if (cyc_trace_enabled == 1) cyc_trace_cycle_end(last, hw.data_bus);
    hw.cycles++;
    hw_cart_cpu_clock_behind();
    hw_ppu_owed += 1u - (hw.align & 1u);
    apu_step();
    hw.tick = 1;
    if (hw_ppu_owed + 6 > hw_ppu_lazy_limit) hw_ppu_catch_up();
}

// The same halves on PAL (every cycle entered at tick 1): ticks 1-15 sample
// the interrupt inputs at tick 6 and owe their six steps, and the dot phase
// moves on to the next cycle's; its tick 0 owes its step at phases 0 and 2.
// A PAL cycle owes seven steps at most, so the run ends where the next cycle
// could take seven past the limit.
// Clocked: the board is clocked by the CPU cycles (its interrupt output and
// its clock as in hw_clocked_*).
template <bool Clocked>
inline __attribute__((always_inline)) void hw_pal_ticks_1_to_15() {
    hw.irq_line = apu_irq_sample(Clocked ? hw_cart_irq_now() : hw_cart.irq_out != 0);
    hw_ppu_owed += 6;
    hw_region_timing.phase = hw_pal_next_phase(hw_region_timing.phase);
    hw.tick = 0;
}

template <bool Clocked>
inline __attribute__((always_inline)) void hw_pal_finish(uint8_t last) {
    if (apu.dmc_dma) dma_end_of_cycle();
    if (cyc_trace_enabled == 1) cyc_trace_cycle_end(last, hw.data_bus);
    hw.cycles++;
    if constexpr (Clocked) hw_cart_cpu_clock_behind();
    hw_ppu_owed += hw_pal_tick_0_steps(hw_region_timing.phase);
    apu_step();
    hw.tick = 1;
    if (hw_ppu_owed + 7 > hw_ppu_lazy_limit) hw_ppu_catch_up();
}

// Begins a CPU cycle. In isolated mode the clock stands still: the cycle is
// only counted against the budget, and no tick or DMA stall runs. Otherwise
// ticks 1-11 (1-15) run, then any DMA stall cycles before the data transfer.
inline __attribute__((always_inline)) void hw_cycle_start(uint16_t address, cycle_kind kind) {
    hw.cpu_addr = address;
    cpu_opcode_fetch = kind == CYCLE_FETCH;
    hw.cpu_reading = kind == CYCLE_READ || kind == CYCLE_FETCH;
    hw_dma_stalls = 0;
    if (hw_isolated) {
        if (++hw_isolated_cycles > hw_isolated_budget) hw_frame_done = 1;
        return;
    }
    if (hw_ppu_lazy == HW_PPU_BEHIND_PLAIN) {
        hw_plain_ticks_1_to_11();
        // A DMA takes only read cycles: the clock's own half makes its stalls.
        if ((kind == CYCLE_READ || kind == CYCLE_FETCH) && dma_requested()) hw_cycle_start_clock(kind);
        return;
    }
    if (hw_ppu_lazy == HW_PPU_BEHIND_CLOCKED) {
        hw_clocked_ticks_1_to_11();
        if ((kind == CYCLE_READ || kind == CYCLE_FETCH) && dma_requested()) hw_cycle_start_clock(kind);
        return;
    }
    if (hw_ppu_lazy >= HW_PPU_BEHIND_PAL_PLAIN) {
        if (hw_ppu_lazy == HW_PPU_BEHIND_PAL_PLAIN)
            hw_pal_ticks_1_to_15<false>();
        else
            hw_pal_ticks_1_to_15<true>();
        // A PAL DMA stalls only an opcode fetch.
        if (kind == CYCLE_FETCH && dma_requested()) hw_cycle_start_clock(kind);
        return;
    }
    hw_cycle_start_clock(kind);
}

// Ends a CPU cycle and runs tick 0 of the next: nothing in isolated mode.
inline __attribute__((always_inline)) void hw_cycle_finish(uint8_t last) {
    if (hw_isolated) return;
    if (hw_ppu_lazy == HW_PPU_BEHIND_PLAIN)
        hw_plain_finish(last);
    else if (hw_ppu_lazy == HW_PPU_BEHIND_CLOCKED)
        hw_clocked_finish(last);
    else if (hw_ppu_lazy < HW_PPU_BEHIND_PAL_PLAIN)
        hw_cycle_finish_clock(last);
    else if (hw_ppu_lazy == HW_PPU_BEHIND_PAL_PLAIN)
        hw_pal_finish<false>(last);
    else
        hw_pal_finish<true>(last);
}

// The short way of one CPU cycle in a plain run behind the PPU when nothing
// is due in it: no DMA wanted, a quiet APU step, the PPU at least two cycles
// short of its limit (two of the most steps a cycle owes: six NTSC, seven
// PAL), no trace, not isolated. Such a cycle does nothing on its ticks but
// sample the IRQ input (tick 4, PAL tick 6) and count (the PPU's owed steps,
// the cycle, the APU's quiet step, the PAL dot phase), and none of that can
// change what the gate found, so the gate taken before the cycle holds to its
// end.
inline __attribute__((always_inline)) bool hw_quick_cycle() {
    const bool room = hw_ppu_lazy == HW_PPU_BEHIND_PLAIN ? hw_ppu_owed + 12 <= hw_ppu_lazy_limit
                                                         : hw_ppu_lazy == HW_PPU_BEHIND_PAL_PLAIN &&
                                                               hw_ppu_owed + 14 <= hw_ppu_lazy_limit;
    return room && apu.quiet_steps != 0 && !dma_requested() && !hw_isolated && cyc_trace_enabled != 1;
}

// Ticks 1-11 (1-15) of such a cycle up to its data transfer (hw_cycle_start's
// work).
inline __attribute__((always_inline)) void hw_quick_start(uint16_t address, cycle_kind kind) {
    hw.cpu_addr = address;
    cpu_opcode_fetch = kind == CYCLE_FETCH;
    hw.cpu_reading = kind == CYCLE_READ || kind == CYCLE_FETCH;
    hw_dma_stalls = 0;
    hw.irq_line = apu_irq_sample(hw_cart.irq_out != 0);
}

// Its end and tick 0 of the next cycle (hw_cycle_finish's work): hw.tick is
// 1 again, as the cycle found it. A PAL cycle moves the dot phase on and owes
// the next tick 0's step too.
inline __attribute__((always_inline)) void hw_quick_finish() {
    hw.cycles++;
    hw_ppu_owed += 6;
    if (hw_ppu_lazy != HW_PPU_BEHIND_PLAIN) {
        const uint8_t p = hw_pal_next_phase(hw_region_timing.phase);
        hw_region_timing.phase = p;
        hw_ppu_owed += hw_pal_tick_0_steps(p);
    }
    apu.quiet_steps--;
    apu.owed_steps++;
}

// Whether the board watches a program ROM read: the MMC5 the NMI vector (its
// frame end) and, in PCM read mode, $8000-$BFFF; the disk system's loading
// assist every read.
inline bool hw_rom_read_watched(uint16_t address) {
    if (hw_cart.board == BOARD_MMC5)
        return (address & 0xFFFE) == 0xFFFA || ((hw_cart.mmc5.pcm_ctrl & 1) && address < 0xC000);
    return hw_cart.board == BOARD_FDS;
}

// The CPU's data read. While the CPU's own cycle is off the internal
// registers and nothing is traced, CPU RAM drives the bus with its byte, and
// so does program ROM when the board does not watch the read and no ROM read
// override is installed.
inline __attribute__((always_inline)) uint8_t hw_read(uint16_t address) {
    if ((hw.cpu_addr & 0xFFE0) != 0x4000 && cyc_trace_enabled != 1) {
        if (address < 0x2000) return hw_ram_read(address);
        if (address >= 0x8000 && !hw_rom_read_watched(address) && !cyc_mod_rom_read_overrides) {
            const uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
            if (!(w & (CART_PRG_OPEN_BUS | CART_PRG_RAM))) {
                const uint8_t byte = hw_cart.prg_data[(address & 0xFFF) | w];
                hw.data_driven = 1;
                hw.data_bus = hw.internal_bus = byte;
                return byte;
            }
        }
    }
    return hw_bus_read(address);
}

// Where a read of `address` finds its byte when it is CPU RAM or program ROM
// that hw_read takes the short way for (the CPU's own cycle on `address`,
// nothing traced), else null.
inline __attribute__((always_inline)) const uint8_t* hw_quick_source(uint16_t address) {
    if (address < 0x2000) return &hw.ram[address & 0x7FF];
    if (address >= 0x8000 && !hw_rom_read_watched(address) && !cyc_mod_rom_read_overrides) {
        const uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
        if (!(w & (CART_PRG_OPEN_BUS | CART_PRG_RAM))) return &hw_cart.prg_data[(address & 0xFFF) | w];
    }
    return nullptr;
}

// A ROM byte generated code holds itself. With no board watching the read, no
// ROM read override and no trace, the byte just drives the bus.
inline __attribute__((always_inline)) uint8_t hw_read_rom(uint16_t address, uint8_t value) {
    if (hw_rom_read_watched(address) || cyc_mod_rom_read_overrides || cyc_trace_enabled == 1)
        return hw_read_rom_full(address, value);
    hw.data_driven = 1;
    hw.data_bus = hw.internal_bus = value;
    return value;
}

// The CPU's data write. A CPU RAM write needs no isolated-mode counting (and
// no board sees it); it takes the short way unless it is traced. A watched
// byte that changes is reported before the store.
inline __attribute__((always_inline)) void hw_write(uint16_t address, uint8_t value) {
    if (address >= 0x2000 || cyc_trace_enabled == 1) {
        hw_write_full(address, value);
        return;
    }
    hw_ram_write(address, value);
    hw.data_bus = hw.internal_bus = value;
}
#endif
void hw_clock_run_ticks(int n);
// Cycles a plain run behind the PPU can pass with nothing but counting, from
// a cycle boundary (irq_masked: the CPU's I flag), and the pass itself.
uint32_t hw_plain_quiet_cycles(bool irq_masked);
void hw_plain_pass_cycles(uint32_t n);
bool hw_plain_pass_cycles_checked(uint32_t n, bool (*holds)());
inline bool hw_irq_line() { return hw.irq_line != 0; }
uint32_t hw_prg_bank4(uint16_t address);
uint32_t hw_prg_bank(uint16_t address);

// Clock start-up at power-on: clears the clock and bus records (RAM included),
// sets the alignment / PAL phase and leaves the devices' power-on to the caller.
void hw_clock_power_on(uint8_t pal, uint8_t align, uint8_t pal_phase);
// Runs tick 0 of the first cycle (after the devices were powered on).
void hw_clock_first_tick();
