// The PPU's multiplexed VRAM bus: a 14-bit address whose low byte shares the
// data lines and is held by the external octal latch, the single byte access
// every fetch uses, and the write strobe of the latch chains that turn CPU
// $2007 accesses into bus cycles a few dots later (the chains' half-dot steps
// are inline in ppu_internal.h, for the dot loops).
#include "cart/cart.h"
#include "machine/ppu.h"
#include "machine/ppu_internal.h"

using namespace ppu_detail;

namespace {

// Byte offset in the CHR buffer of a pattern address on the bus.
inline uint32_t chr_offset(uint16_t p, unsigned page) {
    if (hw_cart.board == BOARD_MMC5) return hw_cart_mmc5_chr_index(p);
    uint32_t off = (p & 0x3FF) | hw_cart.chr_off[page];
    if (hw_cart.chr_is_ram && hw_cart.chr_size) off %= hw_cart.chr_size;
    return off;
}

// A CHR RAM buffer of size 0 has nothing to write into.
inline bool chr_can_store(unsigned page) {
    return hw_cart.chr_writable[page] && hw_cart.chr_data &&
           !(hw_cart.chr_is_ram && hw_cart.chr_size == 0);
}

}  // namespace

// The $2007 write strobe: store write_data at the address on the bus.
void ppu_detail::store_write_data() {
    uint16_t a = uint16_t(ppu.octal_latch | (ppu.vbus & 0x3F00));
    uint8_t value = ppu.write_data;
    if (in_palette_space(ppu.vbus)) {
        ppu.palette[a & ((a & 3) ? 0x1F : 0x0F)] = value & 0x3F;
    } else if (a & 0x2000) {
        if (!hw_cart_nt_write(a, value)) ppu.nametable[nametable_index(a)] = value;
    } else if (!ppu.pal_enable) {
        unsigned page = (a >> 10) & 7;
        if (hw_cart.ciram_pages & (1u << page)) {
            ppu.nametable[(a & 0x03FF) | ciram_page_offset(page)] = value;
        } else if (chr_can_store(page)) {
            hw_cart.chr_data[chr_offset(a, page)] = value;
        }
    }
}

uint16_t ppu_detail::nametable_index(uint16_t a) {
    if (hw_board_has(hw_cart.board, BOARD_DRIVES_A10))
        return uint16_t((a & 0x03FF) | (hw_cart_nt_a10(a) & 0x0400));
    return mirrored_index(a);
}

// Every other access: board hooks, write strobe, strobe-less cycles.
uint8_t ppu_detail::vram_access() {
    uint16_t vb = ppu.vbus;
    uint8_t low = uint8_t(vb);
    uint8_t byte;
    if (vb & 0x2000) {
        uint16_t a = uint16_t(ppu.octal_latch | (vb & 0x3F00));
        byte = low;
        if (!hw_cart_nt_read(a, ppu.rd, &byte)) byte = ppu.nametable[nametable_index(a)];
    } else {
        unsigned page = (vb >> 10) & 7;
        if (hw_cart.ciram_pages & (1u << page)) {
            uint8_t& cell =
                ppu.nametable[(ppu.octal_latch | (vb & 0x0300)) | ciram_page_offset(page)];
            byte = ppu.rd ? cell : low;
            if (ppu.wr) cell = low;
        } else {
            uint16_t p = uint16_t(ppu.octal_latch | (vb & 0x1F00));
            byte = ppu.rd ? hw_cart_chr_read(p) : low;
            // A fetch while the write strobe is still up stores the bus byte.
            if (ppu.wr && chr_can_store(page)) hw_cart.chr_data[chr_offset(p, page)] = low;
        }
    }
    ppu.vbus = uint16_t((vb & 0xFF00) | byte);
    return byte;
}
