// The VRC prescaled IRQ counter shared by the VRC4, VRC6 and VRC7 boards.
#include "cart/vrc_irq.h"

#include "cart/cart.h"
#include "machine/bus.h"

void vrc_irq_control(uint8_t value) {
    cart_state& c = hw_cart;
    c.irq_mode = value & 7;
    c.irq_enable = (value >> 1) & 1;
    c.irq_out = 0;
    c.irq_prescaler = 341;
    if (value & 2) {
        c.irq_counter = c.irq_latch;
        // The control write lands inside its cycle; the next cycle's clock
        // does not count.
        c.write_cycle = hw.cycles + 1;
    }
}

void vrc_irq_ack() {
    hw_cart.irq_out = 0;
    hw_cart.irq_enable = hw_cart.irq_mode & 1;
}

void vrc_irq_clock() {
    cart_state& c = hw_cart;
    if (!c.irq_enable || hw.cycles == c.write_cycle) return;
    if (!(c.irq_mode & 4)) {
        c.irq_prescaler = int16_t(c.irq_prescaler - 3);
        if (c.irq_prescaler > 0) return;
        c.irq_prescaler = int16_t(c.irq_prescaler + 341);
    }
    if (c.irq_counter == 0xFF) {
        c.irq_counter = c.irq_latch;
        c.irq_out = 1;
    } else {
        c.irq_counter++;
    }
}
