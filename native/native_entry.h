// The native entry of a generated module: cyc_native_has and cyc_native_run.
// Included by exactly one file of each module (the one that defines VIEWS), so
// the entry functions live beside the tables they read.
#pragma once
#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "native/module.h"
#include "native/run.h"

namespace {

// The row and the bit of an address under the current mapping, or null when
// the address cannot run natively (no ROM there, unstable mapping, page above
// 127, empty row, clear bit).
inline const cyc_native_view* native_row(uint16_t address) {
    if (!hw_prg_is_rom(address)) return nullptr;
    uint32_t page = hw_prg_bank4(address);
    if (page >= CYC_NATIVE_PAGES) return nullptr;
    const cyc_native_view* row = &VIEWS[page][(address >> 12) & 7];
    if (!row->bits) return nullptr;
    unsigned offset = address & 0xFFF;
    if (!((row->bits[offset >> 3] >> (offset & 7)) & 1)) return nullptr;
    return hw_prg_is_stable() ? row : nullptr;
}

inline bool native_must_stop() { return hw_frame_done || cyc_hook_hit || cpu.jammed; }

// Bus cycles made so far, counting isolated-mode cycles too (the clock stands
// still there): a page function that made none executed nothing.
inline uint64_t native_cycle_mark() { return hw.cycles + hw_isolated_cycles; }

}  // namespace

bool cyc_native_has(uint16_t address) { return native_row(address) != nullptr; }

void cyc_native_run() {
    // Every call looks the mapping up again, so a bank switch made by the code
    // that just ran takes effect at the next instruction.
    while (!native_must_stop()) {
        uint16_t pc = cpu.pc;
        const cyc_native_view* row = native_row(pc);
        if (!row) return;
        cyc_chunk_fn fn = row->chunks[(pc & 0xFFF) >> 10];
        if (!fn) return;
        uint64_t before = native_cycle_mark();
        fn();
        // A bitmap bit without a case in its page function: leave the
        // instruction to the interpreter instead of calling it again forever.
        if (native_cycle_mark() == before) return;
    }
}
