// NROM and the two fixed maps most discrete boards start from.
#include "cart/boards.h"

void nrom_map() {
    uint32_t prg_mask = hw_cart.prg_pages * 4096 - 4096;
    uint32_t chr_mask = hw_cart.chr_pages * 1024 - 1024;
    for (uint32_t i = 0; i < 8; ++i) {
        hw_cart.prg_off[i] = (i * 4096) & prg_mask;
        hw_cart.chr_off[i] = (i * 1024) & chr_mask;
    }
}

void uxrom_map() {
    nrom_map();
    map_prg16(0, 0);
    map_prg16(1, hw_cart.prg_pages / 4 - 1);
}
