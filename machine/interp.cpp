// The 6502 instruction interpreter: one instruction (or the start of one
// interrupt sequence) per call, cycle by cycle (see "the bus cycles of one
// instruction" below),
// with the dummy reads and writes the NMOS core makes, the 2A03's lack of
// decimal mode, and every unofficial opcode.
#include <algorithm>
#include <cstring>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/cpu_cycle.h"
#include "machine/loop_pass.h"

// Every cycle is forced into every opcode's code, except under the address
// sanitizer, where that makes this file take minutes to build (the
// sanitizers' checks multiply the one huge function the forcing makes): there
// the compiler chooses. GCC says so with __SANITIZE_ADDRESS__, clang through
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define FERL_INLINE inline
#elif defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FERL_INLINE inline
#endif
#endif
#ifndef FERL_INLINE
#define FERL_INLINE inline __attribute__((always_inline))
#endif

// Instruction lengths: 3 for the absolute forms (columns $C-$F, the
// absolute,Y forms of columns $9/$B in odd rows, JSR); 1 for the implied and
// accumulator columns, the JAMs, RTI and RTS; 2 for everything else (BRK
// counts its padding byte, the immediate NOPs their operand).
const uint8_t cpu6502_op_length[256] = {
    /* 0x */ 2, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,
    /* 1x */ 2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
    /* 2x */ 3, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,
    /* 3x */ 2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
    /* 4x */ 1, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,
    /* 5x */ 2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
    /* 6x */ 1, 2, 1, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,
    /* 7x */ 2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
    /* 8x */ 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,
    /* 9x */ 2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
    /* Ax */ 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,
    /* Bx */ 2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
    /* Cx */ 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,
    /* Dx */ 2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
    /* Ex */ 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 2, 3, 3, 3, 3,
    /* Fx */ 2, 2, 1, 2, 2, 2, 2, 2, 1, 3, 1, 3, 3, 3, 3, 3,
};

