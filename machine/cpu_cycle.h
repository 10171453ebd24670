// The per-cycle pieces every CPU executor is built from: one bus cycle with
// its interrupt poll (cpu_read / cpu_write), the opcode fetch, status-byte
// packing and binary add/subtract. The interpreter and the generated code use
// exactly these, so both make the same bus cycles and poll at the same points.
// Self-contained on purpose: it needs only the bus and the CPU record.
#pragma once
#include <cstdint>

#include "machine/bus.h"
#include "machine/cpu.h"

// The cycle helpers are forced inline: that is what makes the interpreter and
// the generated code fast. Modules built only to be compared with the
// interpreter (the translations of the test programs and test ROMs) define
// FERL_CYCLE_CALLS, so their megabytes of generated code call one copy of each
// helper instead and compile many times faster; the cycles are the same.
#ifdef FERL_CYCLE_CALLS
#define FERL_CYCLE_INLINE static inline
#else
#define FERL_CYCLE_INLINE static inline __attribute__((always_inline))
#endif

// The per-instruction trace sink (machine/trace.h), declared here so this
// header stays free of other dependencies.
void cyc_trace_instruction(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t p);

// Interrupt poll, made inside a bus cycle after its master ticks (and any DMA
// stall cycles) and before its data transfer. A pending NMI edge is latched;
// the IRQ condition is re-evaluated (flag bit 0), or only while no IRQ is
// already pending (flag bit 1 alone).
static inline void cpu_poll(unsigned flags) {
    if (cpu.nmi_pending) cpu.nmi_latched = 1;
    if ((flags & CYCLE_POLL) || !cpu.irq_pending)
        cpu.irq_pending = (cpu.i == 0 && hw_irq_line()) ? 1 : 0;
}

#ifdef FERL_BUS_STANDIN
static inline uint8_t cpu_read(uint16_t addr, unsigned flags) {
    hw_cycle_start(addr, CYCLE_READ);
    if (flags & (CYCLE_POLL | CYCLE_POLL_KEEP)) cpu_poll(flags);
    uint8_t value = hw_read(addr);
    hw_cycle_finish(flags >= CYCLE_LAST ? 1 : 0);
    return value;
}

static inline void cpu_write(uint16_t addr, uint8_t value, unsigned flags) {
    hw_cycle_start(addr, CYCLE_WRITE);
    if (flags & CYCLE_POLL) cpu_poll(CYCLE_POLL);
    hw_write(addr, value);
    hw_cycle_finish(flags >= CYCLE_LAST ? 1 : 0);
}
#else
// The general read and write cycles.
[[gnu::noinline]] inline uint8_t cpu_read_cycle(uint16_t addr, unsigned flags) {
    hw_cycle_start(addr, CYCLE_READ);
    if (flags & (CYCLE_POLL | CYCLE_POLL_KEEP)) cpu_poll(flags);
    uint8_t value = hw_read(addr);
    hw_cycle_finish(flags >= CYCLE_LAST ? 1 : 0);
    return value;
}

[[gnu::noinline]] inline void cpu_write_cycle(uint16_t addr, uint8_t value, unsigned flags) {
    hw_cycle_start(addr, CYCLE_WRITE);
    if (flags & CYCLE_POLL) cpu_poll(CYCLE_POLL);
    hw_write(addr, value);
    hw_cycle_finish(flags >= CYCLE_LAST ? 1 : 0);
}

// One read cycle with its flags fixed: nearly every read is of CPU RAM or
// program ROM in a cycle with nothing due (hw_quick_cycle), which takes the
// short way, the same steps in the same order without the general bracket;
// the rest go the general way. Kept out of line and free of calls on the
// short way, so it saves no registers.
template <unsigned F>
[[gnu::noinline]] uint8_t cpu_read_with(uint16_t addr) {
    if (hw_quick_cycle()) {
        if (const uint8_t* source = hw_quick_source(addr)) {
            hw_quick_start(addr, CYCLE_READ);
            if (F & (CYCLE_POLL | CYCLE_POLL_KEEP)) cpu_poll(F);
            const uint8_t value = *source;
            hw.data_driven = 1;
            hw.data_bus = hw.internal_bus = value;
            hw_quick_finish();
            return value;
        }
    }
    return cpu_read_cycle(addr, F);
}

// A write cycle likewise: a CPU RAM write in a cycle with nothing due.
template <unsigned F>
[[gnu::noinline]] void cpu_write_with(uint16_t addr, uint8_t value) {
    if (addr < 0x2000 && hw_quick_cycle()) {
        hw_quick_start(addr, CYCLE_WRITE);
        if (F & CYCLE_POLL) cpu_poll(CYCLE_POLL);
        hw_ram_write(addr, value);
        hw.data_bus = hw.internal_bus = value;
        hw_quick_finish();
        return;
    }
    cpu_write_cycle(addr, value, F);
}

