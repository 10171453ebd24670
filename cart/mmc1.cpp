// MMC1 (boards 1 and 155): five one-bit serial writes load a 5-bit register.
// The large variants hang off the CHR registers: the 512 KB outer PRG bank
// and the PRG RAM bank follow the CHR register in effect, which in 4 KB CHR
// mode is selected by PPU A12, so these boards watch the PPU address bus.
#include "cart/boards.h"
#include "machine/bus.h"

namespace {

// MMC1A: board 155, or board 1 marked as such in a NES 2.0 header. It has no
// PRG RAM disable and, in the 16 KB PRG modes, a bypass of the PRG register
// through its bit 4.
bool is_mmc1a() {
    return hw_cart.board == 155 || (hw_cart.header.nes2 && hw_cart.header.submapper == 3);
}

bool nes2_submapper(uint8_t sub) { return hw_cart.header.nes2 && hw_cart.header.submapper == sub; }

}  // namespace

void mmc1_power_on() {
    hw_cart.ctrl = 0x0C;
    hw_cart.shift = hw_cart.shift_count = 0;
    hw_cart.chr0 = hw_cart.chr1 = hw_cart.prg = 0;
    mmc1_apply();
}

void mmc1_write(uint16_t address, uint8_t value) {
    // The second write of a read-modify-write instruction lands on the very
    // next cycle; the serial port ignores it.
    if (hw.cycles == hw_cart.write_cycle + 1) return;
    hw_cart.write_cycle = hw.cycles;
    if (value & 0x80) {
        hw_cart.shift = hw_cart.shift_count = 0;
        hw_cart.ctrl |= 0x0C;
        mmc1_apply();
        return;
    }
    hw_cart.shift = uint8_t(((value & 1) << 4) | (hw_cart.shift >> 1));
    if (++hw_cart.shift_count < 5) return;
    uint8_t data = hw_cart.shift;
    hw_cart.shift = hw_cart.shift_count = 0;
    switch ((address >> 13) & 3) {
    case 0: hw_cart.ctrl = data; break;
    case 1: hw_cart.chr0 = data; break;
    case 2: hw_cart.chr1 = data; break;
    default: hw_cart.prg = data; break;
    }
    mmc1_apply();
}

void mmc1_apply() {
    static constexpr uint8_t mirror[4] = {2, 3, 1, 0};
    cart_state& c = hw_cart;
    const bool mmc1a = is_mmc1a();

    if (nes2_submapper(7))
        c.mirroring = c.header.mirroring ? 1 : 0;
    else
        c.mirroring = mirror[c.ctrl & 3];

    const uint8_t in_effect = ((c.ctrl & 0x10) && c.a12) ? c.chr1 : c.chr0;
    const uint32_t outer = c.prg_pages >= 65 ? (in_effect & 0x10) : 0;
    const uint32_t bank = outer | (c.prg & 0x0F);
    switch ((c.ctrl >> 2) & 3) {
    case 0:
    case 1: map_prg32(bank >> 1); break;
    case 2:
        map_prg16(0, (mmc1a && (c.prg & 0x10)) ? (outer | (c.prg & 0x08)) : outer);
        map_prg16(1, bank);
        break;
    default:
        map_prg16(0, bank);
        map_prg16(1, (mmc1a && (c.prg & 0x10)) ? (outer | (c.prg & 0x08) | 7) : (outer | 0x0F));
        break;
    }
    if (nes2_submapper(5)) {  // fixed 32 KB
        for (uint32_t i = 0; i < 8; ++i) c.prg_off[i] = (i * 4096) & (c.prg_pages * 4096 - 4096);
    }

    if (c.ctrl & 0x10) {
        map_chr4(0, c.chr0);
        map_chr4(1, c.chr1);
    } else {
        map_chr8(c.chr0 >> 1);
    }

    uint32_t ram_bank = 0;
    if (c.chr_pages >= 9 && c.wram_size >= 16384)
        ram_bank = (in_effect >> 4) & 1;
    else if (c.wram_size == 32768)
        ram_bank = (in_effect >> 2) & 3;
    else if (c.wram_size == 16384)
        ram_bank = (in_effect >> 3) & 1;
    c.wram_base = ram_bank * 8192;

    bool disabled = (c.prg & 0x10) && !mmc1a;
    // SNROM-type boards: the CHR register's bit 4 is a second RAM enable.
    if (c.chr_pages < 9 && c.prg_pages < 65 && c.wram_size == 8192 && (in_effect & 0x10))
        disabled = true;
    c.wram_readable = c.wram_writable = disabled ? 0 : 1;
}

// A12 picks the CHR register in effect only in 4 KB CHR mode, and that
// register reaches only the 512 KB outer bank, the PRG RAM bank and the SNROM
// RAM enable: when chr0 and chr1 agree on every bit those use here, an A12
// change re-applies the same mapping.
bool mmc1_a12_passive() {
    const cart_state& c = hw_cart;
    if (!(c.ctrl & 0x10)) return true;
    uint8_t used = 0;
    if (c.prg_pages >= 65) used |= 0x10;
    if (c.chr_pages >= 9 && c.wram_size >= 16384)
        used |= 0x10;
    else if (c.wram_size == 32768)
        used |= 0x0C;
    else if (c.wram_size == 16384)
        used |= 0x08;
    if (c.chr_pages < 9 && c.prg_pages < 65 && c.wram_size == 8192) used |= 0x10;
    return ((c.chr0 ^ c.chr1) & used) == 0;
}

void mmc1_ppu_addr(uint16_t address) {
    uint8_t a12 = (address >> 12) & 1;
    if (a12 == hw_cart.a12) return;
    hw_cart.a12 = a12;
    // In 8 KB CHR mode the register in effect does not depend on A12.
    if (hw_cart.ctrl & 0x10) mmc1_apply();
}
