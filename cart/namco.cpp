// Namco 163 (board 19): three 8 KB PRG windows, eight 1 KB CHR windows that
// can each show console nametable RAM instead, nametables from CHR ROM or
// CIRAM, 128 bytes of internal RAM behind an auto-incrementing port (also the
// wavetable RAM of its sound), a 15-bit CPU-cycle IRQ counter and a wavetable
// synthesizer of up to eight channels updated one at a time, one every 15 CPU
// cycles. Board 210 is the 175 (submapper 1: RAM enable) and 340
// (submapper 2: mirroring control), without sound, IRQ or nametable control.
#include <cmath>

#include "cart/sound_boards.h"

namespace {

uint8_t* ram() { return hw_cart.exram; }  // the 128-byte internal RAM

// Output gain of the sound by submapper, in dB; the submapper-2 entry is
// never used (those boards are silent).
constexpr double GAIN_DB[6] = {12, 12, 0, 12, 16.5, 18.75};

// Mixer scale per submapper: 10^(dB / 20) × 0.1488 / 225, 0 when silent.
struct gain_table {
    double scale[8];
    gain_table() : scale{} {
        for (int s = 0; s < 6; ++s)
            scale[s] = s == 2 ? 0.0 : std::pow(10.0, GAIN_DB[s] / 20.0) * 0.1488 / 225.0;
    }
};
const gain_table GAIN;

void update_channel(unsigned m) {
    uint8_t* r = ram() + 0x40 + 8 * m;
    const uint32_t f = r[0] | (uint32_t(r[2]) << 8) | (uint32_t(r[4] & 3) << 16);
    uint32_t p = r[1] | (uint32_t(r[3]) << 8) | (uint32_t(r[5]) << 16);
    const uint32_t length = 256 - (r[4] & 0xFC);
    p = (p + f) % (length << 16);
    r[1] = uint8_t(p);
    r[3] = uint8_t(p >> 8);
    r[5] = uint8_t(p >> 16);
    const uint32_t s = ((p >> 16) + r[6]) & 0xFF;
    const int nibble = (ram()[s >> 1] >> ((s & 1) * 4)) & 15;
    hw_cart.namco.sample = int16_t((nibble - 8) * (r[7] & 15));
}

}  // namespace

void namco_power_on() {
    hw_cart.namco.channel = 7;
    namco_apply();
}

void namco_cpu_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    if (address >= 0x8000) {
        namco_write(address, value);
    } else if (address >= 0x6000) {
        if (!c.wram_present || !c.wram_size) return;
        if (c.board == 19) {
            // One protect bit per 2 KB, all of them behind the $4x key.
            const uint8_t protect = c.namco.regs[15];
            if ((protect & 0xF0) != 0x40 || (protect >> ((address >> 11) & 3)) & 1) return;
        } else if (!c.wram_writable) {
            return;
        }
        c.wram[((address & 0x1FFFu) + c.wram_base) % c.wram_size] = value;
    } else if (address >= 0x4800 && c.board == 19) {
        namco_low_write(address, value);
    }
}

void namco_write(uint16_t address, uint8_t value) {
    namco_state& n = hw_cart.namco;
    const unsigned i = (address >> 11) & 15;
    if (hw_cart.board == 19) {
        n.regs[i] = value;
        if (i == 15) {
            n.sound_addr = value & 0x7F;
            n.auto_inc = value >> 7;
        }
    } else if (i >= 8 && i <= 11) {
        if (i == 8 && hw_cart.header.submapper == 1) n.ram_enable = value;
    } else if (i != 15) {
        n.regs[i] = value;
    }
    namco_apply();
}

namespace {

// The port's address steps after each access when auto-increment is on; it
// stops at 127.
uint8_t& port_cell() {
    namco_state& n = hw_cart.namco;
    uint8_t& cell = ram()[n.sound_addr & 0x7F];
    if (n.auto_inc && n.sound_addr <= 126) n.sound_addr++;
    return cell;
}

}  // namespace

