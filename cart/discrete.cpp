// Discrete and latch boards: a value written to a register window picks a
// PRG bank, a CHR bank and sometimes the mirroring. Board 40 adds a CPU-cycle
// IRQ counter, board 96 switches CHR by following nametable fetches, board
// 185 hides its CHR ROM until a key or a few $2007 reads.
//
// Boards with a bus conflict latch the written value ANDed with the byte the
// CPU reads at that address (the ROM fights the CPU on the data bus).
#include "cart/boards.h"
#include "machine/bus.h"

namespace {

uint8_t conflict(uint16_t address, uint8_t value) { return value & cart_prg_byte(address); }

// NINA-001 registers at $7FFD-$7FFF instead of the BNROM latch.
bool board34_is_nina() {
    const cart_state& c = hw_cart;
    if (c.header.prg_rom == 0) return c.chr_pages > 8;
    return c.header.submapper == 1 || (c.header.submapper == 0 && c.header.chr_rom > 8192);
}

// Caltron 6-in-1: outer register from the address of a $6000-$67FF write,
// inner CHR bank from a $8000-$FFFF write.
void caltron_map() {
    const cart_state& c = hw_cart;
    map_prg32(c.prg);
    map_chr8(uint32_t(c.chr0) * 4 | c.latch);
}

}  // namespace

void uxrom_write(uint8_t value) {
    hw_cart.latch = value;
    map_prg16(0, value);
}

void cnrom_write(uint8_t value) {
    hw_cart.latch = value;
    map_chr8(value);
}

void axrom_write(uint8_t value) {
    hw_cart.latch = value;
    map_prg32(value & 7u);
    hw_cart.mirroring = (value & 0x10) ? 3 : 2;
}

void gxrom_write(uint8_t value) {
    hw_cart.latch = value;
    map_prg32((value >> 4) & 3u);
    map_chr8(value & 3u);
}

// Active Enterprises: the bank comes from the written address.
void action52_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    c.latch = uint8_t(address);
    c.chr1 = uint8_t(address >> 8);
    c.chr0 = value & 3;
    const uint32_t chip = (address >> 11) & 3;
    // The 1.5 MB image has no second chip; its third 512 KB holds chip 3.
    const bool three_chips = c.prg_size == 0x180000;
    const uint32_t base = (chip == 3 && three_chips) ? 64 : chip * 32;
    const uint32_t n = base | ((address >> 6) & 31u);
    if (address & 0x20) {
        map_prg16(0, n);
        map_prg16(1, n);
    } else {
        map_prg16(0, n & ~1u);
        map_prg16(1, n | 1u);
    }
    if (three_chips && chip == 2)
        for (uint32_t& w : c.prg_off) w |= CART_PRG_OPEN_BUS;
    map_chr8((address & 15u) * 4 | (value & 3u));
    c.mirroring = (address & 0x2000) ? 0 : 1;
}

// Oeka Kids: $0000-$0FFF follows the nametable quadrant last fetched, $1000
// the last 4 KB of the selected 16 KB block.
void oeka_apply() {
    const cart_state& c = hw_cart;
    map_chr4(0, (c.ctrl & 4u) | c.chr0);
    map_chr4(1, (c.ctrl & 4u) | 3u);
}

// The first dot of a run of nametable addresses latches PPU A8-A9.
void oeka_ppu_addr(uint16_t address) {
    cart_state& c = hw_cart;
    if ((address & 0x3000) == 0x2000 && (c.pattern_addr & 0x3000) != 0x2000) {
        c.chr0 = (address >> 8) & 3;
        oeka_apply();
    }
    c.pattern_addr = address;
}

// Board 185: CHR ROM answers only with the right key (submappers 4-7) or
// after the third $2007 read (submapper 0).
bool cnrom185_chr_enabled() {
    const cart_state& c = hw_cart;
    if (c.header.submapper != 0) return (c.latch & 3) == c.header.submapper - 4;
    return c.ppu_read_count > 2;
}

// NTDEC 2722: $8000 acknowledges and stops the counter, $A000 starts it,
// $E000 picks the 8 KB bank at $C000.
void ntdec_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    if (address < 0x8000) return;
    switch (address & 0xE000) {
    case 0x8000:
        c.irq_enable = 0;
        c.irq_out = 0;
        c.irq_counter16 = 0;
        break;
    case 0xA000:
        if (!c.irq_enable) c.write_cycle = hw.cycles + 1;
        c.irq_enable = 1;
        break;
    case 0xE000:
        c.prg = value & 7;
        map_prg8(2, c.prg);
        break;
    default: break;
    }
}

// The counter rests at 4096 with the IRQ raised until a $8000 write.
void ntdec_clock() {
    cart_state& c = hw_cart;
    if (c.irq_enable && hw.cycles != c.write_cycle && c.irq_counter16 < 4096) {
        if (++c.irq_counter16 == 4096) c.irq_out = 1;
    }
}

