// Bandai FCG / LZ93D50 boards (16, 159), BA-JUMP2 (153) and the Datach (157).
//
// All share eight 8-bit registers (1 KB CHR banks, or the outer PRG bit and
// an EEPROM clock), a 16 KB PRG register, mirroring and a 16-bit down counter
// clocked every CPU cycle. The FCG decodes its registers at $6000-$7FFF and
// writes the counter directly; the LZ93D50 decodes at $8000-$FFFF and writes
// a latch that register 10 copies into the counter. $x00D drives the serial
// EEPROM lines; reads of $6000-$7FFF return the EEPROM data line on bit 4.
#include "cart/boards.h"
#include "cart/eeprom.h"
#include "machine/bus.h"

namespace {

// Registers in $6000-$7FFF and/or $8000-$FFFF, by board and submapper.
bool decodes(uint16_t address) {
    const cart_state& c = hw_cart;
    if (c.board == 16) {
        if (c.header.submapper == 4) return address < 0x8000;
        if (c.header.submapper == 5) return address >= 0x8000;
        return true;
    }
    return address >= 0x8000;
}

void map_prg_ba_jump2() {
    cart_state& c = hw_cart;
    const uint32_t outer = (c.reg[c.bank_select & 3] & 1u) * 16;
    map_prg16(0, (c.prg & 15u) | outer);
    map_prg16(1, outer | 15u);
}

}  // namespace

void datach_lines() {
    cart_state& c = hw_cart;
    // One shared data line: the CPU releases it with $x00D >= $40, either
    // device may pull it low. Stepping three times lets a level change made
    // by one device reach the other within the same write.
    for (int pass = 0; pass < 3; ++pass) {
        const uint8_t level = c.ctrl >= 0x40 && !c.eeprom[0].out && !c.eeprom[1].out;
        nes_eeprom_lines(&c.eeprom[0], c.ctrl & 0x20, level, hw.cycles);
        nes_eeprom_lines(&c.eeprom[1], c.reg[c.bank_select & 7] & 0x08, level, hw.cycles);
    }
}

void bandai_apply() {
    static constexpr uint8_t MIRROR[4] = {1, 0, 2, 3};
    cart_state& c = hw_cart;
    if (c.board == 153) {
        map_prg_ba_jump2();
        map_chr8(0);
        c.wram_readable = c.wram_writable = (c.ctrl >> 5) & 1;
    } else {
        map_prg16(0, c.prg & 15u);
        map_prg16(1, c.prg_pages / 4 - 1);
        if (c.board == 157) {
            map_chr8(0);
        } else {
            for (uint32_t i = 0; i < 8; ++i) map_chr1(i, c.reg[i]);
        }
    }
    c.mirroring = MIRROR[c.mirror_reg & 3];
}

void bandai_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    if (address < 0x6000) return;
    if (c.board == 153 && address < 0x8000) {
        if (c.wram_present && c.wram_writable) c.wram[address & 0x1FFF] = value;
        return;
    }
    if (!decodes(address)) return;
    const bool lz93 = address >= 0x8000;
    switch (address & 15) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
        c.reg[address & 7] = value;
        bandai_apply();
        if (c.board == 157) datach_lines();
        break;
    case 8:
        c.prg = value;
        bandai_apply();
        break;
    case 9:
        c.mirror_reg = value;
        bandai_apply();
        break;
    case 10:
        c.irq_enable = value & 1;
        c.irq_out = 0;
        if (lz93) c.irq_counter16 = c.irq_latch16;
        // The counter does not count on the cycle this write ends.
        c.write_cycle = hw.cycles + 1;
        break;
    case 11: {
        uint16_t& r = lz93 ? c.irq_latch16 : c.irq_counter16;
        r = uint16_t((r & 0xFF00) | value);
        break;
    }
    case 12: {
        uint16_t& r = lz93 ? c.irq_latch16 : c.irq_counter16;
        r = uint16_t((r & 0x00FF) | (value << 8));
        break;
    }
    case 13:
        if (!lz93) break;
        c.ctrl = value;
        if (c.board == 157)
            datach_lines();
        else if (c.board == 153)
            bandai_apply();
        else
            nes_eeprom_lines(&c.eeprom[0], value & 0x20, (value & 0xC0) != 0, hw.cycles);
        break;
    default:
        break;
    }
}

bool bandai_read(uint16_t address, uint8_t* value) {
    const cart_state& c = hw_cart;
    if (address < 0x6000) return false;
    if (c.board == 153) {
        const bool ram = c.wram_present && c.wram_readable;
        if (ram) *value = c.wram[address & 0x1FFF];
        if (c.ctrl & 0x80) *value &= uint8_t(~0x10);
        return ram || (c.ctrl & 0x80);
    }
    if ((c.board == 16 && c.header.submapper == 4) || !(c.ctrl & 0x80)) return false;
    uint8_t v = *value;
    if (c.board == 157) {
        const bool high = !c.eeprom[0].out && !c.eeprom[1].out;
        v = uint8_t((v & ~0x18) | (high ? 0x10 : 0));
        const datach_barcode& b = c.barcode;
        if (b.cycles_per_module && hw.cycles >= b.start_cycle) {
            const uint64_t k = (hw.cycles - b.start_cycle) / b.cycles_per_module;
            if (k < b.count) v = uint8_t(v | ((b.bits[k] & 1) << 3));
        }
    } else {
        v = uint8_t((v & ~0x10) | (c.eeprom[0].out ? 0 : 0x10));
    }
    *value = v;
    return true;
}

void bandai_clock() {
    cart_state& c = hw_cart;
    nes_eeprom_commit(&c.eeprom[0], hw.cycles);
    nes_eeprom_commit(&c.eeprom[1], hw.cycles);
    if (c.irq_enable && hw.cycles != c.write_cycle) {
        if (c.irq_counter16-- == 0) c.irq_out = 1;  // wraps to $FFFF and keeps running
    }
}

void bandai_ppu_addr(uint16_t address) {
    cart_state& c = hw_cart;
    const uint8_t bank = (address >> 10) & 3;
    if (bank == c.bank_select) return;
    c.bank_select = bank;
    if (c.board == 157)
        datach_lines();
    else
        map_prg_ba_jump2();  // the outer PRG bit follows the CHR register being fetched
}
