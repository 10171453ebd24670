// The master clock: one CPU cycle is 12 master ticks on NTSC, 16 on PAL.
// Tick 0 of a cycle runs when the previous cycle finishes, the other ticks when
// the cycle starts; the cycle's data transfer comes after them.
#include <algorithm>
#include <cstring>
#include <utility>

#include "cart/cart.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/ppu.h"
#include "machine/trace.h"

hw_state hw;
region_timing hw_region_timing;
extra_timing hw_extra_timing;
uint8_t cpu_opcode_fetch;
uint32_t hw_dma_stalls;
uint8_t hw_isolated;
uint64_t hw_isolated_cycles;
uint64_t hw_isolated_budget;
uint64_t hw_isolated_io_writes;
uint8_t hw_prg_modified;
uint8_t hw_frame_done;
uint8_t hw_frame_end_hit;
uint8_t hw_observe_hit;
int32_t hw_observe_line = -1;
uint8_t cyc_trace_enabled;
uint8_t hw_code_watch[HW_CODE_WATCH_SIZE];
uint8_t hw_ppu_lazy;
uint32_t hw_ppu_owed;
uint32_t hw_ppu_lazy_limit;
uint64_t hw_ppu_runs_behind;
uint64_t hw_access_runs_ahead;
uint64_t hw_ppu_run_cycle;
uint64_t hw_ppu_run_step_mul;
uint64_t hw_ppu_run_step_add;
uint8_t hw_shortcuts_off;

void no_code_write(uint16_t, uint8_t) {}
void (*hw_code_write)(uint16_t, uint8_t) = no_code_write;

