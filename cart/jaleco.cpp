// Jaleco boards: the SS88006 (18) with nibble-written bank registers and a
// 16-bit IRQ counter of selectable width, and the simple latches JF-17 (72),
// JF-19 (92), JF-13 (86), J87 (87), JF-10 (101) and JF-11/14 (140).
#include "cart/boards.h"

namespace {

void set_nibble(uint8_t& r, uint16_t address, uint8_t value) {
    if (address & 1)
        r = uint8_t((r & 0x0F) | ((value & 0x0F) << 4));
    else
        r = uint8_t((r & 0xF0) | (value & 0x0F));
}

}  // namespace

void jaleco_apply() {
    cart_state& c = hw_cart;
    const jaleco_state& j = c.jaleco;
    for (uint32_t i = 0; i < 3; ++i) map_prg8(i, j.prg[i] & 0x3Fu);
    map_prg8(3, c.prg_pages / 2 - 1);
    for (uint32_t i = 0; i < 8; ++i) map_chr1(i, j.chr[i]);
    c.mirroring = j.mirror & 3;  // horizontal, vertical, one-screen 0, one-screen 1
    c.wram_readable = c.wram_present && (j.ram_ctrl & 1);
    c.wram_writable = c.wram_present && (j.ram_ctrl & 3) == 3;
}

void jaleco_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    jaleco_state& j = c.jaleco;
    if (address < 0x8000) return;
    if (address >= 0xF000) {
        switch (address & 3) {
        case 0:
            j.counter = uint16_t(j.reload[0] | j.reload[1] << 4 | j.reload[2] << 8 | j.reload[3] << 12);
            c.irq_out = 0;
            break;
        case 1:
            j.irq_ctrl = value & 15;
            c.irq_out = 0;
            break;
        case 2: j.mirror = value & 3; break;
        default: break;
        }
    } else {
        const unsigned r = ((address >> 11) & 0x0E) | ((address >> 1) & 1);
        if (r <= 2) {
            set_nibble(j.prg[r], address, value);
        } else if (r == 3) {
            if (!(address & 1)) j.ram_ctrl = value & 15;
        } else if (r <= 11) {
            set_nibble(j.chr[r - 4], address, value);
        } else {
            j.reload[(r - 12) * 2 + (address & 1)] = value & 15;
        }
    }
    jaleco_apply();
}

void jaleco_clock() {
    cart_state& c = hw_cart;
    jaleco_state& j = c.jaleco;
    if (!(j.irq_ctrl & 1)) return;
    const uint16_t mask = (j.irq_ctrl & 8) ? 0x000F
                          : (j.irq_ctrl & 4) ? 0x00FF
                          : (j.irq_ctrl & 2) ? 0x0FFF
                                             : 0xFFFF;
    if ((j.counter & mask) == 0) c.irq_out = 1;
    j.counter = uint16_t((j.counter & ~mask) | ((j.counter - 1) & mask));
}

// JF-17 and JF-19: bank loads happen on a rising edge of bits 7 (PRG) and
// 6 (CHR) of the latch; the written value meets the ROM byte on the bus.
void jaleco_latch_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    const uint8_t v = value & cart_prg_byte(address);
    const uint8_t rising = v & uint8_t(~c.latch);
    if (rising & 0x80) map_prg16(c.board == 72 ? 0 : 1, v & 15u);
    if (rising & 0x40) map_chr8(v & 15u);
    c.latch = v;
}

// $6000-$7FFF latches of boards 86, 87, 101 and 140; true when the write was
// taken (it never reaches cartridge RAM).
bool jaleco_low_write(uint16_t address, uint8_t value) {
    const cart_state& c = hw_cart;
    if (address < 0x6000 || address >= 0x8000) return false;
    switch (c.board) {
    case 86:
        if (address < 0x7000) {
            map_prg32((value >> 4) & 3u);
            map_chr8(((value >> 4) & 4u) | (value & 3u));
        }
        break;
    case 87: map_chr8((value & ~3u) | ((value & 1u) << 1) | ((value >> 1) & 1u)); break;
    case 101: map_chr8(value); break;
    case 140:
        map_prg32((value >> 4) & 3u);
        map_chr8(value & 15u);
        break;
    default: return false;
    }
    return true;
}
