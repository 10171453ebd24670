// Konami VRC6 (boards 24 and 26; 26 has register lines A0 and A1 swapped):
// a 16 KB and an 8 KB PRG window, CHR in several layouts chosen by the
// control register (which can also source the nametables from CHR), the VRC
// prescaled IRQ counter, and three sound channels: two pulses with a 16-step
// duty and an accumulating sawtooth.
#include "cart/sound_batch.h"
#include "cart/sound_boards.h"
#include "cart/vrc_irq.h"

namespace {

// Register number from the two low address lines.
uint8_t reg_number(uint16_t address) {
    if (hw_cart.board == 24) return address & 3;
    return uint8_t(((address & 1) << 1) | ((address >> 1) & 1));
}

uint8_t r(unsigned i) { return uint8_t(hw_cart.vrc_chr[i]); }

// Write one register of a channel (3 bytes each). Clearing the enable bit
// restarts the channel's sequence.
void channel_write(uint8_t* regs, int channel, uint8_t b, uint8_t value) {
    vrc6_sound& s = hw_cart.vrc6;
    regs[b] = value;
    if (b == 2 && !(value & 0x80)) {
        if (channel < 2) {
            s.step[channel] = 15;
        } else {
            s.step[2] = 0;
            s.accumulator = 0;
        }
    }
}

// The nametable's source register for nametable n: which CHR register drives
// it (its bit 0 is the A10 line for CIRAM nametables).
uint8_t nt_source(unsigned n) {
    switch (hw_cart.ctrl & 7) {
    case 0: case 6: case 7: return r((n >> 1) | 6);
    case 1: case 5: return r(n + 4);
    default: return r(n | 6);
    }
}

// The A10 mode that replaces the register's bit 0 when `ctrl` bit 5 is set
// in banking mode 0 or 3; -1 otherwise.
int a10_mode() {
    const uint8_t mode = hw_cart.ctrl & 3;
    if (!(hw_cart.ctrl & 0x20) || (mode != 0 && mode != 3)) return -1;
    return ((hw_cart.ctrl >> 2) & 3) ^ (mode == 3 ? 1 : 0);
}

// The A10 level (0 or 1) of mode e for a nametable address.
unsigned a10_of(int e, uint16_t address) {
    switch (e) {
    case 0: return (address >> 10) & 1;
    case 1: return (address >> 11) & 1;
    case 2: return 0;
    default: return 1;
    }
}

// CHR byte offset of a CHR-ROM nametable address.
uint32_t nt_chr_offset(uint16_t address) {
    const unsigned n = (address >> 10) & 3;
    uint32_t page;
    const int e = a10_mode();
    if (e >= 0) {
        const unsigned sel = (e & 1) ? (n & 1) : (n >> 1);
        page = uint32_t((r(6 + sel) & 0xFE) | a10_of(e, address));
    } else {
        page = nt_source(n);
    }
    uint32_t off = ((page % hw_cart.chr_pages) << 10) | (address & 0x3FF);
    if (hw_cart.chr_is_ram && hw_cart.chr_size) off %= hw_cart.chr_size;
    return off;
}

}  // namespace

void vrc6_power_on() {
    hw_cart.vrc6.step[0] = hw_cart.vrc6.step[1] = 15;
    hw_cart.ctrl = 0x20;
    hw_cart.irq_prescaler = 341;
    vrc6_apply();
}

void vrc6_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    vrc6_sound& s = c.vrc6;
    const uint8_t b = reg_number(address);
    switch (address & 0xF000) {
    case 0x8000: c.prg = value & 15; vrc6_apply(); break;
    case 0x9000:
        hw_cart_sound_change([&] {
            if (b == 3) s.control = value & 7;
            else channel_write(s.pulse1, 0, b, value);
        });
        break;
    case 0xA000:
        if (b != 3) hw_cart_sound_change([&] { channel_write(s.pulse2, 1, b, value); });
        break;
    case 0xB000:
        if (b == 3) {
            c.ctrl = value;
            vrc6_apply();
        } else {
            hw_cart_sound_change([&] { channel_write(s.saw, 2, b, value); });
        }
        break;
    case 0xC000: c.chr0 = value & 31; vrc6_apply(); break;
    case 0xD000: c.vrc_chr[b] = value; vrc6_apply(); break;
    case 0xE000: c.vrc_chr[4 + b] = value; vrc6_apply(); break;
    default:  // $F000
        if (b == 0) c.irq_latch = value;
        else if (b == 1) vrc_irq_control(value);
        else if (b == 2) vrc_irq_ack();
        break;
    }
}

