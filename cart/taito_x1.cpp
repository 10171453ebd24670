// Taito X1-005 (80, and 207 with nametable A10 from the CHR registers) and
// X1-017 (82, and 552 with the PRG bank bits reversed). Registers sit at
// $7EF0-$7EFF; the internal RAM opens only for its key bytes.
#include "cart/boards.h"

namespace {

bool is_x1_017() { return hw_cart.board == 82 || hw_cart.board == 552; }

uint32_t prg_bank(uint8_t r) {
    switch (hw_cart.board) {
    case 82: return (r >> 2) & 15u;
    case 552: {
        uint32_t b = 0;
        for (unsigned i = 0; i < 6; ++i) b |= ((r >> i) & 1u) << (5 - i);
        return b;
    }
    default: return r & 0x3Fu;
    }
}

// X1-017 RAM: $6000-$67FF, $6800-$6FFF and $7000-$73FF, each with its key.
constexpr uint8_t RAM_KEY[3] = {0xCA, 0x69, 0x84};

// The wram offset of an open RAM byte, or -1 when the address is not RAM now.
int32_t ram_index(uint16_t address) {
    const cart_state& c = hw_cart;
    if (!c.wram_present || !c.wram_size || address < 0x6000) return -1;
    if (is_x1_017()) {
        if (address >= 0x7400) return -1;
        const unsigned part = address < 0x6800 ? 0 : address < 0x7000 ? 1 : 2;
        if (c.vrc_chr[part] != RAM_KEY[part]) return -1;
        return int32_t((address - 0x6000u) % c.wram_size);
    }
    if (address < 0x7F00 || c.vrc_chr[0] != 0xA3) return -1;
    return int32_t((address & 0x7Fu) % c.wram_size);  // 128 bytes seen twice
}

}  // namespace

void taito_x1_apply() {
    cart_state& c = hw_cart;
    map_prg8(0, prg_bank(c.reg[6]));
    map_prg8(1, prg_bank(c.reg[7]));
    map_prg8(2, prg_bank(c.chr0));
    map_prg8(3, c.prg_pages / 2 - 1);
    // Two 2 KB banks (1 KB units, bit 0 ignored) and four 1 KB banks; the
    // X1-017 can exchange the two pattern halves.
    const uint32_t lo = (is_x1_017() && (c.ctrl & 2)) ? 4 : 0;
    const uint32_t hi = 4 - lo;
    for (uint32_t i = 0; i < 2; ++i) {
        map_chr1(lo + i * 2, c.reg[i] & 0xFEu);
        map_chr1(lo + i * 2 + 1, (c.reg[i] & 0xFEu) + 1);
    }
    for (uint32_t i = 0; i < 4; ++i) map_chr1(hi + i, c.reg[2 + i]);
    if (c.board != 207) c.mirroring = c.ctrl & 1;
}

void taito_x1_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    if ((address & 0xFFF0) == 0x7EF0) {
        const unsigned r = address & 15;
        if (r <= 5) {
            c.reg[r] = value;
        } else if (r == 6) {
            c.ctrl = value;
        } else if (is_x1_017()) {
            switch (r) {
            case 7: case 8: case 9: c.vrc_chr[r - 7] = value; break;
            case 10: c.reg[6] = value; break;
            case 11: c.reg[7] = value; break;
            case 12: c.chr0 = value; break;
            default: return;
            }
        } else {
            switch (r) {
            case 8: case 9: c.vrc_chr[0] = value; break;
            case 10: case 11: c.reg[6] = value; break;
            case 12: case 13: c.reg[7] = value; break;
            case 14: case 15: c.chr0 = value; break;
            default: return;
            }
        }
        taito_x1_apply();
        return;
    }
    const int32_t i = ram_index(address);
    if (i >= 0) c.wram[i] = value;
}

bool taito_x1_read(uint16_t address, uint8_t* value) {
    const int32_t i = ram_index(address);
    if (i < 0) return false;
    *value = hw_cart.wram[i];
    return true;
}

// Board 207: CHR register bit 7 is nametable A10, R0 for $2000/$2400 and R1
// for $2800/$2C00.
uint16_t taito_x1_nt_a10(uint16_t address) {
    const uint8_t r = hw_cart.reg[(address >> 11) & 1];
    return (r & 0x80) ? 0x400 : 0;
}
