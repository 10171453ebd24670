// MMC2 (board 9) and MMC4 (board 10): two 4 KB CHR windows, each with two
// bank registers chosen by a latch that the PPU flips when it fetches tile
// $FD or $FE from that pattern table. The switch lands once the triggering
// fetch is over, so the tile that flips the latch still comes from the old
// bank. The MMC2 switches 8 KB of PRG at $8000, the MMC4 16 KB.
#include "cart/boards.h"

namespace {

void prg8(uint32_t slot, uint32_t bank) {
    for (uint32_t i = 0; i < 2; ++i)
        hw_cart.prg_off[slot * 2 + i] = ((bank * 2 + i) & (hw_cart.prg_pages - 1)) << 12;
}

}  // namespace

void mmc2_power_on() {
    cart_state& c = hw_cart;
    if (c.board == 9) {
        const uint32_t last = c.prg_pages / 2 - 1;
        prg8(0, 0);
        prg8(1, last - 2);
        prg8(2, last - 1);
        prg8(3, last);
    } else {
        uxrom_map();
    }
    c.chr0 = c.chr1 = 1;
    mmc2_chr_apply();
}

void mmc2_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    switch (address >> 12) {
    case 0xA:
        c.prg = value & 15;
        if (c.board == 9)
            prg8(0, c.prg);
        else
            map_prg16(0, c.prg);
        break;
    case 0xB: case 0xC: case 0xD: case 0xE:
        c.reg[(address >> 12) - 0xB] = value & 31;
        mmc2_chr_apply();
        break;
    case 0xF: c.mirroring = (value & 1) ? 0 : 1; break;
    default: break;  // $8000-$9FFF
    }
}

void mmc2_chr_apply() {
    map_chr4(0, hw_cart.reg[hw_cart.chr0 & 1]);
    map_chr4(1, hw_cart.reg[2 + (hw_cart.chr1 & 1)]);
}

// The first dot without a read strobe after a recorded pattern fetch tests
// its address. The MMC2's left latch wants the exact second-plane addresses
// $0FD8 / $0FE8; the MMC4 and both right latches take the eight-byte ranges.
void mmc2_ppu_rd(uint8_t active) {
    cart_state& c = hw_cart;
    if (active || !c.pattern_pending) return;
    c.pattern_pending = 0;
    const uint16_t a = c.pattern_addr;
    const uint16_t key = (c.board == 10 || (a & 0x1000)) ? (a & 0x1FF8) : a;
    switch (key) {
    case 0x0FD8: c.chr0 = 0; break;
    case 0x0FE8: c.chr0 = 1; break;
    case 0x1FD8: c.chr1 = 0; break;
    case 0x1FE8: c.chr1 = 1; break;
    default: return;
    }
    mmc2_chr_apply();
}