namespace {

// The PPU running behind. While nothing outside the PPU can see it (no trace,
// no extra scanlines, and the PPU itself reporting quiet dots ahead: nothing
// watching its bus and no vertical-blank edge or observed line near), the
// clock only counts the dots and half-dots it owes; the PPU runs them in one
// go before anything looks at it. Lazy runs start at tick 0 or 1 of a cycle,
// or after a register access's run-ahead; any catch-up ends them. With
// nothing else on the ticks (no board clocked by the CPU cycles, no extra
// lines) the run is plain, and with only the board's clock at tick 0 it is
// clocked: for both the cycle bracket in machine/bus.h runs its ticks inline,
// each region its own way, chosen when the run starts. hw_ppu_lazy_limit
// holds the owed steps the PPU may fall behind by.
uint16_t lazy_retry;  // cycles until the next try at a lazy run
uint8_t lazy_dot_first;  // the first step the current lazy run owes is a dot

// At alignment a the PPU steps on the ticks t with t + a even: a dot where
// t + a is a multiple of 4, a half-dot otherwise. Is the first step from tick
// k on a dot?
constexpr bool first_step_is_dot(int a, int k) {
    const int t = ((k + a) & 1) ? k + 1 : k;
    return ((t + a) & 3) == 0;
}
// A lazy run started at tick 1 begins with a half-dot at alignments 0 and 1,
// with a dot at 2 and 3.
static_assert(!first_step_is_dot(0, 1) && !first_step_is_dot(1, 1) && first_step_is_dot(2, 1) &&
              first_step_is_dot(3, 1));
// The steps of a cycle on its ticks 0 to k - 1 (ticks t with t + a even).
constexpr uint8_t steps_before_tick(int a, int k) { return uint8_t((k + 1 - (a & 1)) / 2); }
static_assert(steps_before_tick(0, 1) == 1 && steps_before_tick(1, 1) == 0 && steps_before_tick(0, 8) == 4 &&
              steps_before_tick(1, 8) == 4 && steps_before_tick(2, 3) == 2 && steps_before_tick(3, 3) == 1);

void try_lazy();

// One NTSC master tick t at alignment A, in the schedule's order:
// board clock (tick 0) or the interrupt inputs (tick 4), then dot or
// half-dot, then the APU cycle (tick 0), then the late board clock (tick 11).
// The CPU samples its NMI and IRQ inputs in the same phase of the cycle, so
// both are read at tick 4, before that tick's dot: a board IRQ raised by a
// dot at ticks 4-11 is seen one cycle later than one raised at ticks 0-3,
// exactly as for the NMI.
template <int A, int T, bool Lazy = false>
inline __attribute__((always_inline)) void ntsc_tick() {
    if constexpr (T == 0) {
        if (hw_cart.cpu_clocked) hw_cart_cpu_clock_now();
    } else if constexpr (T == 4) {
        // Behind the clock the PPU's NMI output holds still: it was taken
        // when the run started.
        if constexpr (!Lazy) cpu_nmi_input(ppu_nmi_output() ? 1 : 0);
        hw.irq_line = apu_irq_sample(hw_cart_irq_now());
    }
    if constexpr (((T + A) & 1) == 0) {
        if constexpr (Lazy) hw_ppu_owed++;
        else if constexpr (((T + A) & 3) == 0) ppu_dot();
        else ppu_half_dot();
    }
    if constexpr (T == 0) {
        if (!hw_extra_timing.active) apu_cycle();
    }
    if constexpr (T == 11) {
        if (hw_cart.late_clocked) hw_cart_cpu_clock_late();
    }
}

// Ticks T to End - 1 of a cycle, one after the other.
template <int A, int T, int End, bool Lazy>
inline __attribute__((always_inline)) void ntsc_ticks() {
    if constexpr (T < End) {
        ntsc_tick<A, T, Lazy>();
        ntsc_ticks<A, T + 1, End, Lazy>();
    }
}

template <int A, int... T>
inline void ntsc_tick_dispatch(int t, std::integer_sequence<int, T...>) {
    ((t == T ? (ntsc_tick<A, T>(), 0) : 0), ...);
}

template <int A>
void ntsc_one_tick(int t) {
    ntsc_tick_dispatch<A>(t, std::make_integer_sequence<int, 12>{});
}

// Whether the PAL PPU steps on tick t of a cycle at dot phase `phase`:
// (phase + t) mod 5 is 0 for a dot, 2 for a half-dot.
constexpr bool pal_step_at(int phase, int t) {
    const int p = (phase + t) % 5;
    return p == 0 || p == 2;
}
// The PPU steps of a PAL cycle at dot phase `phase` on its ticks 1-15 (a
// cycle holds 6 + its tick 0 step: 32 over the five phases).
constexpr uint8_t pal_steps_1_to_15(int phase) {
    uint8_t n = 0;
    for (int t = 1; t < 16; ++t) n = uint8_t(n + pal_step_at(phase, t));
    return n;
}
constexpr uint8_t PAL_STEPS_1_TO_15[5] = {pal_steps_1_to_15(0), pal_steps_1_to_15(1), pal_steps_1_to_15(2),
                                          pal_steps_1_to_15(3), pal_steps_1_to_15(4)};
static_assert(PAL_STEPS_1_TO_15[0] + PAL_STEPS_1_TO_15[1] + PAL_STEPS_1_TO_15[2] + PAL_STEPS_1_TO_15[3] +
                  PAL_STEPS_1_TO_15[4] + 2 == 32);

// The PAL steps of a cycle at dot phase p on its ticks 0 to k - 1, and
// whether the first step from tick k on is a dot.
constexpr uint8_t pal_steps_before_tick(int p, int k) {
    uint8_t n = 0;
    for (int t = 0; t < k; ++t) n = uint8_t(n + pal_step_at(p, t));
    return n;
}
constexpr bool pal_first_step_is_dot(int p, int k) {
    int t = k;
    while (!pal_step_at(p, t)) ++t;
    return (p + t) % 5 == 0;
}
static_assert(!pal_first_step_is_dot(0, 1) && !pal_first_step_is_dot(1, 1) && pal_first_step_is_dot(2, 1) &&
              pal_first_step_is_dot(3, 1) && pal_first_step_is_dot(4, 1));

// The counting the short ways do (machine/bus.h) against the ticks one by
// one, over every phase and up to fifty cycles.
constexpr bool pal_counts_match() {
    for (int p = 0; p < 5; ++p) {
        if (PAL_STEPS_1_TO_15[p] != 6 || hw_pal_tick_0_steps(uint8_t(p)) != uint32_t(pal_step_at(p, 0)))
            return false;
        uint32_t steps = 0;
        int q = p;
        for (uint32_t n = 0; n <= 50; ++n) {
            if (hw_pal_steps(uint8_t(p), n) != steps) return false;
            for (uint32_t room = steps; room < steps + 7; ++room) {
                const uint32_t within = hw_pal_cycles_within(uint8_t(p), room);
                if (hw_pal_steps(uint8_t(p), within) > room || hw_pal_steps(uint8_t(p), within + 1) <= room)
                    return false;
            }
            steps += PAL_STEPS_1_TO_15[q];
            q = hw_pal_next_phase(uint8_t(q));
            steps += pal_step_at(q, 0);
        }
    }
    return true;
}
static_assert(pal_counts_match());

// One PAL master tick t at dot phase `phase`, in the schedule's order: board
// clock (tick 0) or the interrupt inputs (tick 6), the dot where
// (phase + t) mod 5 is 0, the APU cycle (tick 0), the half-dot where it is 2,
// the late board clock (tick 15). Behind the PPU the steps are owed, and the
// NMI input holds still as on NTSC.
template <bool Behind>
inline __attribute__((always_inline)) void pal_tick(int phase, int t) {
    if (t == 0) {
        if (hw_cart.cpu_clocked) hw_cart_cpu_clock();
    } else if (t == 6) {
        if constexpr (!Behind) cpu_nmi_input(ppu_nmi_output() ? 1 : 0);
        apu_sample_irq();
    }
    const int p = (phase + t) % 5;
    if (p == 0) {
        if constexpr (Behind) hw_ppu_owed++;
        else ppu_dot();
    }
    if (t == 0 && !hw_extra_timing.active) apu_cycle();
    if (p == 2) {
        if constexpr (Behind) hw_ppu_owed++;
        else ppu_half_dot();
    }
    if (t == 15 && hw_cart.late_clocked) hw_cart_cpu_clock_late();
}

// Ticks T to End - 1 of a PAL cycle at phase P, one after the other.
template <int P, int T, int End, bool Behind>
inline __attribute__((always_inline)) void pal_ticks() {
    if constexpr (T < End) {
        pal_tick<Behind>(P, T);
        pal_ticks<P, T + 1, End, Behind>();
    }
}

// How a run maps its owed steps to CPU cycles (hw_ppu_step_cycle): NTSC
// (s + skipped) / 6 with the multiplier 2^34 / 6 rounded up (exact for every
// 32-bit step count), PAL (5 (s + skipped) + c) / 32 with c the offset of the
// first cycle's phase p0, 5 ((2 p0 + 4) / 5) - 2 p0.
constexpr uint64_t NTSC_STEP_MUL = 0xAAAAAAABull;
constexpr uint32_t pal_step_offset(int p0) { return uint32_t(5 * ((2 * p0 + 4) / 5) - 2 * p0); }
constexpr uint64_t pal_step_cycle(int p0, uint32_t skipped, uint32_t step) {
    return ((uint64_t(step) * (5ull << 29)) + ((5ull * skipped + pal_step_offset(p0)) << 29)) >> 34;
}
// Against the cycles counted step by step, for every phase and tick a run
// can start at.
constexpr bool pal_step_cycles_match() {
    for (int p0 = 0; p0 < 5; ++p0) {
        for (int k = 0; k < 16; ++k) {
            const uint32_t skipped = pal_steps_before_tick(p0, k);
            uint64_t cycle = 0;
            uint32_t left = 6u + pal_step_at(p0, 0) - skipped;  // steps of the first cycle from tick k
            int q = p0;
            for (uint32_t step = 0; step < 400; ++step) {
                while (left == 0) {
                    ++cycle;
                    q = hw_pal_next_phase(uint8_t(q));
                    left = 6u + pal_step_at(q, 0);
                }
                if (pal_step_cycle(p0, skipped, step) != cycle) return false;
                --left;
            }
        }
    }
    return true;
}
static_assert(pal_step_cycles_match());
static_assert(((uint64_t(100000) + 5) * NTSC_STEP_MUL >> 34) == 100005 / 6 &&
              ((uint64_t(0xFFFFFFFF)) * NTSC_STEP_MUL >> 34) == 0xFFFFFFFFull / 6);

// Runs the tick at hw.tick and advances it, wrapping to tick 0 of the next
// cycle (PAL: advancing the dot phase at the wrap).
// The PPU must be caught up (the callers see to it once per run of ticks).
inline void run_one_tick() {
    int t = hw.tick;
    if (hw_region_timing.pal) {
        if (hw_ppu_lazy)
            pal_tick<true>(hw_region_timing.phase, t);
        else
            pal_tick<false>(hw_region_timing.phase, t);
        if (++t == 16) {
            t = 0;
            hw_region_timing.phase = uint8_t((hw_region_timing.phase + 1) % 5);
        }
    } else {
        switch (hw.align & 3) {
            case 0: ntsc_one_tick<0>(t); break;
            case 1: ntsc_one_tick<1>(t); break;
            case 2: ntsc_one_tick<2>(t); break;
            default: ntsc_one_tick<3>(t); break;
        }
        if (++t == 12) t = 0;
    }
    hw.tick = uint8_t(t);
}

// A lazy run that could reach its limit within the next cycle ends here, so
// the PPU is never further behind than its quiet dots allow: Most is the
// most steps a cycle owes (six NTSC, seven PAL), as in machine/bus.h.
template <uint32_t Most>
inline void end_lazy_near_limit() {
    if (hw_ppu_owed + Most > hw_ppu_lazy_limit) hw_ppu_catch_up();
}

// The usual NTSC cases, straight-line per alignment: tick 0 of the next cycle
// (when a cycle finishes) and ticks 1-11 (when the next one starts).
template <int A, bool Lazy>
__attribute__((noinline)) void ntsc_tick_0() {
    ntsc_tick<A, 0, Lazy>();
    hw.tick = 1;
    if constexpr (Lazy) {
        end_lazy_near_limit<6>();
    } else if (--lazy_retry == 0) {
        try_lazy();
    }
}

template <int A, bool Lazy>
__attribute__((noinline)) void ntsc_cycle_ticks_1_to_11() {
    ntsc_ticks<A, 1, 12, Lazy>();
    hw.tick = 0;
}

using tick_run = void (*)();
constexpr tick_run NTSC_TICK_0[2][4] = {
    {ntsc_tick_0<0, false>, ntsc_tick_0<1, false>, ntsc_tick_0<2, false>, ntsc_tick_0<3, false>},
    {ntsc_tick_0<0, true>, ntsc_tick_0<1, true>, ntsc_tick_0<2, true>, ntsc_tick_0<3, true>}};
constexpr tick_run NTSC_TICKS_1_TO_11[2][4] = {
    {ntsc_cycle_ticks_1_to_11<0, false>, ntsc_cycle_ticks_1_to_11<1, false>,
     ntsc_cycle_ticks_1_to_11<2, false>, ntsc_cycle_ticks_1_to_11<3, false>},
    {ntsc_cycle_ticks_1_to_11<0, true>, ntsc_cycle_ticks_1_to_11<1, true>,
     ntsc_cycle_ticks_1_to_11<2, true>, ntsc_cycle_ticks_1_to_11<3, true>}};

// The same on PAL, straight-line per dot phase: tick 0 of a cycle at phase P,
// and ticks 1-15 of one, which move the phase on to the next cycle's.
template <int P, bool Lazy>
__attribute__((noinline)) void pal_tick_0() {
    pal_ticks<P, 0, 1, Lazy>();
    hw.tick = 1;
    if constexpr (Lazy) {
        end_lazy_near_limit<7>();
    } else if (--lazy_retry == 0) {
        try_lazy();
    }
}

template <int P, bool Lazy>
__attribute__((noinline)) void pal_cycle_ticks_1_to_15() {
    pal_ticks<P, 1, 16, Lazy>();
    hw_region_timing.phase = hw_pal_next_phase(P);
    hw.tick = 0;
}

constexpr tick_run PAL_TICK_0[2][5] = {
    {pal_tick_0<0, false>, pal_tick_0<1, false>, pal_tick_0<2, false>, pal_tick_0<3, false>, pal_tick_0<4, false>},
    {pal_tick_0<0, true>, pal_tick_0<1, true>, pal_tick_0<2, true>, pal_tick_0<3, true>, pal_tick_0<4, true>}};
constexpr tick_run PAL_TICKS_1_TO_15[2][5] = {
    {pal_cycle_ticks_1_to_15<0, false>, pal_cycle_ticks_1_to_15<1, false>, pal_cycle_ticks_1_to_15<2, false>,
     pal_cycle_ticks_1_to_15<3, false>, pal_cycle_ticks_1_to_15<4, false>},
    {pal_cycle_ticks_1_to_15<0, true>, pal_cycle_ticks_1_to_15<1, true>, pal_cycle_ticks_1_to_15<2, true>,
     pal_cycle_ticks_1_to_15<3, true>, pal_cycle_ticks_1_to_15<4, true>}};

// How often a lazy run is tried while the PPU runs in step.
constexpr uint16_t LAZY_RETRY_CYCLES = 32;

// The steps a lazy run starting now may owe: 0 while something outside the
// PPU watches it or its quiet dots are too few for a run to pay.
uint32_t lazy_room() {
    if (cyc_trace_enabled || hw_extra_timing.scanlines) return 0;
    uint32_t quiet = ppu_quiet_dots();
    // The limit keeps the run two dots short of the first dot that could be
    // seen from outside, and a lazy run must hold for a few cycles to pay.
    if (quiet < 64) return 0;
    return 2 * (quiet - 2);
}

// Nothing but the PPU steps, the interrupt inputs and the APU cycle on the
// ticks: no board clocked by the CPU cycles (the MMC5 is one), no extra lines.
inline bool plain_ticks() {
    return !(hw_cart.cpu_clocked | hw_cart.late_clocked | hw_extra_timing.active);
}

// Only that and the board's clock at tick 0.
inline bool clocked_ticks() { return !(hw_cart.late_clocked | hw_extra_timing.active); }

// Starts a run behind the PPU in the current cycle (its PAL dot phase is
// hw_region_timing.phase), after `skipped` of the cycle's steps: its limit,
// its step-to-cycle mapping and its mode are decided here, once.
void begin_run(uint32_t room, uint8_t mode, bool dot_first, uint8_t skipped) {
    hw_ppu_lazy_limit = room;
    hw_ppu_owed = 0;
    hw_ppu_run_cycle = hw.cycles;
    ++hw_ppu_runs_behind;
    if (hw_region_timing.pal) {
        hw_ppu_run_step_mul = 5ull << 29;
        hw_ppu_run_step_add = (5ull * skipped + pal_step_offset(hw_region_timing.phase)) << 29;
    } else {
        hw_ppu_run_step_mul = NTSC_STEP_MUL;
        hw_ppu_run_step_add = skipped * NTSC_STEP_MUL;
    }
    lazy_dot_first = dot_first;
    hw_ppu_lazy = mode;
}

// Starts a lazy run after tick 0 of a cycle when nothing outside the PPU
// watches it and its quiet dots leave room for more than a few cycles.
__attribute__((noinline)) void try_lazy() {
    lazy_retry = LAZY_RETRY_CYCLES;
    if (hw.tick != 1) return;
    const uint32_t room = lazy_room();
    if (!room) return;
    if (hw_region_timing.pal) {
        const int phase = hw_region_timing.phase;
        begin_run(room,
                  plain_ticks()     ? HW_PPU_BEHIND_PAL_PLAIN
                  : clocked_ticks() ? HW_PPU_BEHIND_PAL_CLOCKED
                                    : HW_PPU_BEHIND,
                  pal_first_step_is_dot(phase, 1), pal_steps_before_tick(phase, 1));
    } else {
        begin_run(room,
                  plain_ticks()     ? HW_PPU_BEHIND_PLAIN
                  : clocked_ticks() ? HW_PPU_BEHIND_CLOCKED
                                    : HW_PPU_BEHIND,
                  first_step_is_dot(hw.align & 3, 1), steps_before_tick(hw.align & 3, 1));
    }
    // No dot before the run's end can change the NMI output, so the level
    // every interrupt sample of the run would take is the one the PPU shows
    // now; the CPU reads its NMI input only at its poll, after the ticks.
    cpu_nmi_input(ppu_nmi_output() ? 1 : 0);
}

// A plain lazy run starting at tick k, in the cycle after a PPU register
// access (the access ran ticks 0 to k - 2 of that cycle ahead, its finish
// tick k - 1). Its ticks leave the CPU's NMI input alone, so it may start only
// where the PPU shows the level the CPU took at its last sample: quiet dots
// then keep that level to the run's end, and every sample the run skips would
// have changed nothing.
__attribute__((noinline)) bool start_plain_lazy(bool dot_first, uint8_t skipped) {
    lazy_retry = LAZY_RETRY_CYCLES;
    if (!plain_ticks() || (ppu_nmi_output() ? 1 : 0) != cpu.nmi_line) return false;
    const uint32_t room = lazy_room();
    if (!room) return false;
    begin_run(room, hw_region_timing.pal ? HW_PPU_BEHIND_PAL_PLAIN : HW_PPU_BEHIND_PLAIN, dot_first, skipped);
    return true;
}

// A plain lazy run from tick 0 of a cycle, where one would be tried after
// that tick (a catch-up just ended the last run, or the retry count runs
// out): a register write that caught the PPU up then leaves no dot in step.
// Its tick 0 samples nothing; with the level the CPU took at its last sample
// shown by the PPU, every sample the run skips would have changed nothing.
// Otherwise the try after the tick goes ahead as before.
__attribute__((noinline)) void lazy_from_tick_0() {
    const bool dot_first = hw_region_timing.pal ? pal_first_step_is_dot(hw_region_timing.phase, 0)
                                                : first_step_is_dot(hw.align & 3, 0);
    if (!start_plain_lazy(dot_first, 0)) lazy_retry = 1;
}

// The ticks around a PPU register access (NTSC, straight-line per
// alignment). Ahead of the access run ticks 0 to N - 1 of the next cycle in
// step, so the access sees the PPU at its dot; the cycle's finish runs tick
// N, and the next cycle's start the rest, where the PPU may fall behind again
// as soon as its quiet dots allow (instead of at the next tick 0).
template <int A, int N>
__attribute__((noinline)) void ntsc_run_ahead() {
    ntsc_ticks<A, 0, N, false>();
    hw.tick = uint8_t(N);
}

template <int A, int K>
__attribute__((noinline)) void ntsc_rest_after_access() {
    if (lazy_retry == 1 && start_plain_lazy(first_step_is_dot(A, K), steps_before_tick(A, K)))
        ntsc_ticks<A, K, 12, true>();
    else
        ntsc_ticks<A, K, 12, false>();
    hw.tick = 0;
}

// A read runs 7 ticks ahead, a $2000 write 2.
constexpr tick_run NTSC_RUN_AHEAD[2][4] = {
    {ntsc_run_ahead<0, 2>, ntsc_run_ahead<1, 2>, ntsc_run_ahead<2, 2>, ntsc_run_ahead<3, 2>},
    {ntsc_run_ahead<0, 7>, ntsc_run_ahead<1, 7>, ntsc_run_ahead<2, 7>, ntsc_run_ahead<3, 7>}};
constexpr tick_run NTSC_REST_AFTER_ACCESS[2][4] = {
    {ntsc_rest_after_access<0, 3>, ntsc_rest_after_access<1, 3>, ntsc_rest_after_access<2, 3>,
     ntsc_rest_after_access<3, 3>},
    {ntsc_rest_after_access<0, 8>, ntsc_rest_after_access<1, 8>, ntsc_rest_after_access<2, 8>,
     ntsc_rest_after_access<3, 8>}};

// The same on PAL, straight-line per dot phase: a read runs 9 ticks ahead, a
// $2000 write 2; the rest after the finish's tick moves the phase on.
template <int P, int N>
__attribute__((noinline)) void pal_run_ahead() {
    pal_ticks<P, 0, N, false>();
    hw.tick = uint8_t(N);
}

template <int P, int K>
__attribute__((noinline)) void pal_rest_after_access() {
    if (lazy_retry == 1 && start_plain_lazy(pal_first_step_is_dot(P, K), pal_steps_before_tick(P, K)))
        pal_ticks<P, K, 16, true>();
    else
        pal_ticks<P, K, 16, false>();
    hw_region_timing.phase = hw_pal_next_phase(P);
    hw.tick = 0;
}

constexpr tick_run PAL_RUN_AHEAD[2][5] = {
    {pal_run_ahead<0, 2>, pal_run_ahead<1, 2>, pal_run_ahead<2, 2>, pal_run_ahead<3, 2>, pal_run_ahead<4, 2>},
    {pal_run_ahead<0, 9>, pal_run_ahead<1, 9>, pal_run_ahead<2, 9>, pal_run_ahead<3, 9>, pal_run_ahead<4, 9>}};
constexpr tick_run PAL_REST_AFTER_ACCESS[2][5] = {
    {pal_rest_after_access<0, 3>, pal_rest_after_access<1, 3>, pal_rest_after_access<2, 3>,
     pal_rest_after_access<3, 3>, pal_rest_after_access<4, 3>},
    {pal_rest_after_access<0, 10>, pal_rest_after_access<1, 10>, pal_rest_after_access<2, 10>,
     pal_rest_after_access<3, 10>, pal_rest_after_access<4, 10>}};

// Runs the remaining ticks of the current cycle one by one (from hw.tick to
// the last), leaving hw.tick at 0: PAL, or a cycle entered at another tick.
// The PAL ticks owe their steps behind the PPU themselves.
__attribute__((noinline)) void run_rest_of_cycle_slow() {
    if (!hw_region_timing.pal) hw_ppu_sync();
    do {
        run_one_tick();
    } while (hw.tick != 0);
}

// Runs the remaining ticks of the current cycle, leaving hw.tick at 0.
inline void run_rest_of_cycle() {
    if (hw.tick == 1) {
        if (!hw_region_timing.pal)
            NTSC_TICKS_1_TO_11[hw_ppu_lazy != 0][hw.align & 3]();
        else
            PAL_TICKS_1_TO_15[hw_ppu_lazy != 0][hw_region_timing.phase]();
        return;
    }
    run_rest_of_cycle_slow();
}

// The DMA engines take the bus for as many whole cycles as they want before
// the CPU's read cycle goes ahead. The stolen cycles keep the clock as the
// CPU's own do: the PPU may stay behind across them, since every access the
// engines make that could see it (a PPU register, a board register that
// switches what it reads) catches it up first, as the CPU's do.
__attribute__((noinline)) void run_dma_cycles() {
    do {
        dma_cycle();
        hw_cycle_finish(0);
        hw_dma_stalls++;
        if (hw_ppu_lazy == HW_PPU_BEHIND_PLAIN)
            hw_plain_ticks_1_to_11();
        else if (hw_ppu_lazy == HW_PPU_BEHIND_CLOCKED)
            hw_clocked_ticks_1_to_11();
        else if (hw_ppu_lazy == HW_PPU_BEHIND_PAL_PLAIN)
            hw_pal_ticks_1_to_15<false>();
        else if (hw_ppu_lazy == HW_PPU_BEHIND_PAL_CLOCKED)
            hw_pal_ticks_1_to_15<true>();
        else
            run_rest_of_cycle();
    } while (dma_wants_cycle());
}

}  // namespace