void vrc6_apply() {
    cart_state& c = hw_cart;
    map_prg16(0, c.prg);
    board_map_prg8(2, c.chr0);
    board_map_prg8(3, board_last_prg8());

    const bool pairs = c.ctrl & 0x20;
    switch (c.ctrl & 3) {
    case 0:
        for (unsigned i = 0; i < 8; ++i) board_map_chr1(i, r(i));
        break;
    case 1:
        for (unsigned k = 0; k < 4; ++k) {
            if (pairs) {
                board_map_chr1(2 * k, r(k) & 0xFE);
                board_map_chr1(2 * k + 1, (r(k) & 0xFE) + 1u);
            } else {
                board_map_chr1(2 * k, r(k));
                board_map_chr1(2 * k + 1, r(k));
            }
        }
        break;
    default:
        for (unsigned i = 0; i < 4; ++i) board_map_chr1(i, r(i));
        for (unsigned k = 0; k < 2; ++k) {
            const uint8_t v = r(4 + k);
            if (pairs) {
                board_map_chr1(4 + 2 * k, v & 0xFE);
                board_map_chr1(5 + 2 * k, (v & 0xFE) + 1u);
            } else {
                board_map_chr1(4 + 2 * k, v);
                board_map_chr1(5 + 2 * k, v);
            }
        }
        break;
    }
    c.wram_readable = c.wram_writable = (c.ctrl >> 7) & 1;
}

uint16_t vrc6_nt_a10(uint16_t address) {
    const int e = a10_mode();
    if (e >= 0) return uint16_t(a10_of(e, address) << 10);
    return uint16_t((nt_source((address >> 10) & 3) & 1) << 10);
}

bool vrc6_nt_read(uint16_t address, uint8_t strobe, uint8_t* out) {
    if (!(hw_cart.ctrl & 0x10)) return false;
    if (strobe && hw_cart.chr_data) *out = hw_cart.chr_data[nt_chr_offset(address)];
    return true;
}

bool vrc6_nt_write(uint16_t address, uint8_t value) {
    if (!(hw_cart.ctrl & 0x10)) return false;
    if (hw_cart.chr_is_ram && hw_cart.chr_data) hw_cart.chr_data[nt_chr_offset(address)] = value;
    return true;
}

namespace {

// The sound, for the step-by-step and the batched ways: the three period
// timers count down every CPU cycle unless halted (control bit 0), each
// reloading with its 12-bit period shifted right by 0, 4 or 8 (control bits
// 1 and 2); a reload of an enabled channel steps its sequence.
struct vrc6_batch {
    using state = vrc6_sound;
    static state take() { return hw_cart.vrc6; }
    static void give(const state& s) { hw_cart.vrc6 = s; }

    static uint32_t reload(const state& s, const uint8_t* regs) {
        const unsigned shift = (s.control & 4) ? 8 : (s.control & 2) ? 4 : 0;
        return ((((regs[2] & 15u) << 8) | regs[1]) >> shift);
    }
    static const uint8_t* regs(const state& s, unsigned c) { return c == 0 ? s.pulse1 : c == 1 ? s.pulse2 : s.saw; }

    // k sawtooth steps: the accumulator takes the rate on every other step
    // and clears on the 14th, so past the first clear only k mod 14 count.
    static void saw_steps(state& s, uint32_t k) {
        while (k) {
            --k;
            if (s.step[2] == 13) {
                s.step[2] = 0;
                s.accumulator = 0;
                k %= 14;
            } else {
                if (s.step[2] & 1) s.accumulator = uint8_t(s.accumulator + (s.saw[0] & 0x3F));
                s.step[2]++;
            }
        }
    }

    static void advance(state& s, uint32_t n) {
        if (s.control & 1) return;
        for (unsigned c = 0; c < 3; ++c) {
            const uint8_t* r = regs(s, c);
            const uint32_t k = countdown_advance(s.timer[c], reload(s, r), n);
            if (!k || !(r[2] & 0x80)) continue;
            if (c < 2) s.step[c] = uint8_t((s.step[c] - k) & 15);
            else saw_steps(s, k);
        }
    }
    static void step(state& s) { advance(s, 1); }

    // Where an enabled channel's timer reloads: a pulse heard in duty mode
    // (a nonzero volume) or a sawtooth that can move its output (a nonzero
    // rate, or an accumulator a clear would bring down).
    static uint32_t steady(const state& s) {
        if (s.control & 1) return UINT32_MAX;
        uint32_t held = UINT32_MAX;
        for (unsigned c = 0; c < 2; ++c) {
            const uint8_t* r = regs(s, c);
            if ((r[2] & 0x80) && !(r[0] & 0x80) && (r[0] & 15) && s.timer[c] < held) held = s.timer[c];
        }
        if ((s.saw[2] & 0x80) && ((s.saw[0] & 0x3F) || s.accumulator >= 8) && s.timer[2] < held) held = s.timer[2];
        return held;
    }

    static double level(const state& s) {
        unsigned sum = 0;
        for (unsigned p = 0; p < 2; ++p) {
            const uint8_t* r = regs(s, p);
            if ((r[2] & 0x80) && ((r[0] & 0x80) || s.step[p] <= ((r[0] >> 4) & 7))) sum += r[0] & 15;
        }
        sum += s.accumulator >> 3;
        return -0.00992 * double(sum);
    }
};

}  // namespace

const cart_sound_ops vrc6_sound_ops = batched_sound<vrc6_batch>::ops;

void vrc6_cpu_clock() {
    vrc6_batch::step(hw_cart.vrc6);
    vrc_irq_clock();
}

double vrc6_audio_level() { return vrc6_batch::level(hw_cart.vrc6); }
