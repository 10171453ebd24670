// Stand-in PPU: registers read as open bus, no dots are rendered.
#include "machine/ppu.h"
#include "machine/bus.h"

ppu_state ppu;

void ppu_power_on() {}
void ppu_dot() {}
void ppu_half_dot() {}
uint8_t ppu_read(uint16_t) { return hw.data_bus; }
void ppu_write(uint16_t, uint8_t) {}
bool ppu_nmi_output() { return false; }
