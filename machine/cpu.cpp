// CPU core: power-on, NMI edge detector, the interrupt sequence shared by
// BRK, IRQ, NMI and reset, and the JAM state.
#include "machine/cpu.h"

#include "machine/bus.h"
#include "machine/cpu_cycle.h"

cpu_state cpu;
uint8_t (*cyc_cpu_ram_read_policy)(uint16_t, uint16_t, uint8_t);
void (*cyc_cpu_rts_observer)();

void cpu_power_on() {
    cpu = cpu_state{};
    cpu.reset = 1;
    cpu.power_on_pending = 1;
}

void cpu_nmi_input(uint8_t level) {
    if (level && !cpu.nmi_line) cpu.nmi_pending = 1;
    cpu.nmi_line = level;
}

void cpu_power_on_sequence() {
    cpu.power_on_pending = 0;
    hw_cycle_start(0x0000, CYCLE_IDLE);
    hw_cycle_finish(0);
    cpu_interrupt(0);
}

namespace {

inline uint8_t seq_read(uint16_t addr, uint8_t last) {
    hw_cycle_start(addr, CYCLE_READ);
    uint8_t v = hw_read(addr);
    hw_cycle_finish(last);
    return v;
}

inline void seq_write(uint16_t addr, uint8_t value) {
    hw_cycle_start(addr, CYCLE_WRITE);
    hw_write(addr, value);
    hw_cycle_finish(0);
}

}  // namespace

// Cycles 2-7 of the interrupt sequence; cycle 1 (the opcode fetch at pc) was
// made by the caller. A reset turns the three pushes into reads. An NMI edge
// seen by cycle 5 takes the sequence over: the vector becomes $FFFA while the
// pushed P keeps the B bit of the sequence that started.
void cpu_interrupt(uint8_t brk) {
    uint16_t pc = cpu.pc;
    uint16_t ret;
    if (brk) {
        seq_read(uint16_t(pc + 1), 0);
        ret = uint16_t(pc + 2);
    } else {
        seq_read(pc, 0);
        ret = pc;
    }

    uint16_t stack = uint16_t(0x0100 | cpu.s);
    if (cpu.reset) {
        seq_read(stack, 0);
        cpu.s--;
        seq_read(uint16_t(0x0100 | cpu.s), 0);
        cpu.s--;
        stack = uint16_t(0x0100 | cpu.s);
        hw_cycle_start(stack, CYCLE_READ);
        if (cpu.nmi_pending) cpu.nmi_latched = 1;
        hw_read(stack);
        hw_cycle_finish(0);
        cpu.s--;
    } else {
        seq_write(stack, uint8_t(ret >> 8));
        cpu.s--;
        seq_write(uint16_t(0x0100 | cpu.s), uint8_t(ret));
        cpu.s--;
        stack = uint16_t(0x0100 | cpu.s);
        hw_cycle_start(stack, CYCLE_WRITE);
        if (cpu.nmi_pending) cpu.nmi_latched = 1;
        hw_write(stack, cpu_get_p(brk));
        hw_cycle_finish(0);
        cpu.s--;
    }

    uint16_t vector;
    if (cpu.nmi_latched) {
        cpu.nmi_pending = 0;
        vector = 0xFFFA;
    } else if (cpu.reset) {
        vector = 0xFFFC;
    } else {
        vector = 0xFFFE;
    }
    uint8_t lo = seq_read(vector, 0);
    uint8_t hi = seq_read(uint16_t(vector | 1), 1);
    cpu.pc = uint16_t(hi << 8 | lo);
    cpu.nmi_latched = 0;
    cpu.irq_pending = 0;
    cpu.reset = 0;
    cpu.i = 1;
}

// A JAM opcode keeps the address bus busy for four more cycles, then the CPU
// stops; from then on the run loop makes one read of $FFFF per step.
void cpu_jam() {
    cpu_read(uint16_t(cpu.pc + 1), 0);
    cpu_read(0xFFFF, 0);
    cpu_read(0xFFFE, 0);
    cpu_read(0xFFFE, 0);
    cpu.jammed = 1;
}

void cpu_jam_cycle() { cpu_read(0xFFFF, 0); }