namespace {

// Last cycle of an instruction: polls interrupts.
constexpr unsigned LAST = CYCLE_POLL | CYCLE_LAST;

enum Mode { IMM, ZP, ZPX, ZPY, ABS, ABSX, ABSY, IZX, IZY };

template <Mode M>
constexpr uint16_t LEN = (M == ABS || M == ABSX || M == ABSY) ? 3 : 2;

// ---- the bus cycles of one instruction ----
//
// Nearly every cycle is a read of CPU RAM or program ROM, or a CPU RAM write,
// in a plain run behind the PPU with nothing due (hw_quick_cycle): such a
// cycle only samples the interrupt inputs, polls, moves its byte and counts.
// Whether the clock lets a cycle go so is decided once for a run of
// instructions: the gate holds for `budget` cycles from its start (none of
// them changes what it looked at), so each of those cycles only asks whether
// its address is RAM or program ROM. The counting is owed until the run ends,
// or until anything else looks at the clock or the bus (a general cycle, a
// callback, a loop pass): settle() then makes it as the cycles one by one
// would have. From a general cycle on, the rest of the instruction takes
// cpu_read / cpu_write, which ask the gate every cycle.
#ifndef FERL_BUS_STANDIN
struct cycles {
    uint32_t budget;      // cycles the gate holds for from the start (0 once left)
    uint32_t made;        // cycles made and not yet settled
    const uint8_t* code;  // the opcode's byte when its operands follow it there
    uint16_t addr;        // the last cycle made: its address, kind and byte
    uint8_t kind;
    uint8_t bus;
    uint8_t irq_later;    // the IRQ input every sample after the first finds
};

// The quick cycles the clock allows from an instruction boundary: plain run,
// no DMA, not isolated, not traced, no board watching program ROM reads and
// no ROM read override, each cycle owing a quiet APU step and leaving the run
// short of its limit by the most steps of a cycle (the end-of-run rule of
// the cycle's finish: six NTSC, seven PAL).
[[gnu::noinline]] uint32_t quick_budget_pal();

FERL_INLINE uint32_t quick_budget() {
    if (hw_ppu_lazy != HW_PPU_BEHIND_PLAIN)
        return hw_ppu_lazy == HW_PPU_BEHIND_PAL_PLAIN ? quick_budget_pal() : 0;
    if (dma_requested() || hw_isolated || cyc_trace_enabled == 1) return 0;
    if (hw_cart.board == BOARD_MMC5 || hw_cart.board == BOARD_FDS || cyc_mod_rom_read_overrides) return 0;
    const uint32_t owed = hw_ppu_owed, limit = hw_ppu_lazy_limit;
    if (owed + 12 > limit) return 0;
    return std::min<uint32_t>(apu.quiet_steps, (limit - owed - 12) / 6 + 1);
}

// The same on PAL, whose cycles owe six or seven steps by the dot phase.
uint32_t quick_budget_pal() {
    if (dma_requested() || hw_isolated || cyc_trace_enabled == 1) return 0;
    if (hw_cart.board == BOARD_MMC5 || hw_cart.board == BOARD_FDS || cyc_mod_rom_read_overrides) return 0;
    const uint32_t owed = hw_ppu_owed, limit = hw_ppu_lazy_limit;
    if (owed + 14 > limit) return 0;
    return std::min<uint32_t>(apu.quiet_steps, hw_pal_cycles_within(hw_region_timing.phase, limit - owed - 7));
}

// Every cycle made samples the interrupt inputs at its tick 4 (the APU's
// output and the board's line). Nothing those cycles do changes them, but
// the first sample may pass the frame interrupt flag to the APU's output: the
// second and every later one find this level.
FERL_INLINE uint8_t irq_after_first_sample() {
    return (apu_irq_output() || (apu.frame_irq && !apu.irq_inhibit) || hw_cart.irq_out != 0) ? 1 : 0;
}

FERL_INLINE cycles start_cycles() {
    const uint32_t budget = quick_budget();
    return cycles{budget, 0, nullptr, 0, 0, 0, budget ? irq_after_first_sample() : uint8_t(0)};
}

FERL_INLINE bool quick(const cycles& q) { return q.made < q.budget; }

// CPU RAM or plain program ROM at `address` (the board and overrides were
// checked by the budget), else null.
FERL_INLINE const uint8_t* quick_source(uint16_t address) {
    if (address < 0x2000) return &hw.ram[address & 0x7FF];
    if (address >= 0x8000) {
        const uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
        if (!(w & (CART_PRG_OPEN_BUS | CART_PRG_RAM))) return &hw_cart.prg_data[(address & 0xFFF) | w];
    }
    return nullptr;
}

// The clock and bus as the cycles made leave them (the first of them was an
// opcode fetch, a read).
FERL_INLINE void settle(cycles& q) {
    const uint32_t n = q.made;
    if (!n) return;
    hw.irq_line = apu_irq_sample(hw_cart.irq_out != 0);
    if (n > 1) hw.irq_line = apu_irq_sample(hw_cart.irq_out != 0);
    hw.cpu_addr = q.addr;
    cpu_opcode_fetch = q.kind == CYCLE_FETCH;
    hw.cpu_reading = q.kind != CYCLE_WRITE;
    hw_dma_stalls = 0;
    hw.data_driven = 1;
    hw.data_bus = hw.internal_bus = q.bus;
    hw.cycles += n;
    if (hw_ppu_lazy == HW_PPU_BEHIND_PLAIN) {
        hw_ppu_owed += 6 * n;
    } else {
        const uint8_t p = hw_region_timing.phase;
        hw_ppu_owed += hw_pal_steps(p, n);
        hw_region_timing.phase = uint8_t((p + n) % 5);
    }
    apu.quiet_steps = uint16_t(apu.quiet_steps - n);
    apu.owed_steps = uint16_t(apu.owed_steps + n);
    cpu_quick_cycles += n;
    q.budget -= n;
    q.made = 0;
}

// Before anything outside the interpreter runs (a callback, a loop pass, an
// interrupt sequence): the cycles made are settled and the gate is asked
// again from here on.
FERL_INLINE void leave(cycles& q) {
    settle(q);
    q.budget = 0;
}

// cpu_poll in a quick cycle. A poll is never a run's first cycle (an opcode
// fetch), so it finds the IRQ input of a later sample.
FERL_INLINE void quick_poll(const cycles& q, unsigned flags) {
    if (cpu.nmi_pending) cpu.nmi_latched = 1;
    if ((flags & CYCLE_POLL) || !cpu.irq_pending) cpu.irq_pending = (cpu.i == 0 && q.irq_later) ? 1 : 0;
}

FERL_INLINE uint8_t quick_read(cycles& q, uint16_t addr, uint8_t value, unsigned flags) {
    q.made++;
    q.addr = addr;
    q.kind = CYCLE_READ;
    q.bus = value;
    if (flags & (CYCLE_POLL | CYCLE_POLL_KEEP)) quick_poll(q, flags);
    return value;
}

// A read cycle.
FERL_INLINE uint8_t rd(cycles& q, uint16_t addr, unsigned flags) {
    if (quick(q)) {
        if (const uint8_t* source = quick_source(addr)) return quick_read(q, addr, *source, flags);
    }
    leave(q);
    return cpu_read(addr, flags);
}

// A read of byte k (1 or 2) after the opcode.
FERL_INLINE uint8_t opnd(cycles& q, uint16_t pc, unsigned k, unsigned flags) {
    if (quick(q) && q.code) return quick_read(q, uint16_t(pc + k), q.code[k], flags);
    return rd(q, uint16_t(pc + k), flags);
}

// A write cycle: a CPU RAM byte whose change nobody watches goes the quick way.
FERL_INLINE void wr(cycles& q, uint16_t addr, uint8_t value, unsigned flags) {
    if (quick(q) && addr < 0x2000 && !hw_code_watch[addr & 0x7FF]) {
        q.made++;
        q.addr = addr;
        q.kind = CYCLE_WRITE;
        q.bus = value;
        if (flags & CYCLE_POLL) quick_poll(q, CYCLE_POLL);
        hw.ram[addr & 0x7FF] = value;
        return;
    }
    leave(q);
    cpu_write(addr, value, flags);
}

// The opcode fetch, never polled. The operands of an opcode in RAM or ROM
// follow it in the same 2 KiB there.
FERL_INLINE uint8_t fetch(cycles& q, uint16_t pc) {
    if (quick(q)) {
        if (const uint8_t* source = quick_source(pc)) {
            q.made++;
            q.addr = pc;
            q.kind = CYCLE_FETCH;
            q.bus = *source;
            q.code = (pc & 0x7FF) <= 0x7FD ? source : nullptr;
            return *source;
        }
    }
    leave(q);
    return cpu_fetch_opcode(pc);
}
#else
// A stand-in bus takes every cycle its own way.
struct cycles {};
FERL_INLINE void settle(cycles&) {}
FERL_INLINE void leave(cycles&) {}
FERL_INLINE uint8_t rd(cycles&, uint16_t addr, unsigned flags) { return cpu_read(addr, flags); }
FERL_INLINE uint8_t opnd(cycles&, uint16_t pc, unsigned k, unsigned flags) {
    return cpu_read(uint16_t(pc + k), flags);
}
FERL_INLINE void wr(cycles&, uint16_t addr, uint8_t value, unsigned flags) { cpu_write(addr, value, flags); }
FERL_INLINE uint8_t fetch(cycles&, uint16_t pc) { return cpu_fetch_opcode(pc); }
#endif

FERL_INLINE uint16_t word(uint8_t lo, uint8_t hi) { return uint16_t(hi << 8 | lo); }
FERL_INLINE uint16_t stack(uint8_t s) { return uint16_t(0x0100 | s); }

FERL_INLINE void set_nz(uint8_t v) {
    cpu.z = v == 0;
    cpu.n = v >> 7;
}

// The address cycles of a memory operand, up to (not including) its final
// access. Zero-page indexing and pointers wrap in page 0. Indexed absolute and
// (zp),Y make a dummy read of the unfixed address (the high byte not yet
// carried into) when the page is crossed, or always for stores and
// read-modify-writes (ALWAYS_DUMMY).
template <Mode M, bool ALWAYS_DUMMY>
FERL_INLINE uint16_t operand_address(cycles& q, uint16_t pc) {
    if constexpr (M == ZP) {
        return opnd(q, pc, 1, 0);
    } else if constexpr (M == ZPX || M == ZPY) {
        uint8_t zp = opnd(q, pc, 1, 0);
        rd(q, zp, 0);
        return uint8_t(zp + (M == ZPX ? cpu.x : cpu.y));
    } else if constexpr (M == ABS) {
        uint8_t lo = opnd(q, pc, 1, 0);
        uint8_t hi = opnd(q, pc, 2, 0);
        return word(lo, hi);
    } else if constexpr (M == ABSX || M == ABSY) {
        uint8_t lo = opnd(q, pc, 1, 0);
        uint8_t hi = opnd(q, pc, 2, 0);
        uint8_t index = M == ABSX ? cpu.x : cpu.y;
        uint16_t ea = uint16_t(word(lo, hi) + index);
        if (ALWAYS_DUMMY || lo + index > 0xFF) rd(q, word(uint8_t(lo + index), hi), 0);
        return ea;
    } else if constexpr (M == IZX) {
        uint8_t zp = opnd(q, pc, 1, 0);
        rd(q, zp, 0);
        uint8_t p = uint8_t(zp + cpu.x);
        uint8_t lo = rd(q, p, 0);
        uint8_t hi = rd(q, uint8_t(p + 1), 0);
        return word(lo, hi);
    } else {
        static_assert(M == IZY);
        uint8_t zp = opnd(q, pc, 1, 0);
        uint8_t lo = rd(q, zp, 0);
        uint8_t hi = rd(q, uint8_t(zp + 1), 0);
        uint16_t ea = uint16_t(word(lo, hi) + cpu.y);
        if (ALWAYS_DUMMY || lo + cpu.y > 0xFF) rd(q, word(uint8_t(lo + cpu.y), hi), 0);
        return ea;
    }
}

// The value a read-class instruction works on. A memory operand that came
// from CPU RAM goes through the RAM read policy when one is installed; the bus
// cycle itself already carried the real byte.
template <Mode M>
FERL_INLINE uint8_t read_operand(cycles& q, uint16_t pc) {
    if constexpr (M == IMM) {
        return opnd(q, pc, 1, LAST);
    } else {
        uint16_t ea = operand_address<M, false>(q, pc);
        uint8_t v = rd(q, ea, LAST);
        if (ea < 0x2000) {
            if (auto policy = cyc_cpu_ram_read_policy) {
                leave(q);
                v = policy(pc, uint16_t(ea & 0x7FF), v);
            }
        }
        return v;
    }
}

// ---- read operations ----
FERL_INLINE void op_ora(uint8_t v) { set_nz(cpu.a |= v); }
FERL_INLINE void op_and(uint8_t v) { set_nz(cpu.a &= v); }
FERL_INLINE void op_eor(uint8_t v) { set_nz(cpu.a ^= v); }
FERL_INLINE void op_adc(uint8_t v) { cpu_adc(v); }
FERL_INLINE void op_sbc(uint8_t v) { cpu_sbc(v); }
FERL_INLINE void compare(uint8_t r, uint8_t v) {
    cpu.c = r >= v;
    set_nz(uint8_t(r - v));
}
FERL_INLINE void op_cmp(uint8_t v) { compare(cpu.a, v); }
FERL_INLINE void op_cpx(uint8_t v) { compare(cpu.x, v); }
FERL_INLINE void op_cpy(uint8_t v) { compare(cpu.y, v); }
FERL_INLINE void op_bit(uint8_t v) {
    cpu.z = (cpu.a & v) == 0;
    cpu.n = v >> 7;
    cpu.v = (v >> 6) & 1;
}
FERL_INLINE void op_lda(uint8_t v) { set_nz(cpu.a = v); }
FERL_INLINE void op_ldx(uint8_t v) { set_nz(cpu.x = v); }
FERL_INLINE void op_ldy(uint8_t v) { set_nz(cpu.y = v); }
FERL_INLINE void op_lax(uint8_t v) { set_nz(cpu.a = cpu.x = v); }
FERL_INLINE void op_las(uint8_t v) { set_nz(cpu.a = cpu.x = cpu.s = uint8_t(v & cpu.s)); }
FERL_INLINE void op_nop(uint8_t) {}
FERL_INLINE void op_anc(uint8_t v) {
    set_nz(cpu.a &= v);
    cpu.c = cpu.n;
}
FERL_INLINE void op_alr(uint8_t v) {
    uint8_t t = cpu.a & v;
    cpu.c = t & 1;
    set_nz(cpu.a = uint8_t(t >> 1));
}
FERL_INLINE void op_arr(uint8_t v) {
    uint8_t r = uint8_t(((cpu.a & v) >> 1) | (cpu.c << 7));
    set_nz(cpu.a = r);
    cpu.c = (r >> 6) & 1;
    cpu.v = ((r >> 6) ^ (r >> 5)) & 1;
}
FERL_INLINE void op_ane(uint8_t v) { set_nz(cpu.a = cpu.x & v); }
FERL_INLINE void op_lxa(uint8_t v) { set_nz(cpu.a = cpu.x = v); }
FERL_INLINE void op_sbx(uint8_t v) {
    uint8_t t = cpu.a & cpu.x;
    cpu.c = t >= v;
    set_nz(cpu.x = uint8_t(t - v));
}

// ---- read-modify-write operations: return the byte written back ----
FERL_INLINE uint8_t m_asl(uint8_t v) {
    cpu.c = v >> 7;
    uint8_t r = uint8_t(v << 1);
    set_nz(r);
    return r;
}
FERL_INLINE uint8_t m_lsr(uint8_t v) {
    cpu.c = v & 1;
    uint8_t r = uint8_t(v >> 1);
    set_nz(r);
    return r;
}
FERL_INLINE uint8_t m_rol(uint8_t v) {
    uint8_t r = uint8_t(v << 1 | cpu.c);
    cpu.c = v >> 7;
    set_nz(r);
    return r;
}
FERL_INLINE uint8_t m_ror(uint8_t v) {
    uint8_t r = uint8_t(v >> 1 | cpu.c << 7);
    cpu.c = v & 1;
    set_nz(r);
    return r;
}
FERL_INLINE uint8_t m_inc(uint8_t v) {
    uint8_t r = uint8_t(v + 1);
    set_nz(r);
    return r;
}
FERL_INLINE uint8_t m_dec(uint8_t v) {
    uint8_t r = uint8_t(v - 1);
    set_nz(r);
    return r;
}
FERL_INLINE uint8_t m_slo(uint8_t v) {
    uint8_t r = m_asl(v);
    op_ora(r);
    return r;
}
FERL_INLINE uint8_t m_rla(uint8_t v) {
    uint8_t r = m_rol(v);
    op_and(r);
    return r;
}
FERL_INLINE uint8_t m_sre(uint8_t v) {
    uint8_t r = m_lsr(v);
    op_eor(r);
    return r;
}
FERL_INLINE uint8_t m_rra(uint8_t v) {
    uint8_t r = m_ror(v);
    cpu_adc(r);
    return r;
}
FERL_INLINE uint8_t m_dcp(uint8_t v) {
    uint8_t r = uint8_t(v - 1);
    compare(cpu.a, r);
    return r;
}
FERL_INLINE uint8_t m_isc(uint8_t v) {
    uint8_t r = uint8_t(v + 1);
    cpu_sbc(r);
    return r;
}

// ---- shared tails per class ----
template <Mode M, void (*OP)(uint8_t)>
FERL_INLINE void read_insn(cycles& q, uint16_t pc) {
    OP(read_operand<M>(q, pc));
    cpu.pc = uint16_t(pc + LEN<M>);
}

// Read, write back the old value (the NMOS double write), write the result.
template <Mode M, uint8_t (*OP)(uint8_t)>
FERL_INLINE void rmw_insn(cycles& q, uint16_t pc) {
    uint16_t ea = operand_address<M, true>(q, pc);
    uint8_t v = rd(q, ea, 0);
    wr(q, ea, v, 0);
    wr(q, ea, OP(v), LAST);
    cpu.pc = uint16_t(pc + LEN<M>);
}

template <Mode M>
FERL_INLINE void store_insn(cycles& q, uint16_t pc, uint8_t value) {
    wr(q, operand_address<M, true>(q, pc), value, LAST);
    cpu.pc = uint16_t(pc + LEN<M>);
}

// Two-cycle implied and accumulator instructions: a dummy read of the next
// byte, which is also the polling cycle, so flag changes land after the poll.
FERL_INLINE void implied(cycles& q, uint16_t pc) {
    opnd(q, pc, 1, LAST);
    cpu.pc = uint16_t(pc + 1);
}

template <uint8_t (*OP)(uint8_t)>
FERL_INLINE void accumulator(cycles& q, uint16_t pc) {
    implied(q, pc);
    cpu.a = OP(cpu.a);
}

// A taken branch polls at its operand cycle; its later cycles do not poll,
// except the page-crossing fix-up, which may add an interrupt but never
// withdraws an IRQ found pending.
FERL_INLINE void branch(cycles& q, uint16_t pc, bool taken) {
    if (!taken) {
        opnd(q, pc, 1, LAST);
        cpu.pc = uint16_t(pc + 2);
        return;
    }
    uint8_t offset = opnd(q, pc, 1, CYCLE_POLL);
    uint16_t next = uint16_t(pc + 2);
    uint16_t target = uint16_t(next + int8_t(offset));
    if ((next ^ target) & 0xFF00) {
        opnd(q, pc, 2, 0);
        rd(q, uint16_t((next & 0xFF00) | (target & 0xFF)), CYCLE_POLL_KEEP | CYCLE_LAST);
    } else {
        opnd(q, pc, 2, CYCLE_LAST);
    }
    cpu.pc = target;
    if (uint16_t(pc - target) <= 32 && target <= pc && cpu_loop_pass_allowed) {
        leave(q);
        cpu_poll_loop(pc, target);
    }
}

enum Unstable { SHA, SHX, SHY, TAS };

// SHA/SHX/SHY/TAS store a register ANDed with the base's high byte + 1. When
// the index carries into the high byte, the address's high byte is ANDed with
// the stored register too. A DMA stall before the dummy read leaves the high
// byte term out ($FF).
template <Unstable K, Mode M>
FERL_INLINE void unstable_store(cycles& q, uint16_t pc) {
    uint16_t base;
    if constexpr (M == IZY) {
        uint8_t zp = opnd(q, pc, 1, 0);
        uint8_t lo = rd(q, zp, 0);
        uint8_t hi = rd(q, uint8_t(zp + 1), 0);
        base = word(lo, hi);
    } else {
        uint8_t lo = opnd(q, pc, 1, 0);
        uint8_t hi = opnd(q, pc, 2, 0);
        base = word(lo, hi);
    }
    uint8_t index = K == SHY ? cpu.x : cpu.y;
    uint16_t sum = uint16_t(base + index);
    rd(q, uint16_t((base & 0xFF00) | (sum & 0xFF)), 0);
    leave(q);
    uint8_t m = hw_dma_stalls ? 0xFF : uint8_t((base >> 8) + 1);
    uint8_t reg = K == SHY ? cpu.y : cpu.x;
    uint16_t addr = sum;
    if ((base ^ sum) & 0xFF00) addr = uint16_t(((sum >> 8) & reg) << 8 | (sum & 0xFF));
    uint8_t value;
    if constexpr (K == SHY) {
        value = cpu.y & m;
    } else if constexpr (K == SHX) {
        value = cpu.x & m;
    } else {
        if constexpr (K == TAS) cpu.s = cpu.a & cpu.x;
        value = uint8_t(cpu.a & (cpu.x | 0xF5) & m);
    }
    wr(q, addr, value, LAST);
    cpu.pc = uint16_t(pc + LEN<M>);
}

FERL_INLINE void push_insn(cycles& q, uint16_t pc, uint8_t value) {
    opnd(q, pc, 1, 0);
    wr(q, stack(cpu.s), value, LAST);
    cpu.s--;
    cpu.pc = uint16_t(pc + 1);
}

FERL_INLINE uint8_t pull_insn(cycles& q, uint16_t pc) {
    opnd(q, pc, 1, 0);
    rd(q, stack(cpu.s), 0);
    uint8_t v = rd(q, stack(uint8_t(cpu.s + 1)), LAST);
    cpu.s++;
    cpu.pc = uint16_t(pc + 1);
    return v;
}

#ifndef FERL_BUS_STANDIN
// The bus as the last of the cycles passed at once left it: a read (not an
// opcode fetch) of program ROM byte `byte` at `address`.
inline void leave_passed_read(uint16_t address, uint8_t byte) {
    hw.cpu_addr = address;
    hw.cpu_reading = 1;
    cpu_opcode_fetch = 0;
    hw.data_driven = 1;
    hw.data_bus = hw.internal_bus = byte;
}
#endif

// A count-down delay loop: DEX or DEY at pc, BNE back to it at pc + 1, on one
// page of program ROM. Called at the boundary after the DEx; while its
// register stays non-zero the loop repeats the same five read cycles (BNE:
// opcode, operand polling, dummy read of the next byte; DEx: opcode, dummy
// read of the BNE's opcode, polling), reading the same bytes and writing
// nothing. When the clock can pass those cycles with nothing but counting and
// no interrupt is due or can become due, whole rounds are passed at once and
// the loop is left at this same boundary.
[[gnu::noinline]] void countdown_loop(uint16_t pc, uint8_t& reg) {
#ifdef FERL_BUS_STANDIN
    // A stand-in bus has no clock to pass cycles on.
    (void)pc;
    (void)reg;
#else
    if (cpu.z || (pc & 0xFF) > 0xFC || cpu_loop_pass_blocked()) return;
    const int32_t at = cpu_loop_rom_index(pc);
    if (at < 0) return;
    const uint8_t* code = &hw_cart.prg_data[at];
    if (code[1] != 0xD0 || code[2] != 0xFD) return;
    const uint32_t rounds = std::min<uint32_t>(reg, hw_plain_quiet_cycles(cpu.i != 0) / 5);
    if (!rounds || cpu_loop_code_watched(pc, pc + 2u) || !cpu_loop_pass_allowed(pc, uint16_t(pc + 1))) return;
    hw_plain_pass_cycles(5 * rounds);
    cpu_loop_cycles_passed += 5 * rounds;
    reg = uint8_t(reg - rounds);
    set_nz(reg);
    // The last cycle passed: the DEx's dummy read of the BNE opcode.
    leave_passed_read(uint16_t(pc + 1), code[1]);
#endif
}

// A run of NOPs ($EA) in program ROM starting at pc, the boundary after a
// NOP: each is its opcode fetch and a dummy read of the next byte (the poll),
// reading nothing but ROM and changing nothing but the pc. When the clock can
// pass their cycles with nothing but counting and no interrupt is due or can
// become due, the NOPs of the run pass at once (as many as the quiet cycles
// hold) and the last one's dummy read is left on the bus.
[[gnu::noinline]] void nop_run(uint16_t pc) {
#ifdef FERL_BUS_STANDIN
    (void)pc;
#else
    if (cpu_loop_pass_blocked()) return;
    const uint32_t quiet = hw_plain_quiet_cycles(cpu.i != 0);
    if (quiet < 4) return;
    const int32_t at = cpu_loop_rom_index(pc);
    if (at < 0) return;
    const uint8_t* code = &hw_cart.prg_data[at];
    // The NOPs and the byte after them on pc's 4 KiB page (the next page may
    // map elsewhere).
    const uint32_t limit = std::min<uint32_t>(0xFFFu - (pc & 0xFFFu), quiet / 2);
    uint32_t n = 0;
    // Eight bytes at a time while they all are NOPs.
    constexpr uint64_t NOPS = 0xEAEAEAEAEAEAEAEAull;
    for (uint64_t word; n + 8 <= limit; n += 8) {
        std::memcpy(&word, code + n, 8);
        if (word != NOPS) break;
    }
    while (n < limit && code[n] == 0xEA) ++n;
    if (n < 2 || cpu_loop_code_watched(pc, pc + n)) return;
    // The NOPs, and the byte after them when their count is odd (the asks
    // were made two addresses at a time).
    if (!cpu_loop_pass_allowed(pc, uint16_t(pc + n - 1 + (n & 1)))) return;
    hw_plain_pass_cycles(2 * n);
    cpu_loop_cycles_passed += 2 * n;
    cpu.pc = uint16_t(pc + n);
    leave_passed_read(uint16_t(pc + n), code[n]);
#endif
}

}  // namespace

