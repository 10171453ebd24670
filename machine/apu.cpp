// Stand-in APU: no channels, no IRQ; the IRQ line follows the board.
#include "machine/apu.h"
#include "machine/bus.h"
#include "cart/cart.h"

void apu_power_on() {}
void apu_cycle() {}
void apu_sample_irq() { hw.irq_line = hw_cart_irq() ? 1 : 0; }
void apu_write(uint16_t, uint8_t) {}
uint8_t apu_read_status() { return hw.data_bus; }
uint8_t apu_read_controller(int) { return 0; }
