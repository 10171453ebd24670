// STAND-IN: see session_standins.h. Weak, do-nothing definitions: a program
// without hook sites, with a diagnostics session that never opens.
#include "extensions/session_standins.h"

#include "machine/bus.h"
#include "machine/cpu.h"

#define STANDIN __attribute__((weak))

STANDIN bool cyc_hooks_validate() { return true; }
STANDIN void cyc_render_frame_done() {}
STANDIN bool cyc_diagnostics_active() { return false; }
STANDIN void cyc_diagnostics_frame(uint64_t, uint64_t, uint16_t) {}
STANDIN void cyc_diagnostics_sync() {}
STANDIN void cyc_diagnostics_note(const char*, ...) {}
STANDIN uint64_t cyc_cycle_count() { return hw.cycles; }
STANDIN void cyc_mod_regs(cyc_cpu_regs* out) {
    uint8_t p = uint8_t(cpu.n << 7 | cpu.v << 6 | 0x20 | cpu.d << 3 | cpu.i << 2 | cpu.z << 1 | cpu.c);
    *out = cyc_cpu_regs{cpu.a, cpu.x, cpu.y, cpu.s, p, 0, cpu.pc};
}
STANDIN void cyc_mod_frame_end() {}