bool (*cpu_loop_pass_allowed)(uint16_t first, uint16_t last);
uint64_t cpu_loop_cycles_passed;
uint64_t cpu_quick_cycles;

#define RD(M, OP) read_insn<M, OP>(q, pc); break
#define RMW(M, OP) rmw_insn<M, OP>(q, pc); break
#define ST(M, V) store_insn<M>(q, pc, V); break
#define IMP(EXPR) implied(q, pc); EXPR; break

namespace {

// One instruction at pc (or the start of an interrupt sequence) on the cycles q.
FERL_INLINE void execute(cycles& q, const uint16_t pc) {
    const uint8_t opcode = fetch(q, pc);
    if (cpu.irq_pending | cpu.nmi_latched | cpu.reset) {
        // The fetched byte is dropped; the fetch was the sequence's first cycle.
        leave(q);
        cpu_interrupt(0);
        return;
    }

    switch (opcode) {
        // ---- control flow and stack ----
        case 0x00:
            leave(q);
            cpu_interrupt(1);
            break;
        case 0x20: {
            uint8_t lo = opnd(q, pc, 1, 0);
            uint16_t ret = uint16_t(pc + 2);
            rd(q, stack(cpu.s), 0);
            wr(q, stack(cpu.s), uint8_t(ret >> 8), 0);
            cpu.s--;
            wr(q, stack(cpu.s), uint8_t(ret), 0);
            cpu.s--;
            uint8_t hi = opnd(q, pc, 2, LAST);
            cpu.pc = word(lo, hi);
            break;
        }
        case 0x40: {
            opnd(q, pc, 1, 0);
            rd(q, stack(cpu.s), 0);
            // P is restored before the last cycle's poll: RTI's i takes effect at once.
            cpu_set_p(rd(q, stack(uint8_t(cpu.s + 1)), 0));
            uint8_t lo = rd(q, stack(uint8_t(cpu.s + 2)), 0);
            uint8_t hi = rd(q, stack(uint8_t(cpu.s + 3)), LAST);
            cpu.s = uint8_t(cpu.s + 3);
            cpu.pc = word(lo, hi);
            break;
        }
        case 0x60: {
            opnd(q, pc, 1, 0);
            rd(q, stack(cpu.s), 0);
            uint8_t lo = rd(q, stack(uint8_t(cpu.s + 1)), 0);
            uint8_t hi = rd(q, stack(uint8_t(cpu.s + 2)), 0);
            uint16_t ret = word(lo, hi);
            rd(q, ret, LAST);
            cpu.s = uint8_t(cpu.s + 2);
            cpu.pc = uint16_t(ret + 1);
            if (auto observer = cyc_cpu_rts_observer) {
                leave(q);
                observer();
            }
            break;
        }
        case 0x4C: {
            uint8_t lo = opnd(q, pc, 1, 0);
            uint8_t hi = opnd(q, pc, 2, LAST);
            cpu.pc = word(lo, hi);
            if (uint16_t(pc - cpu.pc) <= 32 && cpu_loop_pass_allowed) {
                leave(q);
                cpu_poll_loop(pc, cpu.pc);
            }
            break;
        }
        case 0x6C: {
            // The pointer's high byte comes from the same page: ($xxFF) wraps.
            uint8_t plo = opnd(q, pc, 1, 0);
            uint8_t phi = opnd(q, pc, 2, 0);
            uint8_t lo = rd(q, word(plo, phi), 0);
            uint8_t hi = rd(q, word(uint8_t(plo + 1), phi), LAST);
            cpu.pc = word(lo, hi);
            break;
        }
        case 0x08: push_insn(q, pc, cpu_get_p(1)); break;
        case 0x48: push_insn(q, pc, cpu.a); break;
        // PLP changes i after its last poll: the effect starts one instruction later.
        case 0x28: cpu_set_p(pull_insn(q, pc)); break;
        case 0x68: set_nz(cpu.a = pull_insn(q, pc)); break;

        case 0x10: branch(q, pc, !cpu.n); break;
        case 0x30: branch(q, pc, cpu.n); break;
        case 0x50: branch(q, pc, !cpu.v); break;
        case 0x70: branch(q, pc, cpu.v); break;
        case 0x90: branch(q, pc, !cpu.c); break;
        case 0xB0: branch(q, pc, cpu.c); break;
        case 0xD0: branch(q, pc, !cpu.z); break;
        case 0xF0: branch(q, pc, cpu.z); break;

        case 0x02: case 0x12: case 0x22: case 0x32: case 0x42: case 0x52:
        case 0x62: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2:
            leave(q);
            cpu_jam();
            break;

        // ---- implied and accumulator ----
        case 0x18: IMP(cpu.c = 0);
        case 0x38: IMP(cpu.c = 1);
        case 0x58: IMP(cpu.i = 0);
        case 0x78: IMP(cpu.i = 1);
        case 0xB8: IMP(cpu.v = 0);
        case 0xD8: IMP(cpu.d = 0);
        case 0xF8: IMP(cpu.d = 1);
        case 0x88:
            implied(q, pc);
            set_nz(--cpu.y);
            if (cpu_loop_pass_allowed) {
                leave(q);
                countdown_loop(pc, cpu.y);
            }
            break;
        case 0xC8: IMP(set_nz(++cpu.y));
        case 0xCA:
            implied(q, pc);
            set_nz(--cpu.x);
            if (cpu_loop_pass_allowed) {
                leave(q);
                countdown_loop(pc, cpu.x);
            }
            break;
        case 0xE8: IMP(set_nz(++cpu.x));
        case 0x8A: IMP(set_nz(cpu.a = cpu.x));
        case 0x98: IMP(set_nz(cpu.a = cpu.y));
        case 0xA8: IMP(set_nz(cpu.y = cpu.a));
        case 0xAA: IMP(set_nz(cpu.x = cpu.a));
        case 0xBA: IMP(set_nz(cpu.x = cpu.s));
        case 0x9A: IMP(cpu.s = cpu.x);
        case 0xEA:
            implied(q, pc);
            if (cpu_loop_pass_allowed) {
                leave(q);
                nop_run(uint16_t(pc + 1));
            }
            break;
        case 0x1A: case 0x3A: case 0x5A: case 0x7A: case 0xDA: case 0xFA:
            implied(q, pc);
            break;
        case 0x0A: accumulator<m_asl>(q, pc); break;
        case 0x2A: accumulator<m_rol>(q, pc); break;
        case 0x4A: accumulator<m_lsr>(q, pc); break;
        case 0x6A: accumulator<m_ror>(q, pc); break;

        // ---- ORA / AND / EOR / ADC / SBC / CMP ----
        case 0x01: RD(IZX, op_ora);
        case 0x05: RD(ZP, op_ora);
        case 0x09: RD(IMM, op_ora);
        case 0x0D: RD(ABS, op_ora);
        case 0x11: RD(IZY, op_ora);
        case 0x15: RD(ZPX, op_ora);
        case 0x19: RD(ABSY, op_ora);
        case 0x1D: RD(ABSX, op_ora);
        case 0x21: RD(IZX, op_and);
        case 0x25: RD(ZP, op_and);
        case 0x29: RD(IMM, op_and);
        case 0x2D: RD(ABS, op_and);
        case 0x31: RD(IZY, op_and);
        case 0x35: RD(ZPX, op_and);
        case 0x39: RD(ABSY, op_and);
        case 0x3D: RD(ABSX, op_and);
        case 0x41: RD(IZX, op_eor);
        case 0x45: RD(ZP, op_eor);
        case 0x49: RD(IMM, op_eor);
        case 0x4D: RD(ABS, op_eor);
        case 0x51: RD(IZY, op_eor);
        case 0x55: RD(ZPX, op_eor);
        case 0x59: RD(ABSY, op_eor);
        case 0x5D: RD(ABSX, op_eor);
        case 0x61: RD(IZX, op_adc);
        case 0x65: RD(ZP, op_adc);
        case 0x69: RD(IMM, op_adc);
        case 0x6D: RD(ABS, op_adc);
        case 0x71: RD(IZY, op_adc);
        case 0x75: RD(ZPX, op_adc);
        case 0x79: RD(ABSY, op_adc);
        case 0x7D: RD(ABSX, op_adc);
        case 0xE1: RD(IZX, op_sbc);
        case 0xE5: RD(ZP, op_sbc);
        case 0xE9: case 0xEB: RD(IMM, op_sbc);
        case 0xED: RD(ABS, op_sbc);
        case 0xF1: RD(IZY, op_sbc);
        case 0xF5: RD(ZPX, op_sbc);
        case 0xF9: RD(ABSY, op_sbc);
        case 0xFD: RD(ABSX, op_sbc);
        case 0xC1: RD(IZX, op_cmp);
        case 0xC5: RD(ZP, op_cmp);
        case 0xC9: RD(IMM, op_cmp);
        case 0xCD: RD(ABS, op_cmp);
        case 0xD1: RD(IZY, op_cmp);
        case 0xD5: RD(ZPX, op_cmp);
        case 0xD9: RD(ABSY, op_cmp);
        case 0xDD: RD(ABSX, op_cmp);

        // ---- loads, compares with X/Y, BIT ----
        case 0xA1: RD(IZX, op_lda);
        case 0xA5: RD(ZP, op_lda);
        case 0xA9: RD(IMM, op_lda);
        case 0xAD: RD(ABS, op_lda);
        case 0xB1: RD(IZY, op_lda);
        case 0xB5: RD(ZPX, op_lda);
        case 0xB9: RD(ABSY, op_lda);
        case 0xBD: RD(ABSX, op_lda);
        case 0xA2: RD(IMM, op_ldx);
        case 0xA6: RD(ZP, op_ldx);
        case 0xAE: RD(ABS, op_ldx);
        case 0xB6: RD(ZPY, op_ldx);
        case 0xBE: RD(ABSY, op_ldx);
        case 0xA0: RD(IMM, op_ldy);
        case 0xA4: RD(ZP, op_ldy);
        case 0xAC: RD(ABS, op_ldy);
        case 0xB4: RD(ZPX, op_ldy);
        case 0xBC: RD(ABSX, op_ldy);
        case 0xA3: RD(IZX, op_lax);
        case 0xA7: RD(ZP, op_lax);
        case 0xAF: RD(ABS, op_lax);
        case 0xB3: RD(IZY, op_lax);
        case 0xB7: RD(ZPY, op_lax);
        case 0xBF: RD(ABSY, op_lax);
        case 0xBB: RD(ABSY, op_las);
        case 0xE0: RD(IMM, op_cpx);
        case 0xE4: RD(ZP, op_cpx);
        case 0xEC: RD(ABS, op_cpx);
        case 0xC0: RD(IMM, op_cpy);
        case 0xC4: RD(ZP, op_cpy);
        case 0xCC: RD(ABS, op_cpy);
        case 0x24: RD(ZP, op_bit);
        case 0x2C: RD(ABS, op_bit);

        // ---- unofficial immediates ----
        case 0x0B: case 0x2B: RD(IMM, op_anc);
        case 0x4B: RD(IMM, op_alr);
        case 0x6B: RD(IMM, op_arr);
        case 0x8B: RD(IMM, op_ane);
        case 0xAB: RD(IMM, op_lxa);
        case 0xCB: RD(IMM, op_sbx);

        // ---- NOPs with an operand: they read it and change nothing ----
        case 0x80: case 0x82: case 0x89: case 0xC2: case 0xE2: RD(IMM, op_nop);
        case 0x04: case 0x44: case 0x64: RD(ZP, op_nop);
        case 0x14: case 0x34: case 0x54: case 0x74: case 0xD4: case 0xF4: RD(ZPX, op_nop);
        case 0x0C: RD(ABS, op_nop);
        case 0x1C: case 0x3C: case 0x5C: case 0x7C: case 0xDC: case 0xFC: RD(ABSX, op_nop);

        // ---- stores ----
        case 0x81: ST(IZX, cpu.a);
        case 0x85: ST(ZP, cpu.a);
        case 0x8D: ST(ABS, cpu.a);
        case 0x91: ST(IZY, cpu.a);
        case 0x95: ST(ZPX, cpu.a);
        case 0x99: ST(ABSY, cpu.a);
        case 0x9D: ST(ABSX, cpu.a);
        case 0x86: ST(ZP, cpu.x);
        case 0x8E: ST(ABS, cpu.x);
        case 0x96: ST(ZPY, cpu.x);
        case 0x84: ST(ZP, cpu.y);
        case 0x8C: ST(ABS, cpu.y);
        case 0x94: ST(ZPX, cpu.y);
        case 0x83: ST(IZX, uint8_t(cpu.a & cpu.x));
        case 0x87: ST(ZP, uint8_t(cpu.a & cpu.x));
        case 0x8F: ST(ABS, uint8_t(cpu.a & cpu.x));
        case 0x97: ST(ZPY, uint8_t(cpu.a & cpu.x));
        case 0x93: unstable_store<SHA, IZY>(q, pc); break;
        case 0x9F: unstable_store<SHA, ABSY>(q, pc); break;
        case 0x9E: unstable_store<SHX, ABSY>(q, pc); break;
        case 0x9C: unstable_store<SHY, ABSX>(q, pc); break;
        case 0x9B: unstable_store<TAS, ABSY>(q, pc); break;

        // ---- read-modify-write ----
        case 0x06: RMW(ZP, m_asl);
        case 0x0E: RMW(ABS, m_asl);
        case 0x16: RMW(ZPX, m_asl);
        case 0x1E: RMW(ABSX, m_asl);
        case 0x26: RMW(ZP, m_rol);
        case 0x2E: RMW(ABS, m_rol);
        case 0x36: RMW(ZPX, m_rol);
        case 0x3E: RMW(ABSX, m_rol);
        case 0x46: RMW(ZP, m_lsr);
        case 0x4E: RMW(ABS, m_lsr);
        case 0x56: RMW(ZPX, m_lsr);
        case 0x5E: RMW(ABSX, m_lsr);
        case 0x66: RMW(ZP, m_ror);
        case 0x6E: RMW(ABS, m_ror);
        case 0x76: RMW(ZPX, m_ror);
        case 0x7E: RMW(ABSX, m_ror);
        case 0xC6: RMW(ZP, m_dec);
        case 0xCE: RMW(ABS, m_dec);
        case 0xD6: RMW(ZPX, m_dec);
        case 0xDE: RMW(ABSX, m_dec);
        case 0xE6: RMW(ZP, m_inc);
        case 0xEE: RMW(ABS, m_inc);
        case 0xF6: RMW(ZPX, m_inc);
        case 0xFE: RMW(ABSX, m_inc);

        // Unofficial read-modify-writes: seven modes each.
#define RMW7(BASE, OP)                    \
    case BASE + 0x03: RMW(IZX, OP);       \
    case BASE + 0x07: RMW(ZP, OP);        \
    case BASE + 0x0F: RMW(ABS, OP);       \
    case BASE + 0x13: RMW(IZY, OP);       \
    case BASE + 0x17: RMW(ZPX, OP);       \
    case BASE + 0x1B: RMW(ABSY, OP);      \
    case BASE + 0x1F: RMW(ABSX, OP)
        RMW7(0x00, m_slo);
        RMW7(0x20, m_rla);
        RMW7(0x40, m_sre);
        RMW7(0x60, m_rra);
        RMW7(0xC0, m_dcp);
        RMW7(0xE0, m_isc);
#undef RMW7
    }
}

#ifndef FERL_BUS_STANDIN
// Instructions from cpu.pc, at least one, more while they make only quick
// cycles and `stays` holds for the next pc; `before` sees each one's pc and
// the cycle count at its start first. Returns the last one's pc, with that
// cycle count in *last_start.
template <typename Before, typename Stays>
FERL_INLINE uint16_t run_while(Before before, Stays stays, uint64_t* last_start) {
    cycles q = start_cycles();
    // Only the last instruction can leave the quick cycles (and so settle
    // them): every one starts at first + made.
    const uint64_t first = hw.cycles;
    uint16_t pc;
    uint32_t made;
    do {
        pc = cpu.pc;
        made = q.made;
        before(pc, first + made);
        execute(q, pc);
    } while (quick(q) && stays(cpu.pc));
    settle(q);
    *last_start = first + made;
    return pc;
}
#else
// A stand-in bus takes every cycle its own way: one instruction.
template <typename Before, typename Stays>
uint16_t run_while(Before before, Stays, uint64_t* last_start) {
    cycles q;
    const uint16_t pc = cpu.pc;
    *last_start = 0;
    before(pc, hw.cycles);
    execute(q, pc);
    return pc;
}
#endif

// One instruction at cpu.pc, or (many) one after another on one gate while
// nothing but quick cycles is made and the pc stays in program ROM: each
// instruction after the first then starts where the run loop would start it
// (nothing it asks between instructions has changed). Returns the last
// instruction's pc, with the cycle count at its start in *last_start.
uint16_t run(bool many, uint64_t* last_start) {
    return run_while([](uint16_t, uint64_t) {}, [many](uint16_t pc) { return many && hw_prg_is_rom(pc); },
                     last_start);
}

// Instructions at pcs in CPU RAM (see cpu_interp_ram_run).
void ram_run(void (*before)(uint16_t pc, uint64_t cycle)) {
    uint64_t last_start;
    run_while(before, [](uint16_t pc) { return pc < 0x2000; }, &last_start);
}

}  // namespace

void cpu_interp_step() {
    uint64_t start;
    run(false, &start);
}

uint16_t cpu_interp_rom_run(uint64_t* last_start) { return run(true, last_start); }

void cpu_interp_ram_run(void (*before)(uint16_t pc, uint64_t cycle)) { ram_run(before); }

#undef RD
#undef RMW
#undef ST
#undef IMP
