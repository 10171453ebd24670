// STAND-IN: see console_standin.h. (The cartridge stand-in has no RAM size
// fields yet, so its whole RAM array reads at $6000-$7FFF.)
#include "machine/console_standin.h"

#include "cart/cart.h"
#include "machine/bus.h"

bool cyc_debug_peek(uint16_t address, uint8_t* out) {
    if (address < 0x2000) {
        *out = hw.ram[address & 0x7FF];
        return true;
    }
    if (address >= 0x8000) {
        uint32_t w = hw_cart.prg_off[(address >> 12) & 7];
        if (w & (1u << 30)) return false;
        if (w & (1u << 31)) {
            *out = hw_cart.wram[((address & 0xFFF) | w) & 0x1FFFF];
            return true;
        }
        if (!hw_cart.prg_data) return false;
        *out = hw_cart.prg_data[(address & 0xFFF) | w];
        return true;
    }
    if (address >= 0x6000) {
        *out = hw_cart.board == 20 ? hw_cart.wram[address - 0x6000] : hw_cart.wram[address & 0x1FFF];
        return true;
    }
    return false;
}

uint64_t cyc_cycle_count() { return hw.cycles; }