// The running clock's part of a cycle start (machine/bus.h has the rest):
// ticks 1-11 (1-15), then any DMA stall cycles before the data transfer.
void hw_cycle_start_clock(cycle_kind kind) {
    if (hw.tick != 0) {
        // Only a cycle entered at tick 1 can find the PPU behind: one entered
        // later follows ticks run in step (a register access's run-ahead).
        if (hw_region_timing.pal) {
            if ((hw.tick == 10 || hw.tick == 3) && !hw_shortcuts_off)
                PAL_REST_AFTER_ACCESS[hw.tick == 10][hw_region_timing.phase]();
            else
                run_rest_of_cycle();
        } else if ((hw.tick == 8 || hw.tick == 3) && !hw_shortcuts_off) {
            NTSC_REST_AFTER_ACCESS[hw.tick == 8][hw.align & 3]();
        } else {
            run_rest_of_cycle();
        }
    }
    if (hw_region_timing.pal && kind != CYCLE_FETCH) return;
    if (dma_wants_cycle()) run_dma_cycles();
}

// The end of a cycle on a running clock: tick 0 of the next cycle.
void hw_cycle_finish_clock(uint8_t last) {
    dma_end_of_cycle();
    if (cyc_trace_enabled == 1) cyc_trace_cycle_end(last, hw.data_bus);
    hw.cycles++;
    if (hw.tick == 0) {
        if (lazy_retry == 1 && !hw_ppu_lazy) lazy_from_tick_0();
        if (hw_region_timing.pal)
            PAL_TICK_0[hw_ppu_lazy != 0][hw_region_timing.phase]();
        else
            NTSC_TICK_0[hw_ppu_lazy != 0][hw.align & 3]();
    } else {
        hw_ppu_sync();
        run_one_tick();
    }
}

