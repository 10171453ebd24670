// Determinism hashes and text dumps of the whole machine: the memory hash and
// dump, and the bus/clock hash and hardware dump, which chain into the board,
// the PPU and the APU.
#include <cinttypes>

#include "cart/cart.h"
#include "cart/fds_media.h"
#include "machine/apu.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/ppu.h"
#include "machine/state_hash.h"
#include "machine/trace.h"
#include "machine/zapper.h"

namespace {

// h = h * 131 + x over the elements, eight at a time: eight steps multiply h
// by 131^8 and each element by the power of 131 the steps after it give it
// (the same value modulo 2^64 as the steps one by one, in a third of the
// instructions).
constexpr uint64_t pow131(int k) { return k == 0 ? 1 : 131 * pow131(k - 1); }
// The result depends on element order and on the incoming h, so a fold can continue from an
// earlier one.
template <typename T>
uint64_t fold131(uint64_t h, const T* data, size_t n) {
    // The elements short of a multiple of eight first, one by one.
    const size_t head = n % 8;
    // Taking the remainder first leaves a multiple of eight, which the pointer comparison below
    // needs to end exactly at data + n. With n = 10, two elements go singly and then one round
    // takes eight.
    for (size_t i = 0; i < head; ++i) h = h * 131 + data[i];
    for (const T* d = data + head; d != data + n; d += 8) {
        h = h * pow131(8) + d[0] * pow131(7) + d[1] * pow131(6) + d[2] * pow131(5) + d[3] * pow131(4) +
            d[4] * pow131(3) + d[5] * pow131(2) + d[6] * pow131(1) + uint64_t(d[7]);
    }
    return h;
}

uint64_t fold(const uint8_t* data, size_t n) { return fold131<uint8_t>(0, data, n); }

// Prints 32 bytes per row after the name and the hex offset of the row; a size of 0 prints
// nothing.
void dump_rows(FILE* out, const char* name, const uint8_t* data, size_t n) {
    for (size_t at = 0; at < n; at += 32) {
        std::fprintf(out, "%s %04zX:", name, at);
        for (size_t i = at; i < n && i < at + 32; ++i) std::fprintf(out, " %02X", data[i]);
        std::fputc('\n', out);
    }
}

// Unlike dump_rows it prints no offsets. The last byte of a row, full or short, is followed by the
// newline instead of a space.
void dump_exram(FILE* out, const uint8_t* data, size_t n) {
    for (size_t at = 0; at < n; at += 32) {
        for (size_t i = at; i < at + 32 && i < n; ++i)
            std::fprintf(out, "%s%02X%s", i == at ? "exram " : "", data[i],
                         (i + 1 == at + 32 || i + 1 == n) ? "\n" : " ");
    }
}

// The view points at the live memories instead of copying them, so it has to be used before the
// machine runs on.
cyc_mem_view current_memories() {
    cyc_mem_view m{};
    m.cycles = hw.cycles;
    m.ram = hw.ram;
    m.ciram = cyc_ppu_ciram(&m.ciram_size);
    m.oam = ppu.oam;
    m.palette = ppu.palette;
    m.chr_ram = cyc_chr_ram(&m.chr_ram_size);
    m.cart_ram = cyc_cart_ram(&m.cart_ram_size);
    m.frame = hw_frame_index;
    return m;
}

// Board RAM the memory hash and dump add after the common memories.
const uint8_t* board_ram(size_t* size) {
    *size = hw_board_ram_bytes(hw_cart.board);
    // Null when the board has no such RAM, which is how both callers know to skip it.
    return *size ? hw_cart.exram : nullptr;
}

}  // namespace

// Seeds with the cycle count and mixes in one fold per memory in a fixed order; changing the order
// or a size changes the hash. Optional memories with a null pointer add nothing.
uint64_t cyc_mem_hash(const cyc_mem_view& m) {
    uint64_t a = m.cycles;
    a = cyc_trace_mix(a, fold(m.ram, 2048));
    a = cyc_trace_mix(a, fold(m.ciram, m.ciram_size));
    uint64_t h = fold(m.oam, 256);
    // Continues the OAM fold, so both enter the hash as one value. The mask keeps the upper two
    // bits of a palette byte out of it, as in the dump.
    for (int i = 0; i < 32; ++i) h = h * 131 + (m.palette[i] & 0x3F);
    a = cyc_trace_mix(a, h);
    if (m.chr_ram) a = cyc_trace_mix(a, fold(m.chr_ram, m.chr_ram_size));
    if (m.cart_ram) a = cyc_trace_mix(a, fold(m.cart_ram, m.cart_ram_size));
    return cyc_trace_mix(a, fold131<uint16_t>(0, m.frame, 256 * 240));
}

