// Event ring. Bursts of identical per-byte and per-instruction events fold
// into one entry with a repeat count so they cannot flood the history.
#include "machine/ring.h"

#include <cstdlib>
#include <cstring>

#include "machine/bus.h"
#include "platform/file_out.h"
#include "platform/stop_signals.h"

// Records typed events into a fixed circular buffer and prints them as text on request or at
// process exit. Pushes pass through cyc_ring_push_at, which counts the kind, allocates the buffer
// on first use, then bumps the newest entry or writes a new one. Entries are known by a running
// index that grows until a reset, and its low bits pick the slot. Readers walk from
// cyc_ring_oldest up to cyc_ring_total. cyc_ring_frame stamps new entries, and a nonzero
// cyc_ring_muted drops pushes before they are counted.
uint32_t cyc_ring_frame;
uint8_t cyc_ring_muted;

namespace {

ring_event* ring;
// Entries started since the last reset, and so the index the next one gets; a folded push leaves
// it alone.
uint64_t ring_total;
// Counts pushes, folded ones included, even when the buffer could not be allocated.
uint64_t kind_totals[RING_KIND_COUNT];
char* exit_path;

const char* const KIND_NAMES[RING_KIND_COUNT] = {
    "none",       "fds.read",    "fds.write",    "fds.irq",     "fds.ack",      "fds.byte",
    "fds.motor",  "fds.rewind",  "fds.ready",    "fds.end",     "fds.side",     "fds.crc",
    "fds.wrun",   "fds.wblock",  "fds.save",     "fds.load",    "view.valid",   "view.reject",
    "view.invalid", "view.exit", "ram.interp",   "view.frame",  "fds.env",      "fds.audio",
    "fds.idreq",  "fds.idbytes", "fds.span",     "fds.hle",     "mod.hook",     "mod.call",
    "mod.fail",   "state",       "video",
};

// Null while no entry exists: with ring_total at 0 the subtraction would wrap and select the last
// slot of the buffer.
ring_event* newest() { return (ring && ring_total) ? &ring[(ring_total - 1) & (RING_CAPACITY - 1)] : nullptr; }

// The three payload fields are packed differently for each kind, so a change to what a push packs
// has to be matched here.
void print_detail(FILE* f, const ring_event& e) {
    const unsigned a = e.a, b = e.b, x = e.extra;
    switch (e.kind) {
    case RING_FDS_READ:
    case RING_FDS_WRITE: std::fprintf(f, "%04X %02X", a, b & 0xFF); break;
    case RING_FDS_IRQ: std::fprintf(f, "%s%s", (b & 1) ? "timer" : "", (b & 2) ? "disk" : ""); break;
    case RING_FDS_ACK:
        std::fprintf(f, "%04X cleared=%s%s", a, (b & 1) ? "timer " : "", (b & 2) ? "disk" : "");
        break;
    // The top byte of b is the data and the low 24 bits the position: a = 3 with b = 0x5A000123
    // prints pos=291 wrote=5A gap-end.
    case RING_FDS_BYTE:
        std::fprintf(f, "pos=%u %s=%02X%s%s%s%s%s", b & 0xFFFFFF, (a & 1) ? "wrote" : "read", b >> 24,
                     (a & 2) ? " gap-end" : "", (a & 4) ? " transfer" : "", (a & 8) ? " irq" : "",
                     (a & 16) ? " crc" : "", (a & 32) ? " stored" : "");
        break;
    case RING_FDS_MOTOR: std::fprintf(f, "%s%s", b ? "on" : "off", a ? " (end of side)" : ""); break;
    case RING_FDS_REWIND: std::fprintf(f, "delay=%u", b); break;
    case RING_FDS_READY: std::fprintf(f, "pos=%u", b); break;
    case RING_FDS_END: std::fprintf(f, "length=%u", b); break;
    case RING_FDS_SIDE:
        if (b == 255)
            std::fprintf(f, "ejected");
        else
            std::fprintf(f, "side %u inserted", b);
        std::fprintf(f, "%s", a == 2 ? " (hle)" : a == 1 ? " (power-on)" : "");
        break;
    case RING_FDS_CRC: std::fprintf(f, "%s acc=%04X", a ? "bad" : "good", b & 0xFFFF); break;
    case RING_FDS_WRUN:
        std::fprintf(f, "side=%u from=%u stored=%u changed=%u", b >> 24, b & 0xFFFFFF, x, a);
        break;
    case RING_FDS_WBLOCK:
        std::fprintf(f, "side=%u code=%u mark=%u length=%u", a >> 8, a & 0xFF, b, x);
        break;
    case RING_FDS_SAVE: {
        static const char* const reasons[] = {"?", "idle", "eject", "exit", "timeout"};
        // Bit 0 of a is the outcome, the rest the reason: a = 5 prints saved (eject), a = 4 FAILED
        // (eject). Reasons above 4 print as ? and stay out of the table.
        unsigned r = a >> 1;
        std::fprintf(f, "%s (%s) sides=%u bytes=%u", (a & 1) ? "saved" : "FAILED", r <= 4 ? reasons[r] : "?",
                     b, x);
        break;
    }
    case RING_FDS_LOAD: std::fprintf(f, "%s sides=%u bytes=%u", a ? "mesen-ips" : "save-file", b, x); break;
    case RING_VIEW_VALID:
    case RING_VIEW_REJECT:
    case RING_VIEW_EXIT: std::fprintf(f, "pc=%04X view=%u", a, b); break;
    case RING_VIEW_INVALID: std::fprintf(f, "store=%04X view=%u", a, b); break;
    case RING_RAM_INTERP: std::fprintf(f, "pc=%04X chunk=%04X", a, b); break;
    case RING_VIEW_FRAME: std::fprintf(f, "entries=%u validated=%u", b, a); break;
    case RING_FDS_ENV: std::fprintf(f, "%s gain=%u", a ? "mod" : "volume", b); break;
    case RING_FDS_AUDIO: std::fprintf(f, "wave_steps=%u mod_steps=%u", b, a); break;
    case RING_FDS_IDREQ:
        std::fprintf(f, "id@%04X matches=%X drive=", a, b);
        if (x == 255)
            std::fprintf(f, "empty");
        else
            std::fprintf(f, "%u", x);
        break;
    case RING_FDS_IDBYTES:
        // Ten bytes travel in three fields, lowest byte first: four in b, four in extra, the last
        // two in a.
        std::fprintf(f, "id=%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X", b & 0xFF, (b >> 8) & 0xFF,
                     (b >> 16) & 0xFF, b >> 24, x & 0xFF, (x >> 8) & 0xFF, (x >> 16) & 0xFF, x >> 24,
                     a & 0xFF, a >> 8);
        break;
    case RING_FDS_SPAN:
        // Bit 15 of a is the fast flag, which leaves 15 bits for the count: 0x8078 prints
        // load_frames=120 fast.
        std::fprintf(f, "first=%u frames=%u load_frames=%u%s", b, x, a & 0x7FFF, (a & 0x8000) ? " fast" : "");
        break;
    case RING_FDS_HLE:
        switch (a) {
        case 1: std::fprintf(f, "config auto_swap=%u fast_load=%u id_check=%04X", b & 1, (b >> 1) & 1, x); break;
        case 2: std::fprintf(f, "keep side=%u matches=%X", b, x); break;
        case 3: std::fprintf(f, "swap side=%u matches=%X", b, x); break;
        case 4: std::fprintf(f, "ambiguous matches=%X drive=%u", b, x); break;
        case 5: std::fprintf(f, "nomatch drive=%u", x); break;
        case 6: std::fprintf(f, "wait put_back=%u poll_frames=%u", b, x); break;
        case 7: std::fprintf(f, "eject side=%u hold=%u", b, x); break;
        case 8: std::fprintf(f, "insert side=%u round=%u", b, x); break;
        case 9: std::fprintf(f, "cancel side=%u step=%u", b, x); break;
        default: std::fprintf(f, "code=%u value=%u length=%u", a, b, x); break;
        }
        break;
    case RING_MOD_HOOK:
        std::fprintf(f, "site=%u pc=%04X fired=%u handled=%u", b & 0xFFFF, a, x, b >> 16);
        break;
    case RING_MOD_CALL: std::fprintf(f, "routine=%04X calls=%u instructions=%u", a, b, x); break;
    case RING_MOD_FAIL: {
        const char* why = b == 1 ? "budget" : b == 2 ? "stack" : b == 3 ? "jam" : "?";
        std::fprintf(f, "routine=%04X %s instructions=%u", a, why, x);
        break;
    }
    case RING_STATE: {
        const char* what = a == 0 ? "save" : a == 1 ? "load" : a == 2 ? "refused" : "?";
        std::fprintf(f, "%s frame=%u bytes=%u", what, b, x);
        break;
    }
    case RING_VIDEO: std::fprintf(f, "width=%u mode=%u drawable=%u", a, b, x); break;
    default: std::fprintf(f, "addr=%04X value=%08X", a, b); break;
    }
}

// Kinds whose extra carries a value instead of a repeat count.
bool extra_is_value(unsigned kind) {
    // Both ranges depend on the enum order in ring.h. A folding kind moved into one of them would
    // lose its repeat count in the dump; RING_FDS_ENV sits just between the two.
    return (kind >= RING_FDS_WRUN && kind <= RING_FDS_LOAD) || (kind >= RING_FDS_IDREQ && kind <= RING_VIDEO);
}

void dump_at_exit() {
    if (!exit_path) return;
    int error = 0;
    FILE* f = plat_out_open(exit_path, true, &error);
    if (f) {
        cyc_ring_dump(f, 0, 0xFFFFFFFFu);
        // The result of the close decides whether the dump succeeded, so it replaces the value
        // left by the open.
        error = plat_out_close(f);
    }
    if (error == 0) return;
    std::fprintf(stderr, "%s\n", plat_out_message(exit_path, error));
    // The exit code is already chosen: a dump that was asked for and not
    // written ends the process with 2 instead (other outputs still open are
    // given up).
    std::fflush(nullptr);
    plat_stop_now(2);
}

}  // namespace

