// Konami VRC2 and VRC4 (boards 21, 22, 23, 25), VRC1 (75) and VRC3 (73).
//
// The VRC2/VRC4 chip decodes its registers from two CPU address lines, and
// the boards wire different lines to them: the board number and the NES 2.0
// submapper say which, and an image without a submapper answers to both
// candidate wirings of its board. The VRC2 is board 22, or 23/25 with
// submapper 3; everything else here is a VRC4 with the prescaled IRQ counter.
#include "cart/boards.h"
#include "cart/vrc_irq.h"
#include "machine/bus.h"

namespace {

void prg8(uint32_t slot, uint32_t bank) {
    for (uint32_t i = 0; i < 2; ++i)
        hw_cart.prg_off[slot * 2 + i] = ((bank * 2 + i) & (hw_cart.prg_pages - 1)) << 12;
}

bool is_vrc2() {
    const cart_state& c = hw_cart;
    return c.board == 22 || ((c.board == 23 || c.board == 25) && c.header.submapper == 3);
}

void vrc1_chr() {
    const cart_state& c = hw_cart;
    map_chr4(0, c.chr0 | ((c.ctrl & 2) ? 16u : 0u));
    map_chr4(1, c.chr1 | ((c.ctrl & 4) ? 16u : 0u));
}

// The 2-bit register number of a $8000-$FFFF address.
uint8_t vrc24_register(uint16_t a) {
    const cart_state& c = hw_cart;
    uint32_t e, f;
    switch (c.board) {
    case 21: e = (a >> 1) & 3; f = (a >> 6) & 3; break;
    case 23: e = a & 3; f = (a >> 2) & 3; break;
    default:  // 22, 25: the two lines cross
        e = ((a >> 1) & 1) | ((a & 1) << 1);
        f = ((a >> 2) & 1) << 1 | ((a >> 3) & 1);
        break;
    }
    const uint8_t sub = c.header.submapper;
    if (c.board == 22 || sub == 1 || sub == 3) return uint8_t(e);
    if (sub == 2) return uint8_t(f);
    return uint8_t(e | f);
}

}  // namespace

void vrc24_power_on() {
    hw_cart.reg[1] = 1;
    hw_cart.irq_prescaler = 341;
    vrc24_apply();
}

void vrc24_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    const bool vrc2 = is_vrc2();
    const uint8_t g = vrc24_register(address);
    switch (address >> 12) {
    case 0x8: c.reg[0] = value & 31; break;
    case 0x9:
        if (vrc2 || g == 0)
            c.mirror_reg = value;
        else if (g == 2)
            c.ctrl = value & 3;
        break;
    case 0xA: c.reg[1] = value & 31; break;
    case 0xF:
        if (vrc2) return;
        switch (g) {
        case 0: c.irq_latch = uint8_t((c.irq_latch & 0xF0) | (value & 15)); break;
        case 1: c.irq_latch = uint8_t((c.irq_latch & 0x0F) | (value & 15) << 4); break;
        case 2: vrc_irq_control(value); break;
        default: vrc_irq_ack(); break;
        }
        return;
    default: {  // $B000-$EFFF: CHR registers in 4-bit halves
        uint16_t& r = c.vrc_chr[((address >> 12) - 11) * 2 + (g >> 1)];
        if (g & 1)
            r = uint16_t((r & 0x0F) | (value & (vrc2 ? 15 : 31)) << 4);
        else
            r = uint16_t((r & 0x1F0) | (value & 15));
        break;
    }
    }
    vrc24_apply();
}

