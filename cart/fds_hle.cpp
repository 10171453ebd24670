// The disk loading assist. It sees the machine through the drive's
// notifications, the read snoop of $8000-$FFFF and one call per frame end,
// and changes it only through the drive's eject and insert (source 2).
#include "cart/fds_hle.h"

#include <cstring>

#include "cart/fds_media.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/ring.h"

namespace {

// The whole assist state. It is saved and restored as raw bytes, so it must hold no pointers or
// members that need constructing.
fds_hle_state H;

constexpr uint16_t SUB_CONFIG = 1, SUB_KEEP = 2, SUB_SWAP = 3, SUB_AMBIGUOUS = 4, SUB_NOMATCH = 5, SUB_WAIT = 6,
                   SUB_EJECT = 7, SUB_INSERT = 8, SUB_CANCEL = 9;

void push_config() {
    cyc_ring_push_len(RING_FDS_HLE, SUB_CONFIG, uint32_t(H.auto_swap | H.fast_load << 1), H.id_check);
}

uint32_t drive_side_or_255() {
    const int side = cyc_fds_side();
    return side < 0 ? 255u : uint32_t(side);
}

// An address that cannot be peeked reads as 0.
uint8_t peek(uint16_t address) {
    uint8_t v = 0;
    if (!cyc_debug_peek(address, &v)) v = 0;
    return v;
}

// True when the stream starts (after its zero gap) with a disk-info block
// holding the expected ID; an expected $FF matches any byte.
bool side_matches(const uint8_t* stream, uint32_t size, const uint8_t expected[10]) {
    uint32_t mark = 0;
    while (mark < size && stream[mark] == 0) ++mark;
    if (mark >= size || stream[mark] != 0x80) return false;
    // The length check keeps the ID bytes, the last at mark + 25, inside the stream. The
    // subtraction cannot wrap because mark is below size here.
    if (size - mark < 57 || stream[mark + 1] != 1) return false;
    for (int i = 0; i < 10; ++i)
        if (expected[i] != 0xFF && stream[mark + 16 + i] != expected[i]) return false;
    return true;
}

// Runs when the program reaches its disk ID check. It reads the ten expected ID bytes through a
// zero-page pointer, finds the sides that fit, and may schedule a swap; fds_hle_frame_end() does
// the actual drive work.
void id_request() {
    const uint8_t zp = uint8_t(H.id_pointer);
    // The high byte's address wraps inside page zero: a pointer at $FF takes its high byte from
    // $00.
    const uint16_t pointer = uint16_t(peek(zp) | peek(uint8_t(zp + 1)) << 8);
    uint8_t expected[10];
    for (int i = 0; i < 10; ++i) expected[i] = peek(uint16_t(pointer + i));

    uint32_t matches = 0;
    // Matches are kept one bit per side in 32 bits, so later sides are not looked at.
    const uint32_t count = cyc_fds_side_count() < 32 ? cyc_fds_side_count() : 32;
    for (uint32_t s = 0; s < count; ++s) {
        uint32_t size = 0;
        const uint8_t* stream = cyc_fds_side_stream(s, &size);
        if (stream && size && side_matches(stream, size, expected)) matches |= 1u << s;
    }

    if (H.id_requests != UINT32_MAX) H.id_requests++;
    H.activity |= 1;
    const uint32_t drive = drive_side_or_255();
    cyc_ring_push_len(RING_FDS_IDREQ, pointer, matches, drive);
    uint32_t low = 0, mid = 0;
    for (int i = 0; i < 4; ++i) {
        low |= uint32_t(expected[i]) << (8 * i);
        mid |= uint32_t(expected[4 + i]) << (8 * i);
    }
    cyc_ring_push_len(RING_FDS_IDBYTES, uint16_t(expected[8] | expected[9] << 8), low, mid);

    if (!H.auto_swap) return;
    // A fresh request starts the retry count over and lets the assist act again after a disk
    // change by the host.
    H.attempts = 0;
    H.user_took_over = 0;
    // The side already in the drive wins even if others match too, so no needless swap happens.
    if (drive != 255 && (matches >> drive) & 1) {
        cyc_ring_push_len(RING_FDS_HLE, SUB_KEEP, drive, matches);
        // Clearing the lowest set bit leaves zero only when exactly one side matched: 0100 & 0011
        // is 0, but 0110 & 0101 is 0100 and counts as ambiguous.
        H.pending = 0;
    } else if (matches && !(matches & (matches - 1))) {
        uint8_t side = 0;
        while (!((matches >> side) & 1)) ++side;
        cyc_ring_push_len(RING_FDS_HLE, SUB_SWAP, side, matches);
        H.target = side;
        H.pending = 1;
        // The frame end that ejects also takes the first count off the hold, so with 3 the new
        // side goes in two frame ends after the eject.
        H.hold = 3;
    } else {
        cyc_ring_push_len(RING_FDS_HLE, matches ? SUB_AMBIGUOUS : SUB_NOMATCH, matches, drive);
    }
}

// Putting back the side that was just ejected counts as a bump, another side as a swap. A refused
// insert counts as neither and logs nothing.
void insert_target() {
    if (!fds_drive_insert(H.target, 2)) return;
    if (H.target == H.ejected) {
        if (H.bumps != UINT32_MAX) H.bumps++;
    } else if (H.swaps != UINT32_MAX) {
        H.swaps++;
    }
    cyc_ring_push_len(RING_FDS_HLE, SUB_INSERT, H.target, H.attempts);
}

// Moves on to the insert stage even if the drive was already empty. In that case ejected is 255,
// which matches no target in range, and the insert counts as a swap.
void eject_step() {
    H.ejected = uint8_t(drive_side_or_255());
    if (H.ejected != 255 && fds_drive_eject(2)) cyc_ring_push_len(RING_FDS_HLE, SUB_EJECT, H.ejected, H.hold);
    H.pending = 2;
}

}  // namespace

