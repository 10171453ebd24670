// Stand-in board: PRG pages as mapped, no registers, no IRQ.
#include "cart/cart.h"

cart_state hw_cart;

void hw_cart_cpu_clock() {}
void hw_cart_cpu_clock_late() {}
bool hw_cart_cpu_read(uint16_t, uint8_t*) { return false; }
void hw_cart_cpu_read_snoop(uint16_t, uint8_t) {}
void hw_cart_cpu_write(uint16_t, uint8_t) {}
bool hw_cart_irq() { return false; }
