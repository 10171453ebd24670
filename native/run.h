// The run loop: one frame (or one isolated call) as a sequence of steps, each
// a run of generated page functions, a run of RAM views, or exactly one
// interpreted instruction; the cycle buckets per executor and the miss tables.
#pragma once
#include <cstdint>

extern uint8_t cyc_run_native;                 // native execution allowed (initially 1)
extern uint64_t cyc_run_native_cycles;         // cycles in page functions and RAM views
extern uint64_t cyc_run_interp_rom_cycles;     // interpreted, started in PRG ROM
extern uint64_t cyc_run_interp_ram_cycles;     // interpreted, started at $0000-$1FFF
extern uint64_t cyc_run_interp_other_cycles;   // interpreted, started at $2000-$5FFF
extern uint64_t cyc_run_interp_prg_ram_cycles; // interpreted, started at $6000+ without ROM
// Miss tables, owned by the host (allocated zeroed for a miss log, never freed).
extern uint32_t* cyc_run_miss;                 // cyc_run_miss_slots counters
extern uint32_t* cyc_run_ram_miss;             // 65536 counters by CPU address
extern uint8_t (*cyc_run_ram_opcodes)[32];     // 65536 opcode sets of 256 bits
extern void (*cyc_run_observer)();             // called at the observed scanline

struct cyc_cpu_info {
    uint16_t pc;
    uint8_t a, x, y, s;
    uint8_t p;            // N V - - D I Z C (bits 4 and 5 always 0)
    uint8_t nmi_request;  // nmi_latched
    uint8_t irq_request;  // irq_pending
};

void cyc_run_power_on();
void cyc_run_frame();
// Steps until pc and s equal the targets. 0 reached; 1 hw_frame_done (budget
// passed); 2 the stack went above the target; 3 the CPU jammed.
int cyc_run_isolated(uint16_t target_pc, uint8_t target_s);
void cyc_cpu_state(cyc_cpu_info* out);
uint64_t cyc_run_miss_slots();
uint32_t cyc_run_miss_index(uint16_t address);
void cyc_run_miss_decode(uint32_t index, uint32_t* page, uint16_t* address);