void namco_low_write(uint16_t address, uint8_t value) {
    namco_state& n = hw_cart.namco;
    switch (address & 0xF800) {
    case 0x4800: port_cell() = value; break;
    case 0x5000:
        n.irq_counter = uint16_t((n.irq_counter & 0xFF00) | value);
        hw_cart.irq_out = 0;
        break;
    case 0x5800:
        n.irq_counter = uint16_t((n.irq_counter & 0x00FF) | (value << 8));
        hw_cart.irq_out = 0;
        break;
    default: break;
    }
}

uint8_t namco_low_read(uint16_t address) {
    const namco_state& n = hw_cart.namco;
    switch (address & 0xF800) {
    case 0x4800: return port_cell();
    case 0x5000: return uint8_t(n.irq_counter);
    default: return uint8_t(n.irq_counter >> 8);  // $5800
    }
}

void namco_apply() {
    cart_state& c = hw_cart;
    const namco_state& n = c.namco;
    c.ciram_pages = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const uint8_t v = n.regs[i];
        const uint8_t chr_only = (n.regs[13] >> (i < 4 ? 6 : 7)) & 1;
        if (c.board == 19 && v >= 0xE0 && !chr_only) {
            c.ciram_pages |= uint8_t(1u << i);
            c.chr_off[i] = (v & 1u) << 10;
            c.chr_writable[i] = 1;
        } else {
            board_map_chr1(i, v);
            c.chr_writable[i] = 0;
        }
    }
    board_map_prg8(0, n.regs[12] & 0x3F);
    board_map_prg8(1, n.regs[13] & 0x3F);
    board_map_prg8(2, n.regs[14] & 0x3F);
    board_map_prg8(3, board_last_prg8());
    if (c.board == 210 && c.header.submapper == 2) {
        static constexpr uint8_t mirror[4] = {2, 1, 3, 0};
        c.mirroring = mirror[n.regs[12] >> 6];
    }
    if (c.board == 19) {
        c.wram_readable = c.wram_present;
        c.wram_writable = 0;  // writes go through the protect register
    } else {
        c.wram_readable = c.wram_writable = (n.ram_enable & 1) && c.wram_present;
    }
}

uint16_t namco_nt_a10(uint16_t address) {
    return uint16_t((hw_cart.namco.regs[8 + ((address >> 10) & 3)] & 1u) << 10);
}

bool namco_nt_read(uint16_t address, uint8_t strobe, uint8_t* out) {
    const uint8_t v = hw_cart.namco.regs[8 + ((address >> 10) & 3)];
    if (v >= 0xE0) return false;
    if (strobe && hw_cart.chr_data)
        *out = hw_cart.chr_data[((v & (hw_cart.chr_pages - 1)) << 10) | (address & 0x3FF)];
    return true;
}

bool namco_nt_write(uint16_t address, uint8_t) {
    return hw_cart.namco.regs[8 + ((address >> 10) & 3)] < 0xE0;  // CHR ROM: dropped
}

void namco_cpu_clock() {
    namco_state& n = hw_cart.namco;
    if ((n.irq_counter & 0x8000) && (n.irq_counter & 0x7FFF) != 0x7FFF) {
        n.irq_counter++;
        if ((n.irq_counter & 0x7FFF) == 0x7FFF) hw_cart.irq_out = 1;
    }
    if (n.regs[12] & 0x40) return;  // sound disabled
    if (++n.divider < 15) return;
    n.divider = 0;
    const unsigned m = n.channel & 7;
    update_channel(m);
    const unsigned last = 7 - ((ram()[0x7F] >> 4) & 7);
    n.channel = uint8_t(last < m ? m - 1 : 7);
}

double namco_audio_level() {
    if (hw_cart.namco.regs[12] & 0x40) return 0.0;
    const uint8_t sub = hw_cart.header.submapper;
    if (sub >= 6) return 0.0;
    return double(hw_cart.namco.sample) * GAIN.scale[sub];
}