uint32_t hw_ppu_owed_dots() {
    // The owed steps alternate dot and half-dot from the first.
    return hw_ppu_lazy ? (hw_ppu_owed + lazy_dot_first) / 2 : 0;
}

void hw_ppu_catch_up() {
    hw_cart_sound_sync();
    uint32_t n = hw_ppu_owed;
    hw_ppu_lazy = 0;
    hw_ppu_owed = 0;
    lazy_retry = 1;
    if (n) ppu_run_steps(n, lazy_dot_first != 0);
}

void hw_ppu_run_owed(uint32_t steps) {
    // The catch-up of the first steps alone; the run then goes on.
    const uint8_t mode = hw_ppu_lazy;
    const uint32_t rest = hw_ppu_owed - steps;
    const uint16_t retry = lazy_retry;
    hw_ppu_owed = steps;
    hw_ppu_catch_up();
    lazy_retry = retry;
    // The rest keeps its cycles and its limit: step s of it is step
    // s + steps of the run as it began.
    hw_ppu_lazy = mode;
    hw_ppu_owed = rest;
    hw_ppu_lazy_limit -= steps;
    hw_ppu_run_step_add += uint64_t(steps) * hw_ppu_run_step_mul;
}

void hw_clock_run_ticks(int n) {
    if (hw_isolated) return;
    if (hw_region_timing.pal && n == 7) n = 9;
    hw_ppu_sync();
    if (hw.tick == 0 && !hw_shortcuts_off) {
        if (hw_region_timing.pal) {
            if (n == 9 || n == 2) {
                PAL_RUN_AHEAD[n == 9][hw_region_timing.phase]();
                ++hw_access_runs_ahead;
                return;
            }
        } else if (n == 7 || n == 2) {
            NTSC_RUN_AHEAD[n == 7][hw.align & 3]();
            ++hw_access_runs_ahead;
            return;
        }
    }
    while (n-- > 0) run_one_tick();
}