// $4020-$7FFF registers of boards 31, 34, 41, 79, 113 and 146; true when the
// write was taken and must not go on to cartridge RAM.
bool discrete_low_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    switch (c.board) {
    case 31:
        if (address < 0x5000 || address >= 0x6000) return false;
        c.reg[address & 7] = value;
        c.prg_off[address & 7] = (value & (c.prg_pages - 1)) << 12;
        return true;
    case 34:
        if (board34_is_nina()) {
            switch (address) {
            case 0x7FFD: map_prg32(value & 1u); break;
            case 0x7FFE: map_chr4(0, value & 15u); break;
            case 0x7FFF: map_chr4(1, value & 15u); break;
            default: break;
            }
        }
        return false;  // the registers sit over RAM: the write goes on
    case 41:
        if ((address & 0xF800) == 0x6000) {
            c.prg = address & 7;
            c.chr0 = (address >> 3) & 3;
            c.mirroring = (address & 0x20) ? 0 : 1;
            caltron_map();
        }
        return true;  // no RAM
    case 79:
    case 146:
        if ((address & 0xE100) != 0x4100) return false;
        c.latch = value;
        map_prg32((value >> 3) & 1u);
        map_chr8(value & 7u);
        return true;
    case 113:
        if ((address & 0xE100) != 0x4100) return false;
        c.latch = value;
        map_prg32((value >> 3) & 7u);
        map_chr8(((value >> 3) & 8u) | (value & 7u));
        c.mirroring = value >> 7;
        return true;
    default:
        return false;
    }
}

// $8000-$FFFF writes of the discrete boards (boards 2, 3 and 7 already carry
// the framework's bus conflict of submapper 2).
void discrete_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    switch (c.board) {
    case 2: uxrom_write(value); break;
    case 3: cnrom_write(value); break;
    case 7: axrom_write(value); break;
    case 66: gxrom_write(value); break;
    case 11:
    case 144: {
        // Death Race: bit 0 of the value is not driven, so it comes from ROM.
        const uint8_t v = conflict(address, c.board == 144 ? uint8_t(value | 1) : value);
        c.latch = v;
        map_prg32(v & 3u);
        map_chr8(v >> 4);
        break;
    }
    case 13: {
        const uint8_t v = conflict(address, value);
        c.latch = v;
        map_chr4(1, v & 3u);
        break;
    }
    case 34:
        if (board34_is_nina()) break;
        c.latch = conflict(address, value);
        map_prg32(c.latch);
        break;
    case 41:
        if (!(c.prg & 4)) break;
        c.latch = conflict(address, value) & 3;
        caltron_map();
        break;
    case 70:
    case 152: {
        const uint8_t v = conflict(address, value);
        c.latch = v;
        map_chr8(v & 15u);
        if (c.board == 70) {
            map_prg16(0, (v >> 4) & 15u);
        } else {
            map_prg16(0, (v >> 4) & 7u);
            c.mirroring = (v & 0x80) ? 3 : 2;
        }
        break;
    }
    case 71: {
        if (address >= 0xC000) {
            map_prg16(0, value & 15u);
            break;
        }
        bool mirror_window;
        if (!c.header.nes2)
            mirror_window = address >= 0x9000 && address < 0xA000;
        else
            mirror_window = c.header.submapper == 1 && address < 0xA000;
        if (mirror_window) c.mirroring = (value & 0x10) ? 3 : 2;
        break;
    }
    case 94: {
        const uint8_t v = conflict(address, value);
        c.latch = v;
        map_prg16(0, (v >> 2) & 7u);
        break;
    }
    case 148: {
        const uint8_t v = conflict(address, value);
        c.latch = v;
        map_prg32((v >> 3) & 1u);
        map_chr8(v & 7u);
        break;
    }
    case 180: {
        const uint8_t v = conflict(address, value);
        c.latch = v;
        map_prg16(1, v & 7u);
        break;
    }
    case 96: {
        const uint8_t v = conflict(address, value);
        c.latch = v;
        map_prg32(v & 3u);
        c.ctrl = v & 4;
        oeka_apply();
        break;
    }
    case 185: c.latch = conflict(address, value); break;
    case 228: action52_write(address, value); break;
    case 232:
        if (address < 0xC000) {
            c.ctrl = c.header.submapper == 1 ? uint8_t((value & 8) | ((value >> 2) & 4))
                                             : uint8_t((value >> 1) & 0x0C);
        } else {
            c.prg = value & 3;
        }
        map_prg16(0, uint32_t(c.ctrl) | c.prg);
        map_prg16(1, uint32_t(c.ctrl) | 3u);
        break;
    default: break;
    }
}
