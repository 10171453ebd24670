// The mod API: side-effect-free peeks, pokes that keep the RAM views
// coherent, CHR and PRG access, the CPU registers, a return hook and a RAM
// read policy, and isolated calls of game subroutines inside scopes whose
// effects are undone (or selectively committed) afterwards. Emulation thread
// only, between frames or between instructions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extensions/rom_override.h"

struct cyc_cpu_regs {
    uint8_t a, x, y, s, p;
    uint8_t spare;
    uint16_t pc;
};

// Memory.
uint8_t cyc_mod_peek(uint16_t address);
bool cyc_mod_peek_ok(uint16_t address, uint8_t* out);
bool cyc_mod_poke(uint16_t address, uint8_t value);
bool cyc_mod_chr_poke(uint16_t address, uint8_t value);
// Writable PRG ROM bytes (null, size 0 when refused); native execution stays
// off until the next image load.
uint8_t* cyc_mod_prg_data_rw(size_t* size);
// PRG then CHR bytes in one buffer of exactly PRG size + CHR size.
bool cyc_mod_apply_cart_payload(const uint8_t* data, size_t size);

// Registers. The CPU's registers now, with P packed as the stack image (bit 5
// set, B clear); setting them leaves the pc alone and ignores P bits 4 and 5.
void cyc_mod_regs(cyc_cpu_regs* out);
void cyc_mod_set_regs(const cyc_cpu_regs* in);

// Hooks on execution.
void cyc_mod_set_return_hook(void (*hook)());
void cyc_mod_set_ram_read_hook(uint8_t (*policy)(uint16_t pc, uint16_t ram_offset, uint8_t value));

// Isolated scopes and calls.
bool cyc_mod_isolate_begin();
void cyc_mod_isolate_end();
bool cyc_mod_isolated();
void cyc_mod_allow_isolated_hooks(bool allow);
bool cyc_mod_call(uint16_t address, cyc_cpu_regs* regs);
void cyc_mod_set_call_budget(uint64_t cycles);
bool cyc_mod_call_commit(uint16_t address, cyc_cpu_regs* regs);
bool cyc_mod_call_commit_hooked(uint16_t address, cyc_cpu_regs* regs);

// Reports and clears the isolated calls made since the last report.
void cyc_mod_frame_end();
// Counters {scopes, calls, failures, cycles}.
void cyc_mod_stats(uint64_t out[4]);
