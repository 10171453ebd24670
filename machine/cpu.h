// The 2A03's CPU core: the register record, power-on, the interrupt sequence
// and the instruction interpreter. The per-cycle helpers that every executor
// (interpreter and generated code) is built from live in machine/cpu_cycle.h.
#pragma once
#include <cstddef>
#include <cstdint>

struct cpu_state {
    uint16_t pc;
    uint8_t a, x, y, s;
    uint8_t c, z, i, d, v, n;   // flags as separate 0/1 bytes; P is never stored packed
    uint8_t nmi_line;           // NMI input level at the last sample
    uint8_t nmi_pending;        // rising edge seen, not yet taken
    uint8_t nmi_latched;        // latched at a poll: next boundary takes the NMI
    uint8_t irq_pending;        // result of the last IRQ poll
    uint8_t reset;              // next interrupt sequence is a reset
    uint8_t jammed;             // a JAM opcode stopped the CPU
    uint8_t power_on_pending;   // power-on sequence not run yet
    uint8_t spare;              // always 0
};
static_assert(sizeof(cpu_state) == 20, "cpu_state is a file format");
static_assert(offsetof(cpu_state, a) == 0x02 && offsetof(cpu_state, s) == 0x05);
static_assert(offsetof(cpu_state, c) == 0x06 && offsetof(cpu_state, n) == 0x0B);
static_assert(offsetof(cpu_state, nmi_line) == 0x0C && offsetof(cpu_state, irq_pending) == 0x0F);
static_assert(offsetof(cpu_state, reset) == 0x10 && offsetof(cpu_state, spare) == 0x13);

extern cpu_state cpu;

// cycle_flags: third argument of cpu_read / cpu_write.
enum : unsigned {
    CYCLE_POLL = 1,       // latch a pending NMI edge and re-evaluate the IRQ condition
    CYCLE_POLL_KEEP = 2,  // like POLL, but an IRQ already pending stays pending (reads only)
    CYCLE_LAST = 4,       // last cycle of the instruction
};

void cpu_power_on();
void cpu_nmi_input(uint8_t level);
void cpu_power_on_sequence();
void cpu_interrupt(uint8_t brk);
void cpu_jam();
void cpu_jam_cycle();

// One instruction (or one interrupt sequence) at cpu.pc.
void cpu_interp_step();
// Instructions from cpu.pc in program ROM, as cpu_interp_step one after
// another would run them in the run loop while it finds nothing to do between
// them: at least one, more while they only make quick bus cycles (see
// machine/interp.cpp) and the pc stays in mapped program ROM. Returns the
// last one's pc, with hw.cycles at its start in *last_start.
uint16_t cpu_interp_rom_run(uint64_t* last_start);
// The same for code in CPU RAM: instructions from cpu.pc (below $2000), at
// least one, more while they only make quick bus cycles and the pc stays
// below $2000. `before` is called with each one's pc and the cycle count at
// its start (hw.cycles may not count those cycles yet) before it runs.
void cpu_interp_ram_run(void (*before)(uint16_t pc, uint64_t cycle));
extern const uint8_t cpu6502_op_length[256];

// Count-down delay loops (DEX or DEY, then BNE back to it) are passed in
// whole rounds when nothing can see the rounds in between; the run loop says
// whether it would do anything but interpret at the addresses first to last
// (null: loops always run instruction by instruction). The cycles passed so
// are counted.
extern bool (*cpu_loop_pass_allowed)(uint16_t first, uint16_t last);
extern uint64_t cpu_loop_cycles_passed;
// Wait loops that only read CPU RAM (machine/poll_loop.cpp) are passed the
// same way: called after a jump from `jump` back to `start` of at most 32
// bytes, with the loop pass allowed.
void cpu_poll_loop(uint16_t jump, uint16_t start);
// Of the cycles passed, those of loops reading the PPU status.
extern uint64_t cpu_status_loop_cycles_passed;
// The interpreter's bus cycles made the quick way (see machine/interp.cpp),
// counted as they are settled.
extern uint64_t cpu_quick_cycles;

// Optional observers installed by the mod layer and hook sites.
extern uint8_t (*cyc_cpu_ram_read_policy)(uint16_t pc, uint16_t ram_offset, uint8_t value);
extern void (*cyc_cpu_rts_observer)();
