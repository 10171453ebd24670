// OAM and DMC DMA arbitration: the CPU bus asks before each read cycle whether
// a DMA takes it, and lets the DMA make its own transfer on the stolen cycle.
#pragma once

// The CPU is making a read cycle and a DMA wants the bus.
bool dma_wants_cycle();
// One stolen cycle: exactly one bus transfer.
void dma_cycle();
// After every CPU and DMA cycle.
void dma_end_of_cycle();
bool hw_oam_dma_active();
