// Konami VRC7 (board 85): three 8 KB PRG windows, eight 1 KB CHR windows,
// the VRC prescaled IRQ counter and a six-channel FM synthesizer with the
// chip's built-in instruments. The board mirrors every FM register it passes
// on in `hw_cart.vrc7`, asks the FM core for one sample every 36 CPU cycles
// on average (49716 Hz at the NTSC CPU clock) and rebuilds the core's
// instance from the mirror after a state load. The instance is the one piece
// of board state outside `hw_cart`.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cart/sound_boards.h"
#include "cart/vrc_irq.h"

OPLL* vrc7_opll = nullptr;

namespace {

constexpr uint32_t FM_CLOCK = 3579545;
constexpr uint32_t FM_RATE = 49716;
constexpr uint64_t PHASE_STEP = 39374995;
constexpr uint64_t PHASE_WRAP = 1417500000;
constexpr uint32_t FM_MASK = 0x3FC0;  // channels 6-8 and the rhythm voices

bool valid_fm_register(uint8_t r) {
    const uint8_t lo = r & 0x0F;
    switch (r & 0xF0) {
    case 0x00: return lo <= 7 || lo == 0x0F;
    case 0x10: case 0x20: case 0x30: return lo <= 5;
    default: return false;
    }
}

// The odd-register line: address bit 3 on submapper 1, bit 4 on submapper
// 2, either on other images.
unsigned odd_line(uint16_t address) {
    switch (hw_cart.header.submapper) {
    case 1: return (address >> 3) & 1;
    case 2: return (address >> 4) & 1;
    default: return ((address >> 3) | (address >> 4)) & 1;
    }
}

}  // namespace

void vrc7_power_on() {
    hw_cart.reg[1] = 1;
    hw_cart.reg[2] = 2;
    hw_cart.irq_prescaler = 341;
    vrc7_apply();
}

void vrc7_sound_reset(int full) {
    uint32_t pm_phase = 0;
    if (full) {
        if (vrc7_opll) OPLL_delete(vrc7_opll);
        vrc7_opll = nullptr;
        if (hw_cart.board != 85) return;
        vrc7_opll = OPLL_new(FM_CLOCK, FM_RATE);
        if (!vrc7_opll) {
            std::fprintf(stderr, "Unable to allocate VRC7 sound core\n");
            std::exit(1);
        }
    } else {
        if (!vrc7_opll) return;
        pm_phase = vrc7_opll->pm_phase;
    }
    OPLL* o = vrc7_opll;
    OPLL_setChipType(o, 1);
    OPLL_reset(o);
    OPLL_resetPatch(o, 1);
    OPLL_setMask(o, FM_MASK);
    o->pm_phase = pm_phase;
    o->in_step = o->out_step;
    hw_cart.vrc7.output = 0;
    std::memset(hw_cart.vrc7.reg, 0, sizeof(hw_cart.vrc7.reg));
    hw_cart.vrc7.address = 0;
}

void vrc7_write(uint16_t address, uint8_t value) {
    cart_state& c = hw_cart;
    const unsigned b = odd_line(address);
    const bool a5 = address & 0x20;
    const unsigned range = address >> 12;
    if (range == 9 && b) {  // the FM port: $9010 address, $9030 data
        if (c.ctrl & 0x40) return;  // held in reset
        if (!a5) {
            c.vrc7.address = value;
        } else if (valid_fm_register(c.vrc7.address)) {
            c.vrc7.reg[c.vrc7.address] = value;
            if (vrc7_opll) OPLL_writeReg(vrc7_opll, c.vrc7.address, value);
        }
        return;
    }
    if (a5) return;
    switch (range) {
    case 0x8: c.reg[b] = value & 0x3F; vrc7_apply(); break;
    case 0x9: c.reg[2] = value & 0x3F; vrc7_apply(); break;
    case 0xA: case 0xB: case 0xC: case 0xD:
        c.vrc_chr[(range - 10) * 2 + b] = value;
        vrc7_apply();
        break;
    case 0xE:
        if (b) {
            c.irq_latch = value;
        } else {
            if ((value & 0x40) && !(c.ctrl & 0x40)) vrc7_sound_reset(0);
            c.ctrl = value;
            vrc7_apply();
        }
        break;
    default:  // $F000
        if (b) vrc_irq_ack();
        else vrc_irq_control(value);
        break;
    }
}

void vrc7_apply() {
    static constexpr uint8_t mirror[4] = {1, 0, 2, 3};
    cart_state& c = hw_cart;
    board_map_prg8(0, c.reg[0]);
    board_map_prg8(1, c.reg[1]);
    board_map_prg8(2, c.reg[2]);
    board_map_prg8(3, board_last_prg8());
    for (unsigned i = 0; i < 8; ++i) board_map_chr1(i, c.vrc_chr[i]);
    c.mirroring = mirror[c.ctrl & 3];
    c.wram_readable = c.wram_writable = (c.ctrl >> 7) & 1;
}

void vrc7_cpu_clock() {
    cart_state& c = hw_cart;
    // Submapper 1 boards have no sound; the IRQ counter below still runs.
    if (c.header.submapper != 1 && vrc7_opll) {
        c.vrc7.phase += PHASE_STEP;
        if (c.vrc7.phase >= PHASE_WRAP) {
            c.vrc7.phase -= PHASE_WRAP;
            if (c.ctrl & 0x40) {
                vrc7_opll->am_phase = 0;
                vrc7_opll->am_level = 0;
            }
            const int16_t sample = OPLL_calc(vrc7_opll);
            c.vrc7.output = ((c.vrc7.reg[0x0F] & 4) || (c.ctrl & 0x40)) ? int16_t(0) : sample;
        }
    }
    vrc_irq_clock();
}

double vrc7_audio_level() { return -double(hw_cart.vrc7.output) / 32768.0; }

// ---- the FM instance in snapshots and state loads ----

size_t hw_cart_sound_snapshot_size() { return vrc7_opll ? sizeof(OPLL) : 0; }

void hw_cart_sound_snapshot(void* buffer) {
    if (vrc7_opll) std::memcpy(buffer, vrc7_opll, sizeof(OPLL));
}

void hw_cart_sound_restore(const void* buffer) {
    if (vrc7_opll) std::memcpy(vrc7_opll, buffer, sizeof(OPLL));
}

void hw_cart_sound_reloaded() {
    if (!vrc7_opll) return;
    vrc7_state kept = hw_cart.vrc7;
    vrc7_sound_reset(0);
    hw_cart.vrc7 = kept;
    for (uint8_t r = 0; r <= 0x35; ++r)
        if (valid_fm_register(r)) OPLL_writeReg(vrc7_opll, r, kept.reg[r]);
}
