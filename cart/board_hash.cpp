// The board's part of the machine state hash and of the hardware text dump.
#include <cinttypes>
#include <initializer_list>
#include <cstdio>

#include "cart/cart.h"
#include "cart/fds_adapter.h"
#include "machine/trace.h"

namespace {

// h = h * 131 + v for a value folded whole.
inline void fold(uint64_t& h, uint64_t v) { h = h * 131 + v; }

// Folds a field's bytes, least significant first (the record is little-endian).
template <typename T>
inline void fold_bytes(uint64_t& h, const T& field) {
    // Callers pass only scalars and arrays of scalars, so no struct padding enters the hash.
    // Folding by bytes and folding whole give different results: from h = 0, a 16-bit 0x0102 gives
    // 2 * 131 + 1 = 263 here but 258 through fold, so swapping one for the other changes the hash.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&field);
    for (size_t i = 0; i < sizeof field; ++i) h = h * 131 + p[i];
}

void fold_mmc5(uint64_t& h, const mmc5_state& m) {
    fold_bytes(h, m.prg_ram_bank);
    fold_bytes(h, m.prg_bank);
    fold_bytes(h, m.chr_bank);
    // A braced list needs one element type, so only uint8_t fields can join it. The wider fields
    // get calls of their own, placed to keep the record's order.
    for (uint8_t b : {m.prg_mode, m.chr_mode, m.ram_protect[0], m.ram_protect[1], m.exram_mode, m.nt_mapping,
                      m.fill_tile, m.fill_attr, m.chr_upper, m.chr_last_b, m.ppu_ctrl, m.ppu_mask, m.split_ctrl,
                      m.split_scroll, m.split_bank, m.split_y, m.split_tile, m.split_active, m.mul_a, m.mul_b,
                      m.irq_line, m.irq_enable, m.irq_pending, m.in_frame, m.line, m.fetch_seen, m.idle_cycles,
                      m.repeats, m.fetch, m.ex_attr, m.bg_fetch})
        fold(h, b);
    fold_bytes(h, m.last_addr);
    fold_bytes(h, m.split_index);
    for (uint8_t b : {m.pin_dir, m.pin_out, m.timer_running, m.timer_irq}) fold(h, b);
    fold_bytes(h, m.timer);
    fold_bytes(h, m.timer_stamp);
    // Going field by field steps over the padding byte between env_start (offset 8) and timer
    // (offset 10).
    for (const mmc5_pulse& p : m.pulse) {
        for (uint8_t b : {p.reg0, p.reg1, p.reg2, p.reg3, p.length, p.step, p.env_level, p.env_divider,
                          p.env_start})
            fold(h, b);
        fold_bytes(h, p.timer);
    }
    fold_bytes(h, m.divider);
    for (uint8_t b : {m.enables, m.pcm_ctrl, m.pcm_irq, m.pcm_value}) fold(h, b);
}

void fold_namco(uint64_t& h, const namco_state& n) {
    fold_bytes(h, n.regs);
    for (uint8_t b : {n.ram_enable, n.sound_addr, n.auto_inc, n.divider, n.channel}) fold(h, b);
    fold_bytes(h, n.irq_counter);
    // The signed sample goes in as its two raw bytes, so -1 folds as FF, FF with no sign
    // extension.
    fold_bytes(h, n.sample);
}

void fold_jaleco(uint64_t& h, const jaleco_state& j) {
    fold_bytes(h, j.prg);
    fold_bytes(h, j.chr);
    fold(h, j.ram_ctrl);
    fold_bytes(h, j.reload);
    fold(h, j.irq_ctrl);
    fold(h, j.mirror);
    fold_bytes(h, j.counter);
}

void fold_rambo(uint64_t& h, const rambo_state& r) {
    fold_bytes(h, r.regs);
    fold(h, r.cycle_mode);
    fold(h, r.prescaler);
    fold(h, r.irq_delay);
    fold_bytes(h, r.nt_bits);
}

void fold_fme7(uint64_t& h, const fme7_state& f) {
    fold(h, f.command);
    fold_bytes(h, f.chr);
    fold_bytes(h, f.prg);
    fold(h, f.mirror);
    fold(h, f.irq_ctrl);
    // Two steps, low byte first: 0x1234 folds 0x34 and then 0x12. The generic irq_counter16 is
    // folded whole instead, in one step.
    fold_bytes(h, f.counter);
}

void fold_s5b(uint64_t& h, const s5b_state& s) {
    fold_bytes(h, s.reg);
    for (uint8_t b : {s.address, s.prescaler, s.noise_phase, s.noise_count, s.squares, s.env, s.up, s.hold})
        fold(h, b);
    fold_bytes(h, s.tone_count);
    fold_bytes(h, s.env_count);
    fold_bytes(h, s.lfsr);
}

// The contribution has a fixed length: all 256 data bytes are folded even when size is 128 or 0.
void fold_eeprom(uint64_t& h, const nes_eeprom& e) {
    fold_bytes(h, e.data);
    fold_bytes(h, e.size);
    for (uint8_t b : {e.scl, e.sda, e.out, e.state, e.next_state, e.bit_count, e.shift, e.address}) fold(h, b);
    fold_bytes(h, e.page);
    for (uint8_t b : {e.pending, e.page_base, e.ack_phase}) fold(h, b);
    fold_bytes(h, e.commit_cycle);
}

// Selects the boards whose hash takes in vrc_chr, the 16-bit IRQ fields and write_cycle. On a
// board outside the list, a difference in those fields leaves the hash unchanged.
bool is_vrc_like(int b) {
    switch (b) {
        case 16: case 21: case 22: case 23: case 24: case 25: case 26: case 40: case 65: case 67:
        case 73: case 80: case 82: case 85: case 153: case 157: case 159: case 207: case 552:
            return true;
        default:
            return false;
    }
}

// The VRC-style lines of the dump: the Taito X1 boards (80, 82, 207, 552) hash
// their 16-bit registers but do not dump them.
bool dumps_vrc_lines(int b) {
    switch (b) {
        case 16: case 21: case 22: case 23: case 24: case 25: case 26: case 40: case 65: case 67:
        case 73: case 85: case 153: case 157: case 159:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The board's hash is built from zero and joined to `incoming` only at the return. The order of
// the folds is part of the result, and so is their number: folding a zero still multiplies h by
// 131. A field added without a board test would therefore change the hash of every board that
// reaches it.
uint64_t hw_cart_state_hash(uint64_t incoming) {
    const cart_state& c = hw_cart;
    const int b = c.board;
    uint64_t h = 0;
    // Page map entries are folded whole, so the open-bus and RAM flags in bits 30 and 31 count
    // along with the offset.
    for (uint32_t v : c.prg_off) fold(h, v);
    for (uint32_t v : c.chr_off) fold(h, v);
    for (uint8_t v : {c.mirroring, c.wram_readable, c.wram_writable}) fold(h, v);
    for (uint8_t v : {c.shift, c.shift_count, c.ctrl, c.chr0, c.chr1, c.prg, c.bank_select}) fold(h, v);
    for (uint8_t v : c.reg) fold(h, v);
    for (uint8_t v : {c.mirror_reg, c.ram_protect, c.irq_latch, c.irq_counter, c.irq_reload, c.irq_enable,
                      c.irq_out, c.a12, c.latch})
        fold(h, v);
    if (b == 9 || b == 10 || b == 96) {
        fold(h, c.pattern_pending);
        fold(h, c.pattern_addr);
    }
    if (b == 5) {
        fold_mmc5(h, c.mmc5);
    } else if (is_vrc_like(b)) {
        for (uint16_t v : c.vrc_chr) fold(h, v);
        fold(h, c.irq_latch16);
        fold(h, c.irq_counter16);
        // The sign is extended to 64 bits before the fold, so a prescaler of -3 makes the step h *
        // 131 - 3 modulo 2^64.
        fold(h, uint64_t(int64_t(c.irq_prescaler)));
        fold(h, c.irq_mode);
        fold(h, c.write_cycle);
        // Nested in the VRC-style branch, so boards 24 and 26 must stay in is_vrc_like for their
        // sound to be hashed.
        if (b == 24 || b == 26) {
            const vrc6_sound& s = c.vrc6;
            // The pointer table lets the loop fold each channel's three registers, timer and step
            // together, which is not the order of the record.
            const uint8_t* regs[3] = {s.pulse1, s.pulse2, s.saw};
            for (int ch = 0; ch < 3; ++ch) {
                for (int i = 0; i < 3; ++i) fold(h, regs[ch][i]);
                fold(h, s.timer[ch]);
                fold(h, s.step[ch]);
            }
            fold(h, s.control);
            fold(h, s.accumulator);
        }
    }
    // The disk system's hash continues from the running value, and its result replaces h.
    if (b == 20) h = fds_state_hash(h);
    if (b == 85) {
        // Board 85 has already folded the VRC-style fields above. Here the address, phase and
        // output go in before the register array, although the record stores the array first.
        const vrc7_state& v = c.vrc7;
        fold(h, v.address);
        fold(h, v.phase);
        // The cast keeps the value to 16 bits: an output of -3 folds as 65533, unlike the
        // sign-extended prescaler above.
        fold(h, uint16_t(v.output));
        for (uint8_t r : v.reg) fold(h, r);
    }
    if (b == 19 || b == 210) {
        fold_namco(h, c.namco);
        fold(h, c.ciram_pages);
    }
    if (b == 18) {
        fold_jaleco(h, c.jaleco);
        // Returning here gives the same value as falling through, since no later test matches
        // board 18.
        return cyc_trace_mix(incoming, h);
    }
    if (b == 64 || b == 158) fold_rambo(h, c.rambo);
    if (b == 69) {
        fold_fme7(h, c.fme7);
        fold_s5b(h, c.s5b);
    }
    // These four boards are also in is_vrc_like, so the EEPROM state follows their VRC-style
    // fields. Both devices are folded whether or not they are present.
    if (b == 16 || b == 153 || b == 157 || b == 159) {
        fold_eeprom(h, c.eeprom[0]);
        fold_eeprom(h, c.eeprom[1]);
        if (b == 157) {
            // All 192 module bytes are folded whatever count says, so bytes left beyond count
            // still affect the hash.
            fold_bytes(h, c.barcode.bits);
            fold_bytes(h, c.barcode.count);
            fold_bytes(h, c.barcode.cycles_per_module);
            fold_bytes(h, c.barcode.start_cycle);
        }
    }
    return cyc_trace_mix(incoming, h);
}

// Lines for particular boards come first, then the generic registers for every board. The dump
// covers less than the hash: the MMC5, Namco, Jaleco, RAMBO, EEPROM and barcode blocks are hashed
// but print nothing here, so two states can differ in hash with identical lines.
void hw_cart_state_dump(FILE* out) {
    const cart_state& c = hw_cart;
    const int b = c.board;
    if (b == 20) {
        fds_state_dump(out);
        fds_audio_state_dump(out);
    }
    if (b == 69) {
        const fme7_state& f = c.fme7;
        const s5b_state& s = c.s5b;
        std::fprintf(out, "cart.fme7.command %X\n", f.command);
        std::fprintf(out, "cart.fme7.prg %02X %02X %02X %02X\n", f.prg[0], f.prg[1], f.prg[2], f.prg[3]);
        std::fprintf(out, "cart.fme7.mirror %u\ncart.fme7.irq_ctrl %02X\ncart.fme7.counter %04X\n", f.mirror,
                     f.irq_ctrl, f.counter);
        for (unsigned i = 0; i < 8; ++i) std::fprintf(out, "cart.fme7.chr[%u] %02X\n", i, f.chr[i]);
        std::fprintf(out, "cart.5b.address %02X\n", s.address);
        // The tone counters, prescaler, noise counters and squares are hashed but not printed.
        std::fprintf(out, "cart.5b.env %u up=%u hold=%u count=%u\n", s.env, s.up, s.hold, s.env_count);
        std::fprintf(out, "cart.5b.lfsr %05X\n", s.lfsr);
        for (unsigned i = 0; i < 16; ++i) std::fprintf(out, "cart.5b.reg%X %02X\n", i, s.reg[i]);
    }
    if (b == 85) {
        const vrc7_state& v = c.vrc7;
        // The cast matches %llu on platforms where uint64_t is unsigned long. The output is
        // promoted to int and prints with its sign.
        std::fprintf(out, "cart.vrc7.address %02X\ncart.vrc7.phase %llu\ncart.vrc7.output %d\n", v.address,
                     (unsigned long long)v.phase, v.output);
        // The register index is in hex, so the last line is reg3F.
        for (unsigned i = 0; i < 64; ++i) std::fprintf(out, "cart.vrc7.reg%02X %02X\n", i, v.reg[i]);
    }
    if (b == 24 || b == 26) {
        const vrc6_sound& s = c.vrc6;
        std::fprintf(out, "cart.vrc6.control %u\ncart.vrc6.accumulator %u\n", s.control, s.accumulator);
        const uint8_t* regs[3] = {s.pulse1, s.pulse2, s.saw};
        for (unsigned ch = 0; ch < 3; ++ch)
            std::fprintf(out, "cart.vrc6.ch%u %02X %02X %02X timer=%u step=%u\n", ch, regs[ch][0], regs[ch][1],
                         regs[ch][2], s.timer[ch], s.step[ch]);
    }
    // write_cycle is part of the hash for these boards but has no line here.
    if (dumps_vrc_lines(b)) {
        for (unsigned i = 0; i < 8; ++i) std::fprintf(out, "cart.vrc_chr[%u] %03X\n", i, c.vrc_chr[i]);
        std::fprintf(out, "cart.irq_latch16 %04X\ncart.irq_counter16 %04X\ncart.irq_prescaler %d\ncart.irq_mode %u\n",
                     c.irq_latch16, c.irq_counter16, c.irq_prescaler, c.irq_mode);
    }
    if (b == 9 || b == 10)
        std::fprintf(out, "cart.pattern_pending %u\ncart.pattern_addr %04X\n", c.pattern_pending, c.pattern_addr);
    // Six digits is a minimum width: ROM page 5 prints 005000, while an entry with a flag takes
    // eight digits, such as 80001000 for cartridge RAM at offset 0x1000 or 40000000 for a bare
    // open-bus flag.
    for (int i = 0; i < 8; ++i) std::fprintf(out, "cart.prg_off[%d] %06X\n", i, c.prg_off[i]);
    for (int i = 0; i < 8; ++i) std::fprintf(out, "cart.chr_off[%d] %06X\n", i, c.chr_off[i]);
    std::fprintf(out, "cart.mirroring %02X\ncart.wram_readable %02X\ncart.wram_writable %02X\n", c.mirroring,
                 c.wram_readable, c.wram_writable);
    std::fprintf(out, "cart.shift %02X\ncart.shift_count %02X\ncart.ctrl %02X\ncart.chr0 %02X\ncart.chr1 %02X\ncart.prg %02X\n",
                 c.shift, c.shift_count, c.ctrl, c.chr0, c.chr1, c.prg);
    std::fprintf(out, "cart.bank_select %02X\n", c.bank_select);
    for (int i = 0; i < 8; ++i) std::fprintf(out, "cart.reg[%d] %02X\n", i, c.reg[i]);
    std::fprintf(out,
                 "cart.mirror_reg %02X\ncart.ram_protect %02X\ncart.irq_latch %02X\ncart.irq_counter %02X\n"
                 "cart.irq_reload %02X\ncart.irq_enable %02X\ncart.irq_out %02X\ncart.a12 %02X\ncart.latch %02X\n",
                 c.mirror_reg, c.ram_protect, c.irq_latch, c.irq_counter, c.irq_reload, c.irq_enable, c.irq_out,
                 c.a12, c.latch);
}
