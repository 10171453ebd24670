// Stand-in DMA: never steals a cycle.
#include "machine/dma.h"

bool dma_wants_cycle() { return false; }
void dma_cycle() {}
void dma_end_of_cycle() {}
bool hw_oam_dma_active() { return false; }
