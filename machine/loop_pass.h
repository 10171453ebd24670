// What the loop passes (count-down delay loops in machine/interp.cpp, wait
// loops in machine/poll_loop.cpp) both ask before passing rounds of a loop at
// once. Of the boards that watch program ROM reads (hw_rom_read_watched: the
// MMC5, the disk system) only the MMC5 gets cycles to pass from
// hw_plain_quiet_cycles; a loop whose code it watches is not passed.
#pragma once
#include <cstdint>

#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/rom_read_hook.h"

#ifndef FERL_BUS_STANDIN
// No rounds pass while an interrupt or reset is on its way, while the
// shortcuts are off, or while ROM read overrides could answer the loop's
// code reads with other bytes.
inline bool cpu_loop_pass_blocked() {
    return (cpu.irq_pending | cpu.nmi_pending | cpu.nmi_latched | cpu.reset) || hw_shortcuts_off ||
           cyc_mod_rom_read_overrides;
}

// Where the byte at `address` lies in hw_cart.prg_data when it is plain
// program ROM (a loop's bytes there cannot change), else -1. The bytes after
// it to the end of its 4 KiB page follow it there.
inline int32_t cpu_loop_rom_index(uint16_t address) {
    if (address < 0x8000) return -1;
    const uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
    if (w & (CART_PRG_OPEN_BUS | CART_PRG_RAM)) return -1;
    return int32_t((address & 0xFFF) | w);
}

// Whether the board watches a read of any byte of a loop's code, first to
// last (the MMC5's NMI vector and PCM read window).
inline bool cpu_loop_code_watched(uint16_t first, uint32_t last) {
    if (hw_cart.board != BOARD_MMC5) return false;
    for (uint32_t a = first; a <= last && a <= 0xFFFF; ++a)
        if (hw_rom_read_watched(uint16_t(a))) return true;
    return false;
}
#endif
