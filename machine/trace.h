// The bus trace: a running 64-bit hash fed by every instruction start and
// every bus cycle while cyc_trace_enabled == 1, optionally written as text
// (one line per instruction and one per cycle).
#pragma once
#include <cstdint>
#include <cstdio>

extern FILE* cyc_trace_file;
extern uint64_t cyc_trace_hash;
extern uint32_t cyc_trace_cycle;

struct cyc_trace_cycle_record {
    uint32_t cycle;
    uint16_t address;
    uint8_t value;
    uint8_t data_bus;
    uint8_t kind;  // 'R', 'W' or '-'
    uint8_t is_dma;
    uint8_t is_halt;
    uint8_t last;
};
// Optional observer of every traced cycle.
extern void (*cyc_trace_cycle_hook)(const cyc_trace_cycle_record* record);

// The one combining step of every 64-bit state hash and of the trace hash.
inline uint64_t cyc_trace_mix(uint64_t h, uint64_t v) {
    return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

void cyc_trace_instruction(uint16_t pc, uint8_t a, uint8_t x, uint8_t y, uint8_t s, uint8_t p);
void cyc_trace_access(uint16_t address, uint8_t value, uint8_t write);
void cyc_trace_dma(uint8_t halt);
void cyc_trace_cycle_end(uint8_t last, uint8_t data_bus);
// Power-on: trace hash, counter and per-cycle latch back to 0.
void cyc_trace_reset();