void hw_clock_power_on(uint8_t pal, uint8_t align, uint8_t pal_phase) {
    std::memset(&hw, 0, sizeof hw);
    std::memset(&hw_region_timing, 0, sizeof hw_region_timing);
    std::memset(&hw_extra_timing, 0, sizeof hw_extra_timing);
    hw.align = uint8_t(align & 3);
    hw_region_timing.pal = pal ? 1 : 0;
    hw_region_timing.phase = uint8_t(pal_phase % 5);
    hw_frame_done = 0;
    hw_dma_stalls = 0;
    hw_ppu_lazy = 0;
    hw_ppu_owed = 0;
    hw_ppu_runs_behind = 0;
    hw_cart_sound_owed = 0;
    lazy_retry = 1;
}

void hw_clock_first_tick() {
    // Tick 0 of the first cycle: only its half-dot (NTSC align 2, PAL phase 2)
    // and one APU cycle; the tick stream is continuous from here on.
    bool half = hw_region_timing.pal ? hw_region_timing.phase == 2 : hw.align == 2;
    if (half) ppu_half_dot();
    apu_cycle();
    hw.tick = 1;
}

// Whole CPU cycles, from a cycle boundary of a run behind the PPU, in which
// the clock only counts: each owes its PPU steps (six NTSC; six or seven PAL
// by the dot phase) without reaching the run's limit, takes a quiet APU step, wants no DMA, and samples the same
// interrupt level at tick 4 (no frame interrupt flag still on its way to the
// output). With an unmasked IRQ at that level the CPU would take it: no
// cycles then. A plain run qualifies, and so does an MMC5 run with the board's
// timer stopped: its clock then only counts the cycles its sound owes, and its
// IRQ output changes only at the PPU's catch-up or its own registers.
uint32_t hw_plain_quiet_cycles(bool irq_masked) {
    if (hw_isolated || cyc_trace_enabled || hw.tick != 1 || dma_requested()) return 0;
    bool board_line;
    if (hw_ppu_lazy == HW_PPU_BEHIND_PLAIN || hw_ppu_lazy == HW_PPU_BEHIND_PAL_PLAIN)
        board_line = hw_cart.irq_out != 0;
    else if ((hw_ppu_lazy == HW_PPU_BEHIND_CLOCKED || hw_ppu_lazy == HW_PPU_BEHIND_PAL_CLOCKED) &&
             hw_cart_clock_only_counts())
        board_line = hw_cart_irq_now();
    else
        return 0;
    if (apu.frame_irq && !apu.irq_inhibit && !apu.frame_irq_out) return 0;
    const bool level = apu_irq_output() || board_line;
    if (level && !irq_masked) return 0;
    // After each passed cycle the run is still the most steps of a cycle
    // short of its limit (the end-of-run rule of the cycle's finish).
    const uint32_t most = hw_ppu_lazy >= HW_PPU_BEHIND_PAL_PLAIN ? 7 : 6;
    if (hw_ppu_owed + most > hw_ppu_lazy_limit) return 0;
    const uint32_t room = hw_ppu_lazy_limit - hw_ppu_owed - most;
    const uint32_t cycles = most == 7 ? hw_pal_cycles_within(hw_region_timing.phase, room) : room / 6;
    return std::min<uint32_t>(cycles, apu.quiet_steps);
}

