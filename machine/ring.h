// The event ring: the machine's flight recorder of typed events stamped with
// the CPU cycle and the frame, holding the last 1048576 of them.
#pragma once
#include <cstdint>
#include <cstdio>

struct ring_event {
    uint64_t cycle;  // hw cycles at the push
    uint32_t frame;  // cyc_ring_frame at the push
    uint16_t kind;
    uint16_t a;
    uint32_t b;
    uint32_t extra;  // repeat count of folded pushes, or a value (cyc_ring_push_len)
};

enum : uint16_t {
    RING_NONE = 0,
    RING_FDS_READ, RING_FDS_WRITE, RING_FDS_IRQ, RING_FDS_ACK, RING_FDS_BYTE, RING_FDS_MOTOR,
    RING_FDS_REWIND, RING_FDS_READY, RING_FDS_END, RING_FDS_SIDE, RING_FDS_CRC, RING_FDS_WRUN,
    RING_FDS_WBLOCK, RING_FDS_SAVE, RING_FDS_LOAD,
    RING_VIEW_VALID, RING_VIEW_REJECT, RING_VIEW_INVALID, RING_VIEW_EXIT, RING_RAM_INTERP,
    RING_VIEW_FRAME,
    RING_FDS_ENV, RING_FDS_AUDIO, RING_FDS_IDREQ, RING_FDS_IDBYTES, RING_FDS_SPAN, RING_FDS_HLE,
    RING_MOD_HOOK, RING_MOD_CALL, RING_MOD_FAIL, RING_STATE, RING_VIDEO,
    RING_KIND_COUNT
};
static_assert(RING_KIND_COUNT == 33);

constexpr uint32_t RING_CAPACITY = 1u << 20;

extern uint32_t cyc_ring_frame;
extern uint8_t cyc_ring_muted;

void cyc_ring_reset();
void cyc_ring_push(unsigned kind, uint16_t a, uint32_t b);
// The same stamped with `cycle` instead of hw.cycles: for a caller whose
// cycles made so far are not yet counted in hw.cycles.
void cyc_ring_push_at(unsigned kind, uint16_t a, uint32_t b, uint64_t cycle);
void cyc_ring_push_len(unsigned kind, uint16_t a, uint32_t b, uint32_t value);
uint64_t cyc_ring_total();
uint64_t cyc_ring_oldest();
uint64_t cyc_ring_kind_total(unsigned kind);
bool cyc_ring_get(uint64_t index, ring_event* out);
const char* cyc_ring_kind_name(unsigned kind);
// Dumps the held events whose frame lies in first..last (both inclusive).
void cyc_ring_dump(FILE* out, uint32_t first, uint32_t last);
void cyc_ring_dump_at_exit_from_env();
// The file CARVALLEX_CYC_RING_DUMP names for the dump at exit; null when none.
const char* cyc_ring_exit_dump_path();
