// Audio processing unit and I/O registers: the entry points of the clock and bus.
// (Stand-in until the APU lands.)
#pragma once
#include <cstdint>

void apu_power_on();
void apu_cycle();
void apu_sample_irq();
void apu_write(uint16_t address, uint8_t value);
uint8_t apu_read_status();
uint8_t apu_read_controller(int port);