void cyc_fds_hle_configure(const cyc_fds_hle_config* config) {
    const uint8_t old_swap = H.auto_swap, old_fast = H.fast_load;
    H.auto_swap = config->auto_swap ? 1 : 0;
    H.fast_load = config->fast_load ? 1 : 0;
    H.id_check = config->id_check;
    H.id_pointer = config->id_pointer;
    // Without an ID check address there is nothing to trigger on, so automatic swapping is forced
    // off.
    if (H.id_check == 0) H.auto_swap = 0;
    if (old_swap && !H.auto_swap && H.pending) {
        // Finish a swap half done: the drive must not stay empty.
        if (H.pending == 2 && cyc_fds_side() < 0) insert_target();
        H.pending = 0;
    }
    if (old_swap != H.auto_swap || old_fast != H.fast_load) push_config();
}

void* fds_hle_state_ptr(size_t* size) {
    if (size) *size = sizeof H;
    return &H;
}

// Everything but the four configuration fields starts over, so a power cycle drops a pending swap.
void fds_hle_power_on() {
    const fds_hle_state keep = H;
    H = fds_hle_state{};
    H.auto_swap = keep.auto_swap;
    H.fast_load = keep.fast_load;
    H.id_check = keep.id_check;
    H.id_pointer = keep.id_pointer;
    if (H.auto_swap || H.fast_load) push_config();
}

// Recognises the ID check by two reads, id_check and the address after it, exactly one cycle apart
// once DMA stalls are added. A read of the first address alone only arms it, and each repeat moves
// the anchor.
void fds_hle_snoop(uint16_t address) {
    if (H.id_check == 0) return;
    if (address == H.id_check) {
        H.anchor_cycle = hw.cycles;
        H.armed = 1;
    } else if (H.armed && address == uint16_t(H.id_check + 1) &&
               hw.cycles == H.anchor_cycle + hw_dma_stalls + 1) {
        H.armed = 0;
        id_request();
    }
}

void fds_hle_status_read() {
    if (H.status_reads != UINT32_MAX) H.status_reads++;
}
void fds_hle_data() { H.activity |= 2; }
void fds_hle_transfer() { H.activity |= 2; }
// The rewinding flag bridges the long delay before the first byte, when no transfers would show
// activity. fds_hle_ready() ends it.
void fds_hle_rewind() {
    H.activity |= 4;
    H.rewinding = 1;
    H.countdown = 0;
}
void fds_hle_ready() { H.rewinding = 0; }

// A disk change by the host cancels any swap under way. The last flag keeps the poll watch from
// arming until the program makes another ID request.
void fds_hle_host_disk_change() {
    if (H.pending) cyc_ring_push_len(RING_FDS_HLE, SUB_CANCEL, H.target, H.pending);
    H.pending = 0;
    H.poll_armed = 0;
    H.poll_frames = 0;
    H.idle_frames = 0;
    H.user_took_over = 1;
}

