// The cycle functions of generated code. Every unit and RAM view includes this
// header, so each carries file-scope copies of cpu_read, cpu_write, cpu_adc,
// cpu_sbc, cpu_get_p and cpu_set_p -- the very ones the interpreter uses
// (machine/cpu_cycle.h) -- plus the two generated-only functions for reading
// instruction bytes the generator already knows, and the operation helpers.
#pragma once
#include <cstdint>

#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/cpu_cycle.h"

// Opcode fetch of a known opcode: the bus still sees the cycle (and the board
// its snoop); true when an NMI, IRQ or reset request is pending, so the
// instruction must give way to the interrupt sequence.
FERL_CYCLE_INLINE bool cpu_fetch_rom(uint16_t address, uint8_t opcode) {
    hw_cycle_start(address, CYCLE_FETCH);
    if (cyc_trace_enabled == 1)
        cyc_trace_instruction(address, cpu.a, cpu.x, cpu.y, cpu.s, uint8_t(cpu_get_p(0) & ~0x30));
    hw_read_rom(address, opcode);
    hw_cycle_finish(0);
    return (cpu.nmi_latched | cpu.irq_pending | cpu.reset) != 0;
}

// Read cycle of a known instruction byte; returns what the CPU sees (the
// byte, unless a ROM read override replaces it).
FERL_CYCLE_INLINE uint8_t cpu_read_rom(uint16_t address, uint8_t byte, unsigned flags) {
    hw_cycle_start(address, CYCLE_READ);
    if (flags & (CYCLE_POLL | CYCLE_POLL_KEEP)) cpu_poll(flags);
    uint8_t seen = hw_read_rom(address, byte);
    hw_cycle_finish(flags >= CYCLE_LAST ? 1 : 0);
    return seen;
}

static inline __attribute__((always_inline)) void gen_nz(uint8_t v) {
    cpu.z = v == 0;
    cpu.n = v >> 7;
}
static inline __attribute__((always_inline)) void gen_cmp(uint8_t r, uint8_t v) {
    cpu.c = r >= v;
    gen_nz(uint8_t(r - v));
}
static inline __attribute__((always_inline)) uint8_t gen_asl(uint8_t v) {
    cpu.c = v >> 7;
    uint8_t r = uint8_t(v << 1);
    gen_nz(r);
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_lsr(uint8_t v) {
    cpu.c = v & 1;
    uint8_t r = uint8_t(v >> 1);
    gen_nz(r);
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_rol(uint8_t v) {
    uint8_t r = uint8_t(v << 1 | cpu.c);
    cpu.c = v >> 7;
    gen_nz(r);
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_ror(uint8_t v) {
    uint8_t r = uint8_t(v >> 1 | cpu.c << 7);
    cpu.c = v & 1;
    gen_nz(r);
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_inc(uint8_t v) {
    uint8_t r = uint8_t(v + 1);
    gen_nz(r);
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_dec(uint8_t v) {
    uint8_t r = uint8_t(v - 1);
    gen_nz(r);
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_slo(uint8_t v) {
    uint8_t r = gen_asl(v);
    gen_nz(cpu.a = uint8_t(cpu.a | r));
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_rla(uint8_t v) {
    uint8_t r = gen_rol(v);
    gen_nz(cpu.a = uint8_t(cpu.a & r));
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_sre(uint8_t v) {
    uint8_t r = gen_lsr(v);
    gen_nz(cpu.a = uint8_t(cpu.a ^ r));
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_rra(uint8_t v) {
    uint8_t r = gen_ror(v);
    cpu_adc(r);
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_dcp(uint8_t v) {
    uint8_t r = uint8_t(v - 1);
    gen_cmp(cpu.a, r);
    return r;
}
static inline __attribute__((always_inline)) uint8_t gen_isc(uint8_t v) {
    uint8_t r = uint8_t(v + 1);
    cpu_sbc(r);
    return r;
}