// The buffer is neither freed nor cleared: with ring_total at 0 its old entries are out of range
// for every reader. The mute flag keeps its value.
void cyc_ring_reset() {
    ring_total = 0;
    std::memset(kind_totals, 0, sizeof(kind_totals));
    cyc_ring_frame = 0;
}

void cyc_ring_push(unsigned kind, uint16_t a, uint32_t b) { cyc_ring_push_at(kind, a, b, hw.cycles); }

void cyc_ring_push_at(unsigned kind, uint16_t a, uint32_t b, uint64_t cycle) {
    if (kind >= RING_KIND_COUNT || cyc_ring_muted) return;
    kind_totals[kind]++;
    if (!ring) {
        // When the allocation fails the event is dropped from the history but stays in the totals,
        // and the next push tries again.
        ring = static_cast<ring_event*>(std::calloc(RING_CAPACITY, sizeof(ring_event)));
        if (!ring) return;
    }
    if (kind == RING_FDS_READ || kind == RING_RAM_INTERP || kind == RING_FDS_ENV) {
        ring_event* p = newest();
        // Only the newest entry can absorb a push, so a different event or a new frame in between
        // starts another. Reads must match in a and b, RING_RAM_INTERP only in b, RING_FDS_ENV
        // only in a. A count at its maximum also starts a new entry, as one more would wrap it to
        // 0.
        if (p && p->kind == kind && (kind == RING_RAM_INTERP || p->a == a) &&
            (kind == RING_FDS_ENV || p->b == b) && p->frame == cyc_ring_frame && p->extra != 0xFFFFFFFFu) {
            // The entry keeps the cycle and a of its first push, while b takes the latest value.
            // Envelope gains 10, 12 and 15 in a row leave gain=15 and extra = 2, which the dump
            // prints as x3.
            p->extra++;
            p->b = b;
            return;
        }
    }
    // The mask acts as a modulo because the capacity is a power of two: index 1048579 lands in
    // slot 3 and replaces index 3.
    ring[ring_total & (RING_CAPACITY - 1)] = ring_event{cycle, cyc_ring_frame, uint16_t(kind), a, b, 0};
    ring_total++;
}

