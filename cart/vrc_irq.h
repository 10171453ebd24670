// The Konami VRC IRQ counter (VRC4, VRC6, VRC7): an 8-bit up-counter that
// reloads from its latch and raises the IRQ when it overflows, clocked either
// every CPU cycle or once per scanline by a prescaler that needs no PPU
// signal (341 dots in steps of 3 per CPU cycle: 114, 114, 113 cycles).
#pragma once
#include <cstdint>

// The control write: `irq_mode` bit 0 re-enable after acknowledge, bit 1
// enable (loads the counter from the latch), bit 2 cycle mode.
void vrc_irq_control(uint8_t value);
// The acknowledge write: lowers the output, re-enables per `irq_mode` bit 0.
void vrc_irq_ack();
// One CPU cycle of the counter, run at the end of the board's clock.
void vrc_irq_clock();
