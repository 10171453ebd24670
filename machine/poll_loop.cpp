// Wait loops that poll CPU RAM: a short stretch of program ROM ending in a
// branch or JMP back to its start, whose instructions only read CPU RAM or
// immediates and change registers (LDA flag / BEQ back, LDA flag / BPL back,
// CPX flag / BNE out / JMP back, JMP *). Nothing but an interrupt handler or
// a DMA can change what such a loop reads, so a round that leaves the
// registers as it found them repeats exactly: the same reads of the same
// addresses, ending with the same cycle of the same jump. When the clock can
// pass cycles with nothing but counting, whole rounds are passed at once and
// the loop is left where it was: at the boundary after its jump back.
//
// A loop may also read the PPU status once a round (BIT $2002 / BVC back
// waiting for the sprite-0 hit, LDA $2002 / BPL back waiting for vertical
// blank). Such rounds repeat while the status reads the same; the PPU is run
// through the rounds first, and they pass only when it still reads the same
// at the end (else everything is put back and the rounds run one by one).
#include <algorithm>
#include <cstdint>

#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/loop_pass.h"
#include "machine/ppu.h"

#ifndef FERL_BUS_STANDIN
namespace {

// The registers and flags a round can change or test, packed for comparing.
uint64_t packed_registers(uint8_t a, uint8_t x, uint8_t y, uint8_t c, uint8_t z, uint8_t v, uint8_t n) {
    return uint64_t(a) | uint64_t(x) << 8 | uint64_t(y) << 16 | uint64_t(c) << 24 | uint64_t(z) << 25 |
           uint64_t(v) << 26 | uint64_t(n) << 27;
}

uint64_t live_registers() {
    return packed_registers(cpu.a, cpu.x, cpu.y, cpu.c, cpu.z, cpu.v, cpu.n) | uint64_t(cpu.s) << 32 |
           uint64_t(cpu.i) << 40 | uint64_t(cpu.d) << 41;
}

// The jump back seen last and the registers right after it: a loop is looked
// at only when it comes round to the same jump with the same registers.
uint16_t seen_jump = 0;
uint64_t seen_registers = ~0ull;

// A code byte of plain program ROM, or -1.
int code_byte(uint16_t address) {
    const int32_t at = cpu_loop_rom_index(address);
    return at < 0 ? -1 : hw_cart.prg_data[at];
}

// The read instructions a round may hold, with their operand modes.
enum read_kind : uint8_t { R_NONE, R_ORA, R_AND, R_EOR, R_LDA, R_LDX, R_LDY, R_CMP, R_CPX, R_CPY, R_BIT };
enum read_mode : uint8_t { M_IMM, M_ZP, M_ZPX, M_ZPY, M_ABS };
struct read_op {
    read_kind kind;
    read_mode mode;
};

read_op decode_read(uint8_t op) {
    switch (op) {
        case 0x09: return {R_ORA, M_IMM};
        case 0x05: return {R_ORA, M_ZP};
        case 0x15: return {R_ORA, M_ZPX};
        case 0x0D: return {R_ORA, M_ABS};
        case 0x29: return {R_AND, M_IMM};
        case 0x25: return {R_AND, M_ZP};
        case 0x35: return {R_AND, M_ZPX};
        case 0x2D: return {R_AND, M_ABS};
        case 0x49: return {R_EOR, M_IMM};
        case 0x45: return {R_EOR, M_ZP};
        case 0x55: return {R_EOR, M_ZPX};
        case 0x4D: return {R_EOR, M_ABS};
        case 0xA9: return {R_LDA, M_IMM};
        case 0xA5: return {R_LDA, M_ZP};
        case 0xB5: return {R_LDA, M_ZPX};
        case 0xAD: return {R_LDA, M_ABS};
        case 0xA2: return {R_LDX, M_IMM};
        case 0xA6: return {R_LDX, M_ZP};
        case 0xB6: return {R_LDX, M_ZPY};
        case 0xAE: return {R_LDX, M_ABS};
        case 0xA0: return {R_LDY, M_IMM};
        case 0xA4: return {R_LDY, M_ZP};
        case 0xB4: return {R_LDY, M_ZPX};
        case 0xAC: return {R_LDY, M_ABS};
        case 0xC9: return {R_CMP, M_IMM};
        case 0xC5: return {R_CMP, M_ZP};
        case 0xD5: return {R_CMP, M_ZPX};
        case 0xCD: return {R_CMP, M_ABS};
        case 0xE0: return {R_CPX, M_IMM};
        case 0xE4: return {R_CPX, M_ZP};
        case 0xEC: return {R_CPX, M_ABS};
        case 0xC0: return {R_CPY, M_IMM};
        case 0xC4: return {R_CPY, M_ZP};
        case 0xCC: return {R_CPY, M_ABS};
        case 0x24: return {R_BIT, M_ZP};
        case 0x2C: return {R_BIT, M_ABS};
        default: return {R_NONE, M_IMM};
    }
}

// The round from `start` to the jump at `end`, run on copies of the registers
// with CPU RAM as it is now. Returns its cycles, or 0 when it leaves the
// instructions handled here, takes a branch other than the jump back, reads
// outside CPU RAM (but for one absolute read of the PPU status, taken to
// return `status`), or leaves the registers changed. The start of each
// instruction goes to `starts` (room for 33); `status_at` gets the cycle of
// the round that reads the status (-1: none).
uint32_t round_cycles(uint16_t start, uint16_t end, uint16_t* starts, int& count, uint8_t status,
                      int& status_at) {
    status_at = -1;
    uint8_t a = cpu.a, x = cpu.x, y = cpu.y, c = cpu.c, z = cpu.z, v = cpu.v, n = cpu.n;
    const uint64_t before = packed_registers(a, x, y, c, z, v, n);
    uint32_t cycles = 0;
    count = 0;
    for (uint16_t at = start;;) {
        if (at > end || count == 33) return 0;
        starts[count++] = at;
        const int op = code_byte(at);
        const int b1 = code_byte(uint16_t(at + 1));
        if (op < 0 || b1 < 0) return 0;
        // Conditional branches: the one at the end jumps back to the start,
        // any other falls through.
        if ((op & 0x1F) == 0x10) {
            // Bits 7-6 pick the flag (N, V, C, Z), bit 5 the value that takes it.
            uint8_t f;
            switch (op >> 6) {
                case 0: f = n; break;
                case 1: f = v; break;
                case 2: f = c; break;
                default: f = z; break;
            }
            const bool taken = ((op >> 5) & 1) ? f != 0 : f == 0;
            if (at == end) {
                const uint16_t next = uint16_t(at + 2);
                if (!taken || uint16_t(next + int8_t(b1)) != start) return 0;
                cycles += ((next ^ start) & 0xFF00) ? 4 : 3;
                break;
            }
            if (taken) return 0;
            cycles += 2;
            at = uint16_t(at + 2);
            continue;
        }
        if (op == 0x4C) {
            const int b2 = code_byte(uint16_t(at + 2));
            if (at != end || b2 < 0 || uint16_t(b1 | b2 << 8) != start) return 0;
            cycles += 3;
            break;
        }
        if (at == end) return 0;
        // Implied register operations.
        switch (op) {
            case 0xEA: cycles += 2; at = uint16_t(at + 1); continue;
            case 0x18: c = 0; cycles += 2; at = uint16_t(at + 1); continue;
            case 0x38: c = 1; cycles += 2; at = uint16_t(at + 1); continue;
            case 0xB8: v = 0; cycles += 2; at = uint16_t(at + 1); continue;
            case 0xAA: x = a; z = x == 0; n = x >> 7; cycles += 2; at = uint16_t(at + 1); continue;
            case 0xA8: y = a; z = y == 0; n = y >> 7; cycles += 2; at = uint16_t(at + 1); continue;
            case 0x8A: a = x; z = a == 0; n = a >> 7; cycles += 2; at = uint16_t(at + 1); continue;
            case 0x98: a = y; z = a == 0; n = a >> 7; cycles += 2; at = uint16_t(at + 1); continue;
            default: break;
        }
        // Reads: immediate, zero page, zero page indexed, absolute in CPU RAM.
        const read_op r = decode_read(uint8_t(op));
        if (r.kind == R_NONE) return 0;
        uint8_t value;
        int length = 2;
        switch (r.mode) {
            case M_IMM: value = uint8_t(b1); cycles += 2; break;
            case M_ZP: value = hw.ram[b1]; cycles += 3; break;
            case M_ZPX: value = hw.ram[uint8_t(b1 + x)]; cycles += 4; break;
            case M_ZPY: value = hw.ram[uint8_t(b1 + y)]; cycles += 4; break;
            default: {
                const int b2 = code_byte(uint16_t(at + 2));
                if (b2 < 0) return 0;
                const uint16_t ea = uint16_t(b1 | b2 << 8);
                if (ea < 0x2000) {
                    value = hw.ram[ea & 0x7FF];
                } else if (ea < 0x4000 && (ea & 7) == 2 && status_at < 0) {
                    value = status;
                    status_at = int(cycles) + 3;
                } else {
                    return 0;
                }
                length = 3;
                cycles += 4;
                break;
            }
        }
        auto compare = [&](uint8_t reg) {
            c = reg >= value;
            z = reg == value;
            n = uint8_t(reg - value) >> 7;
        };
        switch (r.kind) {
            case R_ORA: a |= value; z = a == 0; n = a >> 7; break;
            case R_AND: a &= value; z = a == 0; n = a >> 7; break;
            case R_EOR: a ^= value; z = a == 0; n = a >> 7; break;
            case R_LDA: a = value; z = a == 0; n = a >> 7; break;
            case R_LDX: x = value; z = x == 0; n = x >> 7; break;
            case R_LDY: y = value; z = y == 0; n = y >> 7; break;
            case R_CMP: compare(a); break;
            case R_CPX: compare(x); break;
            case R_CPY: compare(y); break;
            default:  // BIT
                z = (a & value) == 0;
                v = (value >> 6) & 1;
                n = value >> 7;
                break;
        }
        at = uint16_t(at + length);
    }
    return packed_registers(a, x, y, c, z, v, n) == before ? cycles : 0;
}

// The status value the rounds being passed read, for status_holds.
uint8_t polled_status;

// The cycles the next pass of rounds that read the status may try (see
// cpu_poll_loop).
constexpr uint32_t STATUS_PASS_FIRST = 64;
constexpr uint32_t STATUS_PASS_MAX = 1u << 20;
uint32_t status_pass_cycles = STATUS_PASS_FIRST;

// After a run through rounds that read the PPU status: it reads as they
// read it. Vertical blank is off and nothing sets it within the run, and the
// sprite-0 and overflow flags only rise until the pre-render line, so a
// status equal at both ends was the same at every read in between.
bool status_holds() {
    return !(ppu.vblank | ppu.vblank_pending | ppu.vset | ppu.read2002) && ppu_status_peek() == polled_status;
}

}  // namespace

