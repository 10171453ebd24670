// STAND-IN: see ring_standin.h.
#include "machine/ring_standin.h"

#include "machine/bus.h"

namespace {
// Keeps the newest 4096 events in a static array, with push totals per kind. The running index
// s_total modulo HELD picks the slot, so event 4096 replaces event 0, and readers refuse an index
// already overwritten. Kinds above 32 are dropped, which keeps s_kind_totals in bounds.
constexpr uint64_t HELD = 4096;
ring_event s_events[HELD];
uint64_t s_total;
uint64_t s_kind_totals[33];
}  // namespace

uint32_t cyc_ring_frame;
uint8_t cyc_ring_muted;

void cyc_ring_reset() {
    s_total = 0;
    for (uint64_t& t : s_kind_totals) t = 0;
    cyc_ring_frame = 0;
}

void cyc_ring_push(unsigned kind, uint16_t a, uint32_t b) {
    if (kind > 32 || cyc_ring_muted) return;
    s_kind_totals[kind]++;
    s_events[s_total % HELD] = ring_event{hw.cycles, cyc_ring_frame, uint16_t(kind), a, b, 0};
    s_total++;
}

uint64_t cyc_ring_total() { return s_total; }
uint64_t cyc_ring_oldest() { return s_total > HELD ? s_total - HELD : 0; }
uint64_t cyc_ring_kind_total(unsigned kind) { return kind <= 32 ? s_kind_totals[kind] : 0; }
bool cyc_ring_get(uint64_t index, ring_event* out) {
    if (index < cyc_ring_oldest() || index >= s_total) return false;
    *out = s_events[index % HELD];
    return true;
}
