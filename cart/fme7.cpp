// Sunsoft FME-7 (board 69): a command/parameter register pair for eight 1 KB
// CHR banks, four 8 KB PRG banks (the first at $6000, ROM or RAM), the
// mirroring and a 16-bit CPU-cycle IRQ counter. The 5B synthesizer sits at
// $C000/$E000 of the same chip (s5b.cpp).
#include "cart/sound_boards.h"

// Maps from the register values as they already stand; nothing is cleared here.
void fme7_power_on() { fme7_apply(); }

void fme7_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    fme7_state& f = c.fme7;
    switch (address & 0xE000) {
    case 0x8000: f.command = value & 15; break;
    case 0xA000:
        switch (f.command) {
        case 8: f.prg[0] = value; fme7_apply(); break;
        case 9: case 10: case 11: f.prg[f.command - 8] = value; fme7_apply(); break;
        case 12: f.mirror = value & 3; fme7_apply(); break;
        case 13:
            f.irq_ctrl = value;
            // Each write to the control register also drops a pending IRQ, whatever the value.
            c.irq_out = 0;
            break;
        // Parameters 14 and 15 change the live counter directly, one byte at a time; there is no
        // reload latch.
        case 14: f.counter = uint16_t((f.counter & 0xFF00) | value); break;
        case 15: f.counter = uint16_t((f.counter & 0x00FF) | (value << 8)); break;
        default: f.chr[f.command] = value; fme7_apply(); break;  // 0-7
        }
        break;
    case 0xC000: c.s5b.address = value; break;
    default: s5b_write_reg(value); break;  // $E000
    }
}

void fme7_apply() {
    // Translates the register's order to the board code's: 0 becomes 1 (vertical), 1 becomes 0
    // (horizontal).
    static constexpr uint8_t mirror[4] = {1, 0, 2, 3};
    cart_state& c = hw_cart;
    const fme7_state& f = c.fme7;
    for (unsigned i = 0; i < 8; ++i) board_map_chr1(i, f.chr[i]);
    board_map_prg8(0, f.prg[1] & 0x3F);
    board_map_prg8(1, f.prg[2] & 0x3F);
    board_map_prg8(2, f.prg[3] & 0x3F);
    board_map_prg8(3, board_last_prg8());
    c.mirroring = mirror[f.mirror & 3];
    // The bank wraps to the RAM fitted: $C1 gives offset 8192 with 32 KB, but 0 with 8 KB.
    c.wram_base = c.wram_size ? ((f.prg[0] & 0x3Fu) * 8192u) % c.wram_size : 0;
    // Needs bits 7 and 6 both set: RAM enabled and RAM selected.
    c.wram_readable = c.wram_writable = f.prg[0] >= 0xC0;
}

bool fme7_read(uint16_t address, uint8_t* value) {
    const cart_state& c = hw_cart;
    const uint8_t p = c.fme7.prg[0];
    if (!(p & 0x40)) {  // ROM bank at $6000
        const uint32_t banks = c.prg_pages / 2 ? c.prg_pages / 2 : 1;
        // With 32 pages of 4 KB there are 16 banks, so $13 selects bank 3.
        const uint32_t bank = p & (banks - 1) & 0x3F;
        const uint32_t off = (bank * 8192 + (address & 0x1FFF)) & (c.prg_pages * 4096 - 1);
        *value = c.prg_data[off];
        return true;
    }
    // RAM is selected but disabled or absent: false leaves *value untouched.
    if (!c.wram_present || !c.wram_readable || !c.wram_size) return false;
    *value = c.wram[((address & 0x1FFFu) + c.wram_base) % c.wram_size];
    return true;
}

void fme7_cpu_clock() {
    cart_state& c = hw_cart;
    fme7_state& f = c.fme7;
    if (f.irq_ctrl & 0x80) {
        // The test sees the value before the decrement, so the IRQ comes on the wrap from 0 to
        // $FFFF: a count of 2 fires on the third clock. Bit 0 gates only the IRQ, not the
        // counting.
        if (f.counter-- == 0 && (f.irq_ctrl & 1)) c.irq_out = 1;
    }
    s5b_clock();
}
