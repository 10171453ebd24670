// Stand-in trace sinks.
#include "machine/trace.h"

void cyc_trace_instruction(uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void cyc_trace_access(uint16_t, uint8_t, uint8_t) {}
void cyc_trace_cycle_end(uint8_t, uint8_t) {}