void cyc_ring_push_len(unsigned kind, uint16_t a, uint32_t b, uint32_t value) {
    // Tested here as well as in the push: a muted push adds nothing, so newest() would return an
    // earlier event and its extra could be overwritten.
    if (cyc_ring_muted) return;
    cyc_ring_push(kind, a, b);
    ring_event* p = newest();
    if (p && p->kind == kind) p->extra = value;
}

uint64_t cyc_ring_total() { return ring_total; }

uint64_t cyc_ring_oldest() { return ring_total < RING_CAPACITY ? 0 : ring_total - RING_CAPACITY; }

uint64_t cyc_ring_kind_total(unsigned kind) { return kind < RING_KIND_COUNT ? kind_totals[kind] : 0; }

bool cyc_ring_get(uint64_t index, ring_event* out) {
    // Rejects an index already overwritten or not yet reached, and then leaves *out untouched.
    if (!ring || index < cyc_ring_oldest() || index >= ring_total) return false;
    *out = ring[index & (RING_CAPACITY - 1)];
    return true;
}

const char* cyc_ring_kind_name(unsigned kind) { return kind < RING_KIND_COUNT ? KIND_NAMES[kind] : "?"; }

void cyc_ring_dump(FILE* f, uint32_t first, uint32_t last) {
    const uint64_t oldest = cyc_ring_oldest();
    std::fprintf(f, "# cyc event ring: %llu events recorded, %llu held (oldest index %llu), capacity %u\n",
                 (unsigned long long)ring_total, (unsigned long long)(ring_total - oldest),
                 (unsigned long long)oldest, RING_CAPACITY);
    std::fprintf(f, "# totals since power-on (repeats included):");
    for (unsigned k = 1; k < RING_KIND_COUNT; ++k)
        if (kind_totals[k]) std::fprintf(f, " %s=%llu", KIND_NAMES[k], (unsigned long long)kind_totals[k]);
    std::fprintf(f, "\n# index frame cycle kind detail [xN folded repeats]\n");
    // The header and totals above are written even when no buffer was ever allocated.
    if (!ring) return;
    for (uint64_t i = oldest; i < ring_total; ++i) {
        const ring_event& e = ring[i & (RING_CAPACITY - 1)];
        if (e.frame < first || e.frame > last) continue;
        std::fprintf(f, "%llu %u %llu %s ", (unsigned long long)i, e.frame, (unsigned long long)e.cycle,
                     cyc_ring_kind_name(e.kind));
        print_detail(f, e);
        // extra counts the repeats after the first push, hence the + 1, done in 64 bits so that a
        // full count does not wrap.
        if (e.extra && !extra_is_value(e.kind)) std::fprintf(f, " x%llu", (unsigned long long)e.extra + 1);
        std::fputc('\n', f);
    }
}

void cyc_ring_dump_at_exit_from_env() {
    const char* path = std::getenv("CARVALLEX_CYC_RING_DUMP");
    // Once exit_path is set, later calls stop here, so the exit handler is registered only once.
    if (!path || !*path || exit_path) return;
    size_t n = std::strlen(path) + 1;
    // The path is copied because the string from getenv may change before the process exits.
    exit_path = static_cast<char*>(std::malloc(n));
    if (!exit_path) return;
    std::memcpy(exit_path, path, n);
    std::atexit(dump_at_exit);
}

const char* cyc_ring_exit_dump_path() { return exit_path; }
