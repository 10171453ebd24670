// Irem boards: G-101 (32), H3001 (65) with its 16-bit IRQ counter, LROG017
// (77) with mixed CHR ROM and RAM, 74HC161 / JF-16 (78) and TAM-S1 (97).
#include "cart/boards.h"

namespace {

// A 1 KB CHR page written by the $B000-$BFFF registers, kept to 8 bits.
void set_chr_page(uint16_t address, uint8_t value) {
    const uint32_t bank = uint8_t(value & (hw_cart.chr_pages - 1));
    hw_cart.chr_off[address & 7] = bank << 10;
}

}  // namespace

void irem_g101_apply() {
    cart_state& c = hw_cart;
    const bool sub1 = c.header.submapper == 1;
    const bool swap = !sub1 && (c.ctrl & 2);
    const uint32_t second_last = c.prg_pages / 2 - 2;
    map_prg8(swap ? 2 : 0, c.reg[0] & 0x1Fu);
    map_prg8(swap ? 0 : 2, second_last);
    map_prg8(1, c.reg[1] & 0x1Fu);
    map_prg8(3, c.prg_pages / 2 - 1);
    if (sub1)
        c.mirroring = 3;
    else
        c.mirroring = (c.ctrl & 1) ? 0 : 1;
}

void irem_g101_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    if (address < 0x8000 || address >= 0xC000) return;
    switch ((address - 0x8000) >> 12) {
    case 0: c.reg[0] = value; irem_g101_apply(); break;
    case 1: c.ctrl = value; irem_g101_apply(); break;
    case 2: c.reg[1] = value; irem_g101_apply(); break;
    default: set_chr_page(address, value); break;
    }
}

void irem_h3001_apply() {
    static constexpr uint8_t MIRROR[4] = {1, 2, 0, 2};
    cart_state& c = hw_cart;
    // The chip has six bank bits: the fixed banks sit at the end of 512 KB.
    const uint32_t last = (c.prg_pages / 2 - 1) & 0x3F;
    const uint32_t second_last = (c.prg_pages / 2 - 2) & 0x3F;
    const bool swap = (c.ctrl & 0x80) != 0;
    map_prg8(swap ? 2 : 0, c.reg[0]);
    map_prg8(swap ? 0 : 2, second_last);
    map_prg8(1, c.reg[1]);
    map_prg8(3, last);
    c.mirroring = MIRROR[(c.mirror_reg >> 6) & 3];
}

void irem_h3001_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    if (address < 0x8000 || address >= 0xC000) return;
    switch ((address - 0x8000) >> 12) {
    case 0: c.reg[0] = value; irem_h3001_apply(); break;
    case 1:
        switch (address & 7) {
        case 0: c.ctrl = value; irem_h3001_apply(); break;
        case 1: c.mirror_reg = value; irem_h3001_apply(); break;
        case 3: c.irq_enable = (value >> 7) & 1; c.irq_out = 0; break;
        case 4: c.irq_counter16 = c.irq_latch16; c.irq_out = 0; break;
        case 5: c.irq_latch16 = uint16_t((c.irq_latch16 & 0x00FF) | (value << 8)); break;
        case 6: c.irq_latch16 = uint16_t((c.irq_latch16 & 0xFF00) | value); break;
        default: break;
        }
        break;
    case 2: c.reg[1] = value; irem_h3001_apply(); break;
    default: set_chr_page(address, value); break;
    }
}

void irem_h3001_clock() {
    cart_state& c = hw_cart;
    if (c.irq_enable && c.irq_counter16 != 0 && --c.irq_counter16 == 0) c.irq_out = 1;
}

// LROG017: $0000-$07FF a 2 KB CHR ROM bank, $0800-$1FFF the 6 KB of CHR RAM
// that follows the ROM in the CHR buffer.
void irem77_chr(uint32_t bank) {
    cart_state& c = hw_cart;
    map_chr2(0, bank);
    for (uint32_t i = 2; i < 8; ++i) {
        c.chr_off[i] = c.chr_ram_offset + (i - 2) * 1024;
        c.chr_writable[i] = 1;
    }
    c.chr_writable[0] = c.chr_writable[1] = 0;
}

// Latches of boards 77, 78 and 97.
void irem_latch_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    switch (c.board) {
    case 77: {
        const uint8_t v = value & cart_prg_byte(address);
        c.latch = v;
        map_prg32(v & 15u);
        irem77_chr(v >> 4);
        break;
    }
    case 78: {
        const uint8_t v = value & cart_prg_byte(address);
        c.latch = v;
        map_prg16(0, v & 7u);
        map_chr8(v >> 4);
        if (c.header.submapper == 3)
            c.mirroring = (v >> 3) & 1;
        else
            c.mirroring = (v & 0x08) ? 3 : 2;
        break;
    }
    case 97:
        if (address >= 0xC000) break;
        c.latch = value;
        map_prg16(1, value & 0x1Fu);
        c.mirroring = (value >> 7) & 1;
        break;
    default: break;
    }
}
