// Sunsoft-1 (184), Sunsoft-2 on the Sunsoft-3 and -3R boards (89, 93),
// Sunsoft-3 (67) and Sunsoft-4 (68).
#include "cart/boards.h"

namespace {

// Mirroring register values 0-3: vertical, horizontal, one-screen 0, one-screen 1.
constexpr uint8_t MIRROR_VH01[4] = {1, 0, 2, 3};

}  // namespace

// Sunsoft-1: $6000-$7FFF holds two 4 KB CHR banks; nothing reaches RAM.
bool sunsoft1_write(uint16_t address, uint8_t value) {
    if (address < 0x6000 || address >= 0x8000) return false;
    map_chr4(0, value & 7u);
    map_chr4(1, ((value >> 4) & 3u) | 4u);
    return true;
}

// Sunsoft-2: one latch with bus conflicts. Board 89 switches 8 KB CHR and
// one-screen mirroring; board 93 has CHR RAM with an enable bit.
void sunsoft2_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    const uint8_t v = value & cart_prg_byte(address);
    c.latch = v;
    map_prg16(0, (v >> 4) & 7u);
    if (c.board == 89) {
        map_chr8(((v >> 4) & 8u) | (v & 7u));
        c.mirroring = (v & 0x08) ? 3 : 2;
    } else {
        c.ctrl = v & 1;
        for (uint8_t& w : c.chr_writable) w = (c.chr_is_ram && (v & 1)) ? 1 : 0;
    }
}

// Sunsoft-3: registers on the odd 2 KB ranges of $8000-$FFFF.
void sunsoft3_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    if (address < 0x8000) return;
    const unsigned range = unsigned(address - 0x8000) >> 11;
    switch (range) {
    case 0: c.irq_out = 0; break;
    case 1: case 3: case 5: case 7: map_chr2(range >> 1, value); break;
    case 9:
        // Two writes load the counter, high byte first.
        if (c.irq_mode == 0)
            c.irq_counter16 = uint16_t((c.irq_counter16 & 0x00FF) | (value << 8));
        else
            c.irq_counter16 = uint16_t((c.irq_counter16 & 0xFF00) | value);
        c.irq_mode ^= 1;
        break;
    case 11:
        c.irq_enable = (value >> 4) & 1;
        c.irq_mode = 0;
        break;
    case 13: c.mirroring = MIRROR_VH01[value & 3]; break;
    case 15: map_prg16(0, value); break;
    default: break;
    }
}

void sunsoft3_clock() {
    cart_state& c = hw_cart;
    if (!c.irq_enable) return;
    if (c.irq_counter16-- == 0) {
        c.irq_enable = 0;
        c.irq_out = 1;
    }
}

// Sunsoft-4: 2 KB CHR banks, and nametables that can come from CHR ROM.
void sunsoft4_apply() {
    cart_state& c = hw_cart;
    for (uint32_t i = 0; i < 4; ++i) map_chr2(i, c.reg[i]);
    map_prg16(0, c.prg & 15u);
    map_prg16(1, c.prg_pages / 4 - 1);
    c.mirroring = MIRROR_VH01[c.ctrl & 3];
    c.wram_readable = c.wram_writable = (c.prg >> 4) & 1;
}

void sunsoft4_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    switch (address & 0xF000) {
    case 0x8000: c.reg[0] = value; break;
    case 0x9000: c.reg[1] = value; break;
    case 0xA000: c.reg[2] = value; break;
    case 0xB000: c.reg[3] = value; break;
    case 0xC000: c.reg[4] = value | 0x80; break;
    case 0xD000: c.reg[5] = value | 0x80; break;
    case 0xE000: c.ctrl = value; break;
    case 0xF000: c.prg = value; break;
    default: return;
    }
    sunsoft4_apply();
}

bool sunsoft4_nt_read(uint16_t address, uint8_t strobe, uint8_t* out) {
    const cart_state& c = hw_cart;
    if (!(c.ctrl & 0x10)) return false;
    if (!strobe) return true;
    bool upper;  // nametable from R5 instead of R4
    if (c.header.four_screen) {
        upper = ((address >> 10) & 3) != 0;
    } else {
        switch (c.mirroring) {
        case 3: upper = true; break;
        case 1: upper = (address & 0x400) != 0; break;
        case 0: upper = (address & 0x800) != 0; break;
        default: upper = false; break;
        }
    }
    const uint32_t page = c.reg[upper ? 5 : 4] & (c.chr_pages - 1);
    *out = c.chr_data[(page << 10) | (address & 0x3FF)];
    return true;
}

bool sunsoft4_nt_write(uint16_t, uint8_t) {
    // With CHR-ROM nametables the write has nowhere to go.
    return (hw_cart.ctrl & 0x10) != 0;
}
