// STAND-IN until the event ring lands: the push entry point, the frame stamp
// and the read-back calls, over a small unfolded buffer of the newest events.
#pragma once
#include <cstdint>

struct ring_event {
    uint64_t cycle;
    uint32_t frame;
    uint16_t kind;
    uint16_t a;
    uint32_t b;
    uint32_t extra;
};

extern uint32_t cyc_ring_frame;
extern uint8_t cyc_ring_muted;
void cyc_ring_reset();
void cyc_ring_push(unsigned kind, uint16_t a, uint32_t b);
uint64_t cyc_ring_total();
uint64_t cyc_ring_oldest();
uint64_t cyc_ring_kind_total(unsigned kind);
bool cyc_ring_get(uint64_t index, ring_event* out);
