// OAM and DMC DMA arbitration: asked by the CPU bus before each read cycle.
// (Stand-in until DMA lands.)
#pragma once

bool dma_wants_cycle();
void dma_cycle();
void dma_end_of_cycle();
bool hw_oam_dma_active();