uint64_t cpu_status_loop_cycles_passed;

void cpu_poll_loop(uint16_t jump, uint16_t start) {
    const uint64_t now = live_registers();
    if (jump != seen_jump || now != seen_registers) {
        seen_jump = jump;
        seen_registers = now;
        return;
    }
    // A CPU RAM read policy could answer the loop's reads with other values.
    if (cpu_loop_pass_blocked() || cyc_cpu_ram_read_policy) return;
    const uint32_t quiet = hw_plain_quiet_cycles(cpu.i != 0);
    if (quiet < 8 || cpu_loop_code_watched(start, jump + 2u)) return;
    uint16_t starts[33];
    int count = 0, status_at = -1;
    // A status read in the round: the I/O latch holds what it read when the
    // read was the last PPU access (nothing else ran since).
    const uint8_t status = ppu.io_bus;
    const uint32_t cycles = round_cycles(start, jump, starts, count, status, status_at);
    if (!cycles || quiet < cycles) return;
    for (int k = 0; k < count; ++k)
        if (!cpu_loop_pass_allowed(starts[k], uint16_t(starts[k] + 1))) return;
    if (status_at < 0) {
        const uint32_t rounds = quiet / cycles;
        hw_plain_pass_cycles(cycles * rounds);
        cpu_loop_cycles_passed += uint64_t(cycles) * rounds;
        return;
    }
    // Rounds that read the status pass only when the run through them shows
    // it unchanged; a round at least is left to run before the PPU could be
    // seen, so a real read renews what the passed ones would have left in the
    // I/O latch before anything looks at it.
    if (hw.cycles - ppu_status_read_cycle != cycles - uint32_t(status_at)) return;
    if (hw_cart.watch_ppu_bus && hw_cart_ppu_watch_kind() != PPU_WATCH_PASSIVE) return;
    if (quiet / cycles < 3) return;
    // A pass that finds the status changed is put back and its PPU run is
    // lost, and the loop is waiting for just such a change. So the cycles
    // tried grow from a short stretch, doubling after each pass that held,
    // and start short again after one that did not: what is lost stays below
    // what passed.
    const uint32_t rounds = std::min(quiet / cycles - 2, std::max(1u, status_pass_cycles / cycles));
    polled_status = status;
    if (hw_plain_pass_cycles_checked(cycles * rounds, status_holds)) {
        cpu_loop_cycles_passed += uint64_t(cycles) * rounds;
        cpu_status_loop_cycles_passed += uint64_t(cycles) * rounds;
        status_pass_cycles = std::min(2 * status_pass_cycles, STATUS_PASS_MAX);
    } else {
        status_pass_cycles = STATUS_PASS_FIRST;
    }
}
#else
void cpu_poll_loop(uint16_t, uint16_t) {}
#endif
