// A small scripted machine around the real clock, bus, CPU, interpreter and
// run loop: the PPU, APU, DMA and board are stand-ins whose NMI, IRQ, frame
// end, DMA and bank switches are placed at chosen points, so the same program
// can be run natively and interpreted and the bus cycles compared.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "machine/cpu.h"

namespace fake {

struct config {
    uint64_t frame_dots = 3 * 12000;  // frame end every this many PPU dots
    int64_t nmi_dot = -1;             // absolute dot at which the NMI output rises (-1: never)
    int64_t nmi_dots = 600;           // how long it stays high
    int64_t irq_cycle = -1;           // cycle from which the IRQ line is high until acknowledged
    int64_t observe_dot = -1;         // absolute dot raising the observed-scanline pause
    bool banking = false;             // $8000-$FFFF writes switch slot 0, $5000 switches slot 1
    uint8_t align = 0;
};

struct result {
    uint64_t trace_hash;
    uint64_t cycles;
    uint64_t native_cycles;
    uint64_t interp_cycles;
    cpu_state cpu;
    std::vector<uint8_t> ram;
    std::vector<uint8_t> wram;
    std::vector<std::pair<uint16_t, uint64_t>> observed;  // (pc, cycle) seen by the observer
};

// Loads an iNES image's PRG ROM (every 4 KB slot mapped to page = slot).
bool load(const std::string& path);
// Power-on with the configuration; trace hashing on.
void power_on(const config& c);
// Runs frames and collects the result.
result run(const config& c, bool native, int frames);

extern uint32_t dma_requests;
}  // namespace fake
