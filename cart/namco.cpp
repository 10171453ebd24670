// Namco 163 (board 19): three 8 KB PRG windows, eight 1 KB CHR windows that
// can each show console nametable RAM instead, nametables from CHR ROM or
// CIRAM, 128 bytes of internal RAM behind an auto-incrementing port (also the
// wavetable RAM of its sound), a 15-bit CPU-cycle IRQ counter and a wavetable
// synthesizer of up to eight channels updated one at a time, one every 15 CPU
// cycles. Board 210 is the 175 (submapper 1: RAM enable) and 340
// (submapper 2: mirroring control), without sound, IRQ or nametable control.
#include <cmath>
#include <cstring>

#include "cart/sound_batch.h"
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

// The sound, for the step-by-step and the batched ways: while it is on
// (register $E000 bit 6 clear) one channel is updated every 15 CPU cycles,
// from channel 7 down to the last enabled one ($7F bits 4-6) and round
// again. An update moves the channel's phase on by its frequency, within
// its wave's length, and reads its sample from the wave RAM (which the phases
// themselves sit in).
struct namco_batch {
    struct state {
        uint8_t ram[128];
        uint8_t divider, channel;
        int16_t sample;
        bool off;
    };
    static state take() {
        state s;
        std::memcpy(s.ram, ram(), sizeof s.ram);
        s.divider = hw_cart.namco.divider;
        s.channel = hw_cart.namco.channel;
        s.sample = hw_cart.namco.sample;
        s.off = (hw_cart.namco.regs[12] & 0x40) != 0;
        return s;
    }
    static void give(const state& s) {
        std::memcpy(ram(), s.ram, sizeof s.ram);
        hw_cart.namco.divider = s.divider;
        hw_cart.namco.channel = s.channel;
        hw_cart.namco.sample = s.sample;
    }

    // The update of the channel whose turn it is.
    static void update(uint8_t* wave, uint8_t& channel, int16_t& sample) {
        const unsigned m = channel & 7;
        uint8_t* r = wave + 0x40 + 8 * m;
        const uint32_t f = r[0] | (uint32_t(r[2]) << 8) | (uint32_t(r[4] & 3) << 16);
        uint32_t p = r[1] | (uint32_t(r[3]) << 8) | (uint32_t(r[5]) << 16);
        const uint32_t length = 256 - (r[4] & 0xFC);
        p = (p + f) % (length << 16);
        r[1] = uint8_t(p);
        r[3] = uint8_t(p >> 8);
        r[5] = uint8_t(p >> 16);
        const uint32_t at = ((p >> 16) + r[6]) & 0xFF;
        const int nibble = (wave[at >> 1] >> ((at & 1) * 4)) & 15;
        sample = int16_t((nibble - 8) * (r[7] & 15));
        const unsigned last = 7 - ((wave[0x7F] >> 4) & 7);
        channel = uint8_t(last < m ? m - 1 : 7);
    }
    static void update(state& s) { update(s.ram, s.channel, s.sample); }
    // The cycles after this one before the next update.
    static uint16_t to_update(const state& s) { return uint16_t(s.divider >= 14 ? 0 : 14 - s.divider); }

    static void step(state& s) {
        if (s.off || ++s.divider < 15) return;
        s.divider = 0;
        update(s);
    }
    static void advance(state& s, uint32_t n) {
        if (s.off) return;
        uint16_t t = to_update(s);
        for (uint32_t k = countdown_advance(t, 14, n); k; --k) update(s);
        s.divider = uint8_t(14 - t);
    }
    // Up to the next update, unless every channel that takes turns is at
    // volume 0 with the sample already 0 (the updates then keep it there).
    static uint32_t steady(const state& s) {
        if (s.off) return UINT32_MAX;
        bool silent = s.sample == 0 && !(s.ram[0x47 + 8 * (s.channel & 7)] & 15);
        for (unsigned m = 7 - ((s.ram[0x7F] >> 4) & 7); m < 8 && silent; ++m) silent = !(s.ram[0x47 + 8 * m] & 15);
        return silent ? UINT32_MAX : to_update(s);
    }
    static double level_of(int16_t sample, bool off) {
        const uint8_t sub = hw_cart.header.submapper;
        if (off || sub >= 6) return 0.0;
        return double(sample) * GAIN.scale[sub];
    }
    static double level(const state& s) { return level_of(s.sample, s.off); }
};

}  // namespace

const cart_sound_ops namco_sound_ops = batched_sound<namco_batch>::ops;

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
        if (i == 12 && ((n.regs[12] ^ value) & 0x40)) hw_cart_sound_change([&] { n.regs[12] = value; });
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
    case 0x4800: hw_cart_sound_change([&] { port_cell() = value; }); break;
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
    // The bus has caught the PPU up, and with it the sound's owed cycles:
    // the phases read are the updates' latest.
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
    if (n.regs[12] & 0x40) return;  // sound off
    if (++n.divider < 15) return;
    n.divider = 0;
    namco_batch::update(ram(), n.channel, n.sample);
}

double namco_audio_level() { return namco_batch::level_of(hw_cart.namco.sample, hw_cart.namco.regs[12] & 0x40); }
