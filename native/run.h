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

// Hook sites as the run loop sees them. The flags live here; the hook-site
// registry (extensions/hooks.h) sets them. The calls are installed by the
// layer that provides them when its object is linked in; each left null is
// skipped (nothing to report when that layer is absent).
extern uint8_t cyc_hooks_armed;   // hook sites validated, not suspended, plug-ins enabled
extern uint8_t cyc_hook_hit;      // stops native runs so the run loop can look for a site
extern int32_t cyc_hook_passed;   // pc at which hooks already ran without moving it; -1 none
struct cyc_run_hooks {
    bool (*due)(uint16_t pc);     // a site is due at pc (called only while armed)
    void (*fire)(uint16_t pc);    // runs the site's plug-ins
    void (*sites_frame_end)();    // the sites' frame counters into the ring
    void (*mods_frame_end)();     // the frame's isolated-call records into the ring
};
extern cyc_run_hooks cyc_run_hook_calls;
// True when a hook site is due at pc; generated code asks this at every site
// while the sites are armed (which only the registry, having installed the
// call, can make them).
inline bool cyc_hooks_due(uint16_t pc) { return cyc_run_hook_calls.due(pc); }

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