// Passes n of those cycles and runs the PPU through them at once. When
// `holds` then finds the PPU not as the caller needs it, everything the pass
// and the run changed (the clock, the APU's count, the PPU, a passive board
// watcher's A12) is put back and false returned. Only for boards whose
// watcher is off or passive, in a plain run (a board clocked by the CPU is
// not put back: false, nothing passed).
bool hw_plain_pass_cycles_checked(uint32_t n, bool (*holds)()) {
    if (hw_ppu_lazy != HW_PPU_BEHIND_PLAIN && hw_ppu_lazy != HW_PPU_BEHIND_PAL_PLAIN) return false;
    static ppu_state saved_ppu;
    saved_ppu = ppu;
    const apu_state saved_apu = apu;
    const uint64_t saved_cycles = hw.cycles;
    const uint8_t saved_irq_line = hw.irq_line, saved_lazy = hw_ppu_lazy, saved_first = lazy_dot_first;
    const uint8_t saved_a12 = hw_cart.a12, saved_phase = hw_region_timing.phase;
    const uint32_t saved_owed = hw_ppu_owed, saved_stalls = hw_dma_stalls;
    const uint16_t saved_retry = lazy_retry;
    hw_plain_pass_cycles(n);
    hw_ppu_catch_up();
    if (holds()) return true;
    ppu = saved_ppu;
    ppu_state_reloaded();
    apu = saved_apu;
    hw.cycles = saved_cycles;
    hw.irq_line = saved_irq_line;
    hw_cart.a12 = saved_a12;
    hw_region_timing.phase = saved_phase;
    hw_ppu_lazy = saved_lazy;
    hw_ppu_owed = saved_owed;
    hw_dma_stalls = saved_stalls;
    lazy_dot_first = saved_first;
    lazy_retry = saved_retry;
    return false;
}

// Passes n of those cycles at once (the CPU side makes its own bus results).
void hw_plain_pass_cycles(uint32_t n) {
    if (hw_ppu_lazy == HW_PPU_BEHIND_CLOCKED || hw_ppu_lazy == HW_PPU_BEHIND_PAL_CLOCKED) {
        hw.irq_line = apu_irq_sample(hw_cart_irq_now());
        hw_cart_sound_owed += n;
    } else {
        hw.irq_line = apu_irq_sample(hw_cart.irq_out != 0);
    }
    if (hw_ppu_lazy >= HW_PPU_BEHIND_PAL_PLAIN) {
        const uint8_t p = hw_region_timing.phase;
        hw_ppu_owed += hw_pal_steps(p, n);
        hw_region_timing.phase = uint8_t((p + n) % 5);
    } else {
        hw_ppu_owed += 6 * n;
    }
    hw.cycles += n;
    apu.quiet_steps = uint16_t(apu.quiet_steps - n);
    apu.owed_steps = uint16_t(apu.owed_steps + n);
    hw_dma_stalls = 0;
}
