// Per-instruction and per-cycle bus trace sinks (active when cyc_trace_enabled == 1).
// (Stand-in until the trace writer lands.)
#pragma once
#include <cstdint>

void cyc_trace_instruction(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t p);
void cyc_trace_access(uint16_t address, uint8_t value, uint8_t write);
void cyc_trace_cycle_end(uint8_t last, uint8_t data_bus);