FERL_CYCLE_INLINE uint8_t cpu_read(uint16_t addr, unsigned flags) {
    switch (flags) {
        case 0: return cpu_read_with<0>(addr);
        case CYCLE_POLL: return cpu_read_with<CYCLE_POLL>(addr);
        case CYCLE_LAST: return cpu_read_with<CYCLE_LAST>(addr);
        case CYCLE_POLL | CYCLE_LAST: return cpu_read_with<CYCLE_POLL | CYCLE_LAST>(addr);
        case CYCLE_POLL_KEEP | CYCLE_LAST: return cpu_read_with<CYCLE_POLL_KEEP | CYCLE_LAST>(addr);
        default: return cpu_read_cycle(addr, flags);
    }
}

FERL_CYCLE_INLINE void cpu_write(uint16_t addr, uint8_t value, unsigned flags) {
    switch (flags) {
        case 0: cpu_write_with<0>(addr, value); return;
        case CYCLE_POLL | CYCLE_LAST: cpu_write_with<CYCLE_POLL | CYCLE_LAST>(addr, value); return;
        default: cpu_write_cycle(addr, value, flags); return;
    }
}
#endif

// P as software sees it: bit 5 always set, B as given (1 for BRK/PHP pushes).
static inline uint8_t cpu_get_p(uint8_t b) {
    return uint8_t(cpu.n << 7 | cpu.v << 6 | 0x20 | (b ? 0x10 : 0) | cpu.d << 3 | cpu.i << 2 |
                   cpu.z << 1 | cpu.c);
}

// Bits 4 and 5 of a pulled P have no storage and are dropped.
static inline void cpu_set_p(uint8_t p) {
    cpu.c = p & 1;
    cpu.z = (p >> 1) & 1;
    cpu.i = (p >> 2) & 1;
    cpu.d = (p >> 3) & 1;
    cpu.v = (p >> 6) & 1;
    cpu.n = (p >> 7) & 1;
}

// The 2A03 has no decimal mode: d is kept but never consulted.
static inline void cpu_adc(uint8_t m) {
    unsigned a = cpu.a;
    unsigned sum = a + m + cpu.c;
    cpu.v = uint8_t(((~(a ^ m) & (a ^ sum)) >> 7) & 1);
    cpu.c = sum > 0xFF ? 1 : 0;
    cpu.a = uint8_t(sum);
    cpu.z = cpu.a == 0;
    cpu.n = cpu.a >> 7;
}

static inline void cpu_sbc(uint8_t m) {
    int a = cpu.a;
    int r = a - int(m) - (1 - int(cpu.c));
    cpu.v = uint8_t((((a ^ m) & (a ^ r)) >> 7) & 1);
    cpu.c = r >= 0 ? 1 : 0;
    cpu.a = uint8_t(r & 0xFF);
    cpu.z = cpu.a == 0;
    cpu.n = cpu.a >> 7;
}

// Cycle 1 of every instruction: the opcode fetch, never polled. The trace sees
// the registers at the instruction start with P's bits 4 and 5 clear.
#ifdef FERL_BUS_STANDIN
static inline uint8_t cpu_fetch_opcode(uint16_t pc) {
#else
[[gnu::noinline]] inline uint8_t cpu_fetch_cycle(uint16_t pc) {
#endif
    hw_cycle_start(pc, CYCLE_FETCH);
    if (cyc_trace_enabled == 1)
        cyc_trace_instruction(pc, cpu.a, cpu.x, cpu.y, cpu.s, uint8_t(cpu_get_p(0) & ~0x30));
    uint8_t opcode = hw_read(pc);
    hw_cycle_finish(0);
    return opcode;
}

#ifndef FERL_BUS_STANDIN
// The short way, as for a read (no poll; a traced run never takes it), else
// the general fetch.
FERL_CYCLE_INLINE uint8_t cpu_fetch_opcode(uint16_t pc) {
    if (hw_quick_cycle()) {
        if (const uint8_t* source = hw_quick_source(pc)) {
            hw_quick_start(pc, CYCLE_FETCH);
            const uint8_t opcode = *source;
            hw.data_driven = 1;
            hw.data_bus = hw.internal_bus = opcode;
            hw_quick_finish();
            return opcode;
        }
    }
    return cpu_fetch_cycle(pc);
}
#endif
