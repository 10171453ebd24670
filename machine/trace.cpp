/*
 * Reduces a run to one order-dependent 64-bit hash. Accesses and DMA marks wait in file-level
 * state until the cycle-end call folds them in, advances the counter and clears them, so they must
 * be reported before that call. Instructions are mixed in at once, under the number of the cycle
 * still open.
 */
#include "machine/trace.h"

FILE* cyc_trace_file;
uint64_t cyc_trace_hash;
uint32_t cyc_trace_cycle;
void (*cyc_trace_cycle_hook)(const cyc_trace_cycle_record*);

namespace {
// Per-cycle latch: the first data access of the cycle, as the cycle's hash
// word takes it (its letter, address and value; '-' and zeros when the cycle
// made none), and its DMA marks.
constexpr uint64_t NO_ACCESS = uint64_t('-') << 40;
// The low byte stays zero for the data bus and bit 48 for the last flag: a write of 0x12 to 0x2000
// latches 0x570020001200.
uint64_t access_word = NO_ACCESS;
bool is_dma;
bool is_halt;
}  // namespace

void cyc_trace_reset() {
    cyc_trace_hash = 0;
    cyc_trace_cycle = 0;
    access_word = NO_ACCESS;
    is_dma = is_halt = false;
}

void cyc_trace_instruction(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t p) {
    uint64_t v = 1ull << 48 | uint64_t(pc) << 32 | uint64_t(a) << 24 | uint64_t(x) << 16 |
                 uint64_t(y) << 8 | s;
    // The registers in v fill all 48 bits below the tag, so p takes a second mix.
    cyc_trace_hash = cyc_trace_mix(cyc_trace_mix(cyc_trace_hash, v), p);
    if (cyc_trace_file)
        std::fprintf(cyc_trace_file, "%u INSN PC=%04X A=%02X X=%02X Y=%02X S=%02X P=%02X\n",
                     cyc_trace_cycle, pc, a, x, y, s, p);
}

void cyc_trace_access(uint16_t address, uint8_t value, uint8_t write) {
    if (access_word != NO_ACCESS) return;
    access_word = uint64_t(write ? 'W' : 'R') << 40 | uint64_t(address) << 16 | uint64_t(value) << 8;
}

void cyc_trace_dma(uint8_t halt) {
    is_dma = true;
    is_halt = halt != 0;
}

namespace {

// A cycle of DMA, or one written out or observed.
[[gnu::noinline]] void cycle_end_recorded(uint8_t last, uint8_t data_bus) {
    const bool have_access = access_word != NO_ACCESS;
    const uint8_t kind = uint8_t(access_word >> 40);
    const uint16_t addr = uint16_t(access_word >> 16);
    const uint8_t value = uint8_t(access_word >> 8);
    // Called before the mix and the increment, so the observer finds the hash as the previous
    // cycle left it.
    if (cyc_trace_cycle_hook) {
        cyc_trace_cycle_record r{cyc_trace_cycle, addr, value, data_bus, kind,
                                 uint8_t(is_dma), uint8_t(is_halt), last};
        cyc_trace_cycle_hook(&r);
    }
    // A halt cycle hashes as a fixed word; its address reaches only the text and the hook.
    if (is_dma && is_halt) {
        cyc_trace_hash = cyc_trace_mix(cyc_trace_hash, 1ull << 49);
        if (cyc_trace_file) std::fprintf(cyc_trace_file, "%u H (%04X)\n", cyc_trace_cycle, addr);
    } else {
        // Adding 32 lowercases the letter, 'R' to 'r', which keeps DMA accesses distinct from the
        // CPU's.
        uint8_t letter = is_dma ? (have_access ? uint8_t(kind + 32) : uint8_t('M')) : kind;
        uint64_t v = uint64_t(letter) << 40 | uint64_t(addr) << 16 | uint64_t(value) << 8 | data_bus;
        if (!is_dma) v |= uint64_t(last ? 1 : 0) << 48;
        cyc_trace_hash = cyc_trace_mix(cyc_trace_hash, v);
        if (cyc_trace_file)
            std::fprintf(cyc_trace_file, "%u %c %04X %02X db=%02X%s\n", cyc_trace_cycle, letter, addr,
                         value, data_bus, (last && !is_dma) ? " done" : "");
    }
    cyc_trace_cycle++;
    access_word = NO_ACCESS;
    is_dma = is_halt = false;
}

}  // namespace

void cyc_trace_cycle_end(uint8_t last, uint8_t data_bus) {
    if (is_dma || cyc_trace_file || cyc_trace_cycle_hook) {
        cycle_end_recorded(last, data_bus);
        return;
    }
    // The usual cycle: the CPU's own, neither written out nor observed.
    cyc_trace_hash = cyc_trace_mix(cyc_trace_hash, access_word | uint64_t(last ? 1 : 0) << 48 | data_bus);
    cyc_trace_cycle++;
    access_word = NO_ACCESS;
}