void cyc_mem_dump(FILE* out, const cyc_mem_view& m) {
    std::fprintf(out, "cycles %llu\n", (unsigned long long)m.cycles);
    dump_rows(out, "ram", m.ram, 2048);
    dump_rows(out, "ciram", m.ciram, m.ciram_size);
    dump_rows(out, "oam", m.oam, 256);
    std::fprintf(out, "palette 0000:");
    for (int i = 0; i < 32; ++i) std::fprintf(out, " %02X", m.palette[i] & 0x3F);
    std::fputc('\n', out);
    if (m.chr_ram) dump_rows(out, "chr_ram", m.chr_ram, m.chr_ram_size);
    if (m.cart_ram) dump_rows(out, "wram", m.cart_ram, m.cart_ram_size);
    for (int row = 0; row < 240; ++row) {
        std::fprintf(out, "frame %3d:", row);
        for (int x = 0; x < 256; ++x) std::fprintf(out, " %03X", m.frame[row * 256 + x]);
        std::fputc('\n', out);
    }
}

uint64_t cyc_mem_state_hash() {
    uint64_t a = cyc_mem_hash(current_memories());
    // The bound on sizeof e.data keeps the read inside the array whatever size says; a size of 0
    // adds nothing.
    for (const nes_eeprom& e : hw_cart.eeprom)
        for (unsigned i = 0; i < e.size && i < sizeof e.data; ++i) a = cyc_trace_mix(a, e.data[i]);
    size_t n;
    if (const uint8_t* ram = board_ram(&n))
        for (size_t i = 0; i < n; ++i) a = cyc_trace_mix(a, ram[i]);
    if (hw_cart.board == BOARD_FDS) a = fds_media_hash(a);
    return a;
}

void cyc_mem_state_dump(FILE* out) {
    cyc_mem_dump(out, current_memories());
    size_t n;
    if (const uint8_t* ram = board_ram(&n)) dump_exram(out, ram, n);
}

uint64_t cyc_hw_state_hash() {
    // Has to come before the seed, which already reads the scanline and dot.
    hw_ppu_sync();
    // The fields sit side by side: scanline in bits 0-15, dot from 16, tick from 32, align from
    // 40. Scanline 241, dot 1, tick 2 and align 0 give 0x2000100F1.
    uint64_t seed = uint64_t(hw.align) << 40 | uint64_t(hw.tick) << 32 |
                    (uint64_t(ppu.scanline) | uint64_t(ppu.dot) << 16);
    // cpu_addr folds as one 16-bit value, the flags as bytes.
    uint64_t v = hw.cpu_addr;
    v = v * 131 + hw.cpu_reading;
    v = v * 131 + hw.data_bus;
    v = v * 131 + hw.internal_bus;
    v = v * 131 + hw.data_driven;
    v = v * 131 + hw.irq_line;
    uint64_t h = cyc_trace_mix(seed, v);
    // Mixed only when in use, so a machine without extra scanlines hashes as if the feature did
    // not exist. The zapper and PAL blocks below follow the same rule.
    if (hw_extra_timing.scanlines || hw_extra_timing.active)
        h = cyc_trace_mix(h, uint64_t(hw_extra_timing.scanlines) | uint64_t(hw_extra_timing.line) << 16 |
                                 uint64_t(hw_extra_timing.active) << 32);
    if (hw_zapper.port) {
        h = cyc_trace_mix(h, hw_zapper.clock);
        h = cyc_trace_mix(h, hw_zapper.light_until);
        // The casts to uint16_t stop a negative coordinate from spreading its sign over the other
        // fields: -1 becomes FFFF.
        h = cyc_trace_mix(h, (uint64_t(uint16_t(hw_zapper.x)) | uint64_t(uint16_t(hw_zapper.y)) << 16) |
                                 uint64_t(hw_zapper.port) << 32 | uint64_t(hw_zapper.trigger) << 40);
    }
    // The low 1 marks PAL, so phase 0 is mixed as 1 and phase 2 as 513.
    if (hw_region_timing.pal) h = cyc_trace_mix(h, uint64_t(hw_region_timing.phase) << 8 | 1);
    // Each part takes the running hash and returns it extended, so the order cart, PPU, APU is
    // part of the result.
    h = hw_cart_state_hash(h);
    h = ppu_state_hash(h);
    return apu_state_hash(h);
}

void cyc_hw_state_dump(FILE* out) {
    std::fprintf(out,
                 "hw.tick %02X\nhw.align %02X\nhw.cycles %llu\nhw.cpu_addr %04X\nhw.cpu_reading %02X\n"
                 "hw.data_bus %02X\nhw.internal_bus %02X\nhw.data_driven %02X\nhw.irq_line %02X\n",
                 hw.tick, hw.align, (unsigned long long)hw.cycles, hw.cpu_addr, hw.cpu_reading, hw.data_bus,
                 hw.internal_bus, hw.data_driven, hw.irq_line);
    // Printed for PAL only, as in the hash, while the extra timing rows below appear even when
    // they are zero.
    if (hw_region_timing.pal) std::fprintf(out, "region.pal 1\nregion.phase %u\n", hw_region_timing.phase);
    hw_cart_state_dump(out);
    std::fprintf(out, "extra.scanlines %u\nextra.line %u\nextra.active %u\n", hw_extra_timing.scanlines,
                 hw_extra_timing.line, hw_extra_timing.active);
    ppu_state_dump(out);
    apu_state_dump(out);
}