void fds_hle_frame_end() {
    // 1. This frame's activity.
    const uint8_t activity = H.activity;
    // Taken and cleared together, so the activity and read counts cover exactly one frame.
    const uint32_t reads = H.status_reads;
    H.activity = 0;
    H.status_reads = 0;
    // 2. Loading, judged on the countdown before this frame's update.
    H.loading = activity || H.rewinding || H.countdown > 0 || (H.auto_swap && H.pending);
    // 3. Countdown.
    if (activity & 1)
        H.countdown = 60;
    else if (H.countdown > 0)
        H.countdown--;
    // 4. Load span.
    const uint32_t frame = cyc_ring_frame;
    if (H.loading) {
        // A span ends after 31 idle frames, and those are left out of its length. Loading in
        // frames 100 to 109 closes it at frame 140 with a length of 10. A shorter pause stays
        // inside the span, so its loading-frame count can be below its length.
        if (!H.span_open) {
            H.span_open = 1;
            H.span_first = frame;
            H.span_frames = 1;
        } else if (H.span_frames != UINT32_MAX) {
            H.span_frames++;
        }
        H.span_last = frame;
        H.span_idle = 0;
    } else if (H.span_open && ++H.span_idle >= 31) {
        H.span_open = 0;
        if (H.spans_closed != UINT32_MAX) H.spans_closed++;
        // The count shares 16 bits with the fast-load flag in bit 15, so it is capped at 15 bits.
        const uint32_t frames = H.span_frames < 32767 ? H.span_frames : 32767;
        cyc_ring_push_len(RING_FDS_SPAN, uint16_t(H.fast_load << 15 | frames), H.span_first,
                          H.span_last - H.span_first + 1);
    }
    // 5.
    if (!H.auto_swap) return;
    // 6. Eject due.
    if (H.pending == 1) eject_step();
    // 7. Insert due.
    if (H.pending == 2) {
        if (H.hold) H.hold--;
        if (H.hold == 0) {
            // Cleared whether or not the insert happens: if the drive has been filled in the
            // meantime, the plan is dropped.
            H.pending = 0;
            if (cyc_fds_side() < 0) insert_target();
        }
    }
    // 8. No step pending: watch for a program polling the drive.
    if (H.pending) return;
    const bool busy = activity || H.rewinding || H.countdown > 0;
    // Real disk work arms the watch and restarts its counts, so only polling that follows loading
    // can lead to a swap.
    if (busy) {
        if (!H.user_took_over) H.poll_armed = 1;
        H.poll_frames = 0;
        H.idle_frames = 0;
        return;
    }
    const int drive = cyc_fds_side();
    if (!H.poll_armed || drive < 0) return;
    if (reads) {
        H.poll_frames++;
        H.idle_frames = 0;
    } else if (++H.idle_frames > 30) {
        H.poll_frames = 0;
        H.idle_frames = 0;
    }
    if (H.poll_frames < 20) return;
    const uint32_t count = cyc_fds_side_count();
    // The first try puts the same side back, since a program may only be waiting to see the disk
    // leave and return. Later tries move on one side: with two sides and side 0 in the drive, that
    // is 0, then 1, then 0 again.
    H.target = uint8_t(H.attempts == 0 ? uint32_t(drive) : (uint32_t(drive) + 1) % count);
    cyc_ring_push_len(RING_FDS_HLE, SUB_WAIT, H.target, H.poll_frames);
    H.pending = 1;
    H.hold = 10;
    H.poll_armed = 0;
    H.poll_frames = 0;
    H.idle_frames = 0;
    // Stops at 255, because wrapping to 0 would make it look like a first try.
    if (H.attempts != 255) H.attempts++;
    // The eject happens now, and the hold of 10 starts counting at the next frame end.
    eject_step();
}

bool cyc_fds_hle_loading() { return H.loading != 0; }

void cyc_fds_hle_status(cyc_fds_hle_report* r) {
    *r = cyc_fds_hle_report{};
    r->auto_swap = H.auto_swap;
    r->fast_load = H.fast_load;
    r->anchor_known = H.id_check != 0;
    r->loading = H.loading;
    r->pending_target = H.pending ? int32_t(H.target) : -1;
    r->swaps = H.swaps;
    r->bumps = H.bumps;
    // A span still open is counted too, so the number rises when loading begins rather than when
    // it is closed.
    r->spans = H.spans_closed + (H.span_open ? 1 : 0);
    r->id_requests = H.id_requests;
}

uint64_t fds_hle_state_hash(uint64_t h) {
    // With automatic swapping off, none of these fields can move a disk, so the hash passes
    // through unchanged.
    if (!H.auto_swap) return h;
    const uint8_t bytes[] = {H.pending,
                             H.hold,
                             H.target,
                             H.poll_armed,
                             H.attempts,
                             H.user_took_over,
                             H.ejected,
                             uint8_t(H.poll_frames),
                             uint8_t(H.poll_frames >> 8),
                             uint8_t(H.idle_frames),
                             uint8_t(H.idle_frames >> 8),
                             uint8_t(H.countdown),
                             H.rewinding};
    for (uint8_t b : bytes) h = h * 131 + b;
    return h * 131 + 165;
}

// Returns the size needed even when the buffer is null or too small and nothing was copied, so a
// caller can ask for the size first.
size_t fds_hle_serialize(uint8_t* buffer, size_t capacity) {
    if (buffer && capacity >= sizeof H) std::memcpy(buffer, &H, sizeof H);
    return sizeof H;
}

void fds_hle_restore(const uint8_t* block) { std::memcpy(&H, block, sizeof H); }

bool fds_hle_deserialize(const uint8_t* block, size_t size, bool apply) {
    if (!block || size != sizeof H) return false;
    // Values no frame end produces.
    if (block[offsetof(fds_hle_state, pending)] > 2) return false;
    // With apply false the block is only checked. The 6 skips the configuration bytes at the front
    // of fds_hle_state, so those fields must stay first and keep their total size.
    if (apply) {
        // The configuration belongs to the host and keeps its current values.
        std::memcpy(reinterpret_cast<uint8_t*>(&H) + 6, block + 6, sizeof H - 6);
    }
    return true;
}