void vrc24_apply() {
    static constexpr uint8_t mirror[4] = {1, 0, 2, 3};
    cart_state& c = hw_cart;
    const bool vrc2 = is_vrc2();
    const uint32_t last = c.prg_pages / 2 - 1;
    if (!vrc2 && (c.ctrl & 2)) {
        prg8(0, last - 1);
        prg8(2, c.reg[0]);
    } else {
        prg8(0, c.reg[0]);
        prg8(2, last - 1);
    }
    prg8(1, c.reg[1]);
    prg8(3, last);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t bank = c.board == 22 ? (c.vrc_chr[i] >> 1) : c.vrc_chr[i];
        c.chr_off[i] = (bank & (c.chr_pages - 1)) << 10;
    }
    c.mirroring = mirror[c.mirror_reg & (vrc2 ? 1 : 3)];
    c.wram_readable = c.wram_writable = vrc2 ? 1 : (c.ctrl & 1);
}

// $6000-$7FFF before the generic RAM rule. A VRC2 without RAM has a one-bit
// latch at $6000-$6FFF (only bit 0 is driven) and nothing at $7000-$7FFF; a
// VRC4 with 2 KB of RAM does not answer at $7000-$7FFF.
bool vrc24_ram_read(uint16_t address, uint8_t* value, bool* driven) {
    const cart_state& c = hw_cart;
    if (is_vrc2() && !c.wram_present) {
        *driven = address < 0x7000;
        if (*driven) *value = uint8_t((*value & 0xFE) | (c.latch & 1));
        return true;
    }
    if (!is_vrc2() && c.wram_size == 2048 && address >= 0x7000) {
        *driven = false;
        return true;
    }
    return false;
}

bool vrc24_ram_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    if (is_vrc2() && !c.wram_present) {
        if (address < 0x7000) c.latch = value & 1;
        return true;
    }
    return !is_vrc2() && c.wram_size == 2048 && address >= 0x7000;
}

void vrc24_cpu_clock() {
    if (!is_vrc2()) vrc_irq_clock();
}

// VRC1: three 8 KB PRG registers, two 4 KB CHR registers whose bit 4 sits in
// the mirroring register; $E000-$FFFF stays on the last 8 KB.
void vrc1_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    switch (address >> 12) {
    case 0x8: prg8(0, value & 15); break;
    case 0x9:
        c.ctrl = value;
        c.mirroring = (value & 1) ? 0 : 1;
        break;
    case 0xA: prg8(1, value & 15); break;
    case 0xC: prg8(2, value & 15); break;
    case 0xE: c.chr0 = value & 15; break;
    case 0xF: c.chr1 = value & 15; break;
    default: break;  // $B000, $D000
    }
    vrc1_chr();
}

// VRC3: a 16 KB PRG register and a 16-bit up-counter (or 8-bit, leaving the
// high byte alone) clocked every CPU cycle.
void vrc3_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    const uint32_t n = address >> 12;
    switch (n) {
    case 0x8: case 0x9: case 0xA: case 0xB: {
        const uint32_t shift = (n - 8) * 4;
        c.irq_latch16 = uint16_t((c.irq_latch16 & ~(15u << shift)) | (value & 15u) << shift);
        break;
    }
    case 0xC:
        c.irq_mode = value & 7;
        c.irq_enable = (value >> 1) & 1;
        c.irq_out = 0;
        if (value & 2) {
            c.irq_counter16 = c.irq_latch16;
            c.write_cycle = hw.cycles + 1;
        }
        break;
    case 0xD:
        c.irq_out = 0;
        c.irq_enable = c.irq_mode & 1;
        break;
    case 0xF:
        c.prg = value & 7;
        map_prg16(0, c.prg);
        break;
    default: break;  // $E000
    }
}

void vrc3_cpu_clock() {
    cart_state& c = hw_cart;
    if (!c.irq_enable || hw.cycles == c.write_cycle) return;
    const uint16_t mask = (c.irq_mode & 4) ? 0x00FF : 0xFFFF;
    if ((c.irq_counter16 & mask) != mask) {
        c.irq_counter16++;
    } else {
        c.irq_counter16 = uint16_t((c.irq_counter16 & ~mask) | (c.irq_latch16 & mask));
        c.irq_out = 1;
    }
}
