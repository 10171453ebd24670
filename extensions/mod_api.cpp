// This build has no isolated or committed mod calls: the register record is
// read straight from the CPU, there is never a call to report at a frame end,
// and every counter stays zero.
#include "extensions/mod_api.h"

#include "machine/cpu_cycle.h"

void cyc_mod_regs(cyc_cpu_regs* out) {
    *out = cyc_cpu_regs{cpu.a, cpu.x, cpu.y, cpu.s, cpu_get_p(0), 0, cpu.pc};
}

void cyc_mod_frame_end() {}

void cyc_mod_stats(uint64_t out[4]) { out[0] = out[1] = out[2] = out[3] = 0; }
