// STAND-IN: see native_gate_standin.h.
#include "cart/native_gate_standin.h"

#include "cart/cart.h"

bool hw_prg_is_rom(uint16_t address) {
    // Bits 12-14 pick the 4 KB slot ($C000 gives 4); without the range test $4000 would alias it.
    return address >= 0x8000 && hw_cart.prg_off[(address >> 12) & 7] < 0x40000000u;
}
bool hw_prg_is_stable() { return true; }
bool cyc_is_fds() { return hw_cart.board == 20; }
void fds_audio_frame_end() {}
void fds_hle_frame_end() {}
