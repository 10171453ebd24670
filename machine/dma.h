// OAM and DMC DMA arbitration: the CPU bus asks before each read cycle whether
// a DMA takes it, and lets the DMA make its own transfer on the stolen cycle.
#pragma once
#include "machine/apu.h"

// Either engine has a transfer under way or asked for (the read cycles then
// ask dma_wants_cycle).
inline bool dma_requested() { return (apu.oam_dma | apu.dmc_dma) != 0; }

// The CPU is making a read cycle and a DMA wants the bus.
bool dma_wants_cycle();
// One stolen cycle: exactly one bus transfer.
void dma_cycle();
// After every CPU and DMA cycle.
void dma_end_of_cycle();
bool hw_oam_dma_active();
