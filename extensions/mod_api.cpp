// The mod API and its isolated calls. A scope snapshots the whole machine,
// stops the clock (the bus only counts cycles against the call budget), mutes
// the event ring, turns tracing off and suspends hook sites; its end puts
// the snapshot back. Committed calls copy back only the RAM differences and
// A, X, Y and the flags.
#include "extensions/mod_api.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "cart/cart.h"
#include "extensions/hooks.h"
#include "extensions/snapshot.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/cpu_cycle.h"
#include "machine/ppu.h"
#include "machine/ring.h"
#include "native/run.h"

namespace {

// Distinct addresses recorded per frame; calls to further ones are missing from the frame's
// records but still enter the overall totals.
constexpr int TABLE_MAX = 64;
constexpr int FAILED_MAX = 64;
constexpr uint64_t DEFAULT_BUDGET = 2000000;

// The totals of one routine within the current frame; cyc_mod_frame_end sends them to the ring and
// empties the table.
struct call_row {
    uint16_t address;
    uint32_t calls;
    uint32_t cycles;
};

bool s_scope_open;
// Valid for the open scope only: both its begin and its end reset it to false.
bool s_hooks_allowed;
void (*s_return_hook)();
// Kept between scopes to avoid allocating each time, and replaced when it has become stale.
cyc_snapshot* s_snapshot;
// The trace flag as it was before the scope, put back by the scope end.
uint8_t s_saved_trace;
uint64_t s_budget = DEFAULT_BUDGET;
uint64_t s_scopes, s_calls, s_failures, s_cycles;
call_row s_table[TABLE_MAX];
int s_table_count;
uint16_t s_failed[FAILED_MAX];
int s_failed_count;

// The RAM a committed call left behind, compared with the snapshot's copy
// after the scope end put the machine back.
uint8_t s_after_cpu_ram[sizeof hw.ram];
// Sized for the whole cartridge RAM array; a commit fills just the cart_size bytes the snapshot
// reports.
uint8_t s_after_cart_ram[sizeof hw_cart.wram];

// Compares with the remaining room before adding, so the sum cannot wrap. A 32-bit counter at
// $FFFFFFF0 has room for $F, so adding $20 sets it to the maximum.
template <typename T>
void add_saturating(T& counter, uint64_t amount) {
    const uint64_t room = std::numeric_limits<T>::max() - counter;
    counter = amount >= room ? std::numeric_limits<T>::max() : T(counter + amount);
}

// A watched executable byte (CPU RAM, or the disk system's RAM as index
// $0800 on) is reported before it changes, as a bus write would.
void store_watched(uint8_t* byte, size_t watch_index, uint8_t value) {
    // Writing the value already there changes no code, so it is not reported.
    if (*byte == value) return;
    if (watch_index < HW_CODE_WATCH_SIZE && hw_code_watch[watch_index]) hw_code_write(uint16_t(watch_index), value);
    *byte = value;
}

// Stands between the CPU's RTS observer and the mod's hook: returns inside an isolated scope stay
// silent unless that scope allowed hooks.
void returned() {
    if (s_scope_open && !s_hooks_allowed) return;
    if (s_return_hook) s_return_hook();
}

const char* failure_reason(int result) {
    switch (result) {
    case 1: return "budget";
    case 2: return "stack";
    default: return "jam";
    }
}

// Finds or adds the row of an address. A full table ignores new addresses, while those already
// listed keep adding up.
void table_add(uint16_t address, uint64_t cycles) {
    int i = 0;
    while (i < s_table_count && s_table[i].address != address) ++i;
    if (i == s_table_count) {
        if (s_table_count == TABLE_MAX) return;
        s_table[s_table_count++] = {address, 0, 0};
    }
    add_saturating(s_table[i].calls, 1);
    add_saturating(s_table[i].cycles, cycles);
}

// Prints the failure of an address once while the list has room; once it is
// full, every failure of an address not listed prints.
bool failure_first_time(uint16_t address) {
    for (int i = 0; i < s_failed_count; ++i)
        if (s_failed[i] == address) return false;
    if (s_failed_count < FAILED_MAX) s_failed[s_failed_count++] = address;
    return true;
}

// Runs the routine in a scope of its own, saves the resulting RAM, ends the scope, then applies
// the differences to the restored machine. A failure before that leaves the machine and the
// caller's registers as they were. It cannot run inside an open scope, since scopes do not nest.
bool commit_call(uint16_t address, cyc_cpu_regs* regs, bool hooks) {
    if (s_scope_open) {
        std::fprintf(stderr, "[cyc mod] cyc_mod_call_commit($%04X) inside an isolated scope\n", address);
        return false;
    }
    if (!cyc_mod_isolate_begin()) return false;
    // Must follow the begin, which switches hooks off, and precede the call.
    cyc_mod_allow_isolated_hooks(hooks);
    // Cleared so that the test below sees the stores of this call alone.
    hw_isolated_io_writes = 0;
    // Works on a copy; the caller's registers are written only once the commit has succeeded.
    cyc_cpu_regs r = *regs;
    bool ok = cyc_mod_call(address, &r);
    // A store to a device register cannot be carried over as a RAM difference, so the whole call
    // is refused even though the routine returned.
    if (ok && hw_isolated_io_writes) {
        std::fprintf(stderr, "[cyc mod] committed call to $%04X stored to %llu device register(s); not committed\n",
                     address, static_cast<unsigned long long>(hw_isolated_io_writes));
        ok = false;
    }
    if (!ok) {
        cyc_mod_isolate_end();
        return false;
    }
    size_t cart_size = 0;
    const uint8_t* before_cpu = cyc_snapshot_cpu_ram(s_snapshot);
    const uint8_t* before_cart = cyc_snapshot_cart_ram(s_snapshot, &cart_size);
    // Must come before the scope end, which overwrites this RAM with the snapshot. The before
    // pointers stay usable after it, because ending a scope does not free the snapshot.
    std::memcpy(s_after_cpu_ram, hw.ram, sizeof hw.ram);
    std::memcpy(s_after_cart_ram, hw_cart.wram, cart_size);
    cyc_mod_isolate_end();
    // Applied with the scope closed, so a change to watched code is reported against the real
    // machine and not undone by the restore.
    for (size_t i = 0; i < sizeof hw.ram; ++i)
        if (s_after_cpu_ram[i] != before_cpu[i]) store_watched(&hw.ram[i], i, s_after_cpu_ram[i]);
    // In the disk system this RAM can hold watched code, with watch indices that follow the 2 KiB
    // of CPU RAM; cartridge RAM is written directly.
    const bool disk = cyc_is_fds();
    for (size_t i = 0; i < cart_size; ++i) {
        if (s_after_cart_ram[i] == before_cart[i]) continue;
        if (disk)
            store_watched(&hw_cart.wram[i], 0x800 + i, s_after_cart_ram[i]);
        else
            hw_cart.wram[i] = s_after_cart_ram[i];
    }
    // S and pc are left at their restored values, so the interrupted program continues where it
    // was.
    cpu.a = r.a;
    cpu.x = r.x;
    cpu.y = r.y;
    cpu_set_p(r.p);
    *regs = r;
    return true;
}

}  // namespace

// ---- memory -----------------------------------------------------------------

uint8_t cyc_mod_peek(uint16_t address) {
    // An address that cannot be peeked reads as 0; cyc_mod_peek_ok tells that apart from a stored
    // 0.
    uint8_t byte = 0;
    return cyc_debug_peek(address, &byte) ? byte : 0;
}

bool cyc_mod_peek_ok(uint16_t address, uint8_t* out) { return cyc_debug_peek(address, out); }

bool cyc_mod_poke(uint16_t address, uint8_t value) {
    // The 2 KiB of RAM repeats up to $1FFF, so a poke to $0810 changes byte $0010.
    if (address < 0x2000) {
        const uint16_t i = address & 0x7FF;
        store_watched(&hw.ram[i], i, value);
        return true;
    }
    if (cyc_is_fds()) {
        if (address < 0x6000 || address > 0xDFFF) return false;
        // $6000 is RAM byte 0 and watch index $0800; $DFFF is RAM byte $7FFF.
        const size_t i = address - 0x6000u;
        store_watched(&hw_cart.wram[i], 0x800 + i, value);
        return true;
    }
    if (address < 0x6000 || address > 0x7FFF || !hw_cart.wram_present || !hw_cart.wram_size) return false;
    // The base selects the visible bank and the modulo folds the result into the RAM present. With
    // base 0 and a size of $0800, $6804 lands on byte 4.
    hw_cart.wram[((address & 0x1FFFu) + hw_cart.wram_base) % hw_cart.wram_size] = value;
    return true;
}

// Refused inside a scope, above $1FFF, and on pages that are not writable. The target is found
// through the current bank mapping, so the same address can reach different bytes later.
bool cyc_mod_chr_poke(uint16_t address, uint8_t value) {
    if (address > 0x1FFF || s_scope_open) return false;
    // Pages are 1 KiB: $1400 lies in page 5.
    const unsigned page = address >> 10;
    if (!hw_cart.chr_writable[page]) return false;
    // The PPU must not run behind across the change: its owed steps are
    // dropped when its caches are refreshed below.
    hw_ppu_sync();
    if (hw_cart.ciram_pages & (1u << page)) {
        // A pattern page mapped onto the console's nametable RAM.
        ppu.nametable[(address & 0x3FFu) | (hw_cart.chr_off[page] & 0x0C00u)] = value;
    } else {
        if (!hw_cart.chr_data) return false;
        uint32_t index;
        // This board has its own address lookup, so the per-page offset is not used for it.
        if (hw_cart.board == 5) {
            index = hw_cart_mmc5_chr_index(address);
        } else {
            index = hw_cart.chr_off[page] | (address & 0x3FFu);
            // Folds an offset beyond the fitted CHR RAM back into it; the size test avoids a
            // division by zero.
            if (hw_cart.chr_is_ram && hw_cart.chr_size) index %= hw_cart.chr_size;
        }
        hw_cart.chr_data[index] = value;
    }
    ppu_state_reloaded();
    return true;
}

// Hands out the live PRG array, or null with a size of 0 when there is none, on the disk system,
// or inside a scope.
uint8_t* cyc_mod_prg_data_rw(size_t* size) {
    *size = 0;
    if (cyc_is_fds() || s_scope_open || !hw_cart.prg_data || !hw_cart.prg_size) return nullptr;
    // Set when the pointer is handed out, because writes made through it later cannot be observed
    // here.
    hw_prg_modified = 1;
    *size = hw_cart.prg_size;
    return hw_cart.prg_data;
}

// Replaces the cartridge data with a block holding PRG first and CHR directly after it. All checks
// come before the first copy, so a refused payload changes nothing.
bool cyc_mod_apply_cart_payload(const uint8_t* data, size_t size) {
    cart_state& c = hw_cart;
    if (cyc_is_fds() || s_scope_open || !c.prg_data || !c.prg_size || !data) return false;
    // Widened to size_t before adding, so that on a 64-bit platform two large 32-bit sizes do not
    // wrap to a small sum.
    if (size != size_t(c.prg_size) + c.chr_size) return false;
    if (c.chr_size && !c.chr_data) return false;
    // Identical PRG does not mark the program as modified.
    if (std::memcmp(c.prg_data, data, c.prg_size) != 0) {
        std::memcpy(c.prg_data, data, c.prg_size);
        hw_prg_modified = 1;
    }
    if (c.chr_size) {
        // The PPU catches up with the old patterns first, then drops its cached state after the
        // copy, in the same order as cyc_mod_chr_poke.
        hw_ppu_sync();
        std::memcpy(c.chr_data, data + c.prg_size, c.chr_size);
        ppu_state_reloaded();
    }
    return true;
}

// ---- registers and hooks ----------------------------------------------------

void cyc_mod_regs(cyc_cpu_regs* out) {
    *out = cyc_cpu_regs{cpu.a, cpu.x, cpu.y, cpu.s, cpu_get_p(0), 0, cpu.pc};
}

// Sets A, X, Y, S and the flags; pc is not taken from the structure, although cyc_mod_regs reports
// it.
void cyc_mod_set_regs(const cyc_cpu_regs* in) {
    cpu.a = in->a;
    cpu.x = in->x;
    cpu.y = in->y;
    cpu.s = in->s;
    cpu_set_p(in->p);
}

// The observer is installed only while a hook is set, so simulated_rts and other users of the
// pointer can test it for null.
void cyc_mod_set_return_hook(void (*hook)()) {
    s_return_hook = hook;
    cyc_cpu_rts_observer = hook ? returned : nullptr;
}

// The policy goes straight to the CPU; unlike the return hook, no scope test stands in front of it
// here.
void cyc_mod_set_ram_read_hook(uint8_t (*policy)(uint16_t, uint16_t, uint8_t)) { cyc_cpu_ram_read_policy = policy; }

// ---- isolated scopes and calls ----------------------------------------------

bool cyc_mod_isolate_begin() {
    // There is one snapshot, and a second begin would overwrite the state the first scope has to
    // restore.
    if (s_scope_open) {
        std::fputs("[cyc mod] isolated scopes do not nest\n", stderr);
        return false;
    }
    if (!s_snapshot || cyc_snapshot_stale(s_snapshot)) {
        cyc_snapshot_free(s_snapshot);
        s_snapshot = cyc_snapshot_new();
        if (!s_snapshot) {
            std::fputs("[cyc mod] out of memory for the machine snapshot\n", stderr);
            return false;
        }
    }
    // Taken before the clears below, so it holds the pending interrupts that the routine must not
    // see.
    cyc_snapshot_take(s_snapshot);
    s_scope_open = true;
    s_hooks_allowed = false;
    add_saturating(s_scopes, 1);
    hw_isolated = 1;
    // An interrupt or reset left waiting would divert the isolated routine into a handler.
    cpu.nmi_pending = cpu.nmi_latched = cpu.irq_pending = cpu.reset = 0;
    hw.irq_line = 0;
    hw_frame_end_hit = hw_observe_hit = hw_frame_done = 0;
    cyc_hooks_suspend(true);
    cyc_ring_muted = 1;
    s_saved_trace = cyc_trace_enabled;
    cyc_trace_enabled = 0;
    return true;
}

void cyc_mod_isolate_end() {
    if (!s_scope_open) return;
    // Isolation ends before the restore, and the scope counts as closed only after trace, ring and
    // hook sites are back.
    hw_isolated = 0;
    cyc_snapshot_restore(s_snapshot);
    cyc_ring_muted = 0;
    cyc_trace_enabled = s_saved_trace;
    cyc_hooks_suspend(false);
    s_scope_open = false;
    s_hooks_allowed = false;
}

bool cyc_mod_isolated() { return s_scope_open; }

// Opens the sites and the return hook together for the current scope; without a scope it does
// nothing.
void cyc_mod_allow_isolated_hooks(bool allow) {
    if (!s_scope_open) return;
    s_hooks_allowed = allow;
    cyc_hooks_suspend(!allow);
}

// A budget of 0 is raised to 1.
void cyc_mod_set_call_budget(uint64_t cycles) { s_budget = cycles ? cycles : 1; }

// Runs one routine to its return within the open scope. Several calls in a scope build on each
// other's memory, since the restore comes at the scope end. The registers are written back on
// failure too, showing where the routine stopped.
bool cyc_mod_call(uint16_t address, cyc_cpu_regs* regs) {
    if (!s_scope_open) {
        std::fprintf(stderr, "[cyc mod] cyc_mod_call($%04X) outside cyc_mod_isolate_begin/end\n", address);
        return false;
    }
    cpu_set_p(regs->p);
    cpu.a = regs->a;
    cpu.x = regs->x;
    cpu.y = regs->y;
    // The return sentinel: an RTS from the routine lands on $5FFF.
    hw.ram[0x100 + regs->s] = 0x5F;
    // RTS adds one to the address it pulls, so $5FFE is stored. With regs->s = $FF, $5F goes to
    // $01FF, $FE to $01FE, and the routine starts with s = $FD.
    hw.ram[0x100 + uint8_t(regs->s - 1)] = 0xFE;
    cpu.s = uint8_t(regs->s - 2);
    cpu.pc = address;
    // A jam from an earlier call in the same scope must not carry over into this one.
    cpu.jammed = 0;
    hw_isolated_cycles = 0;
    hw_isolated_budget = s_budget;
    hw_frame_done = 0;

    // A plain return pops both sentinel bytes, leaving pc at $5FFF and s back at regs->s, the two
    // values passed here.
    const int result = cyc_run_isolated(0x5FFF, regs->s);

    const uint64_t cycles = hw_isolated_cycles;
    hw_frame_done = 0;
    cyc_mod_regs(regs);
    add_saturating(s_calls, 1);
    add_saturating(s_cycles, cycles);

    // Lifted briefly so that a failure record reaches the ring, then muted again for the rest of
    // the scope.
    cyc_ring_muted = 0;
    table_add(address, cycles);
    if (result != 0) {
        add_saturating(s_failures, 1);
        // The ring's length field gets 32 bits, so a larger count is capped instead of truncated.
        const uint32_t capped = cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cycles);
        cyc_ring_push_len(RING_MOD_FAIL, address, uint32_t(result), capped);
        if (failure_first_time(address))
            std::fprintf(stderr, "[cyc mod] isolated call to $%04X did not return (%s after %" PRIu64 " cycles, pc $%04X)\n",
                         address, failure_reason(result), cycles, cpu.pc);
    }
    cyc_ring_muted = 1;
    return result == 0;
}

bool cyc_mod_call_commit(uint16_t address, cyc_cpu_regs* regs) { return commit_call(address, regs, false); }

bool cyc_mod_call_commit_hooked(uint16_t address, cyc_cpu_regs* regs) { return commit_call(address, regs, true); }

// ---- reports ----------------------------------------------------------------

void cyc_mod_frame_end() {
    // Sends one record per address called this frame, then empties the table, which frees its rows
    // for the next frame.
    for (int i = 0; i < s_table_count; ++i)
        cyc_ring_push_len(RING_MOD_CALL, s_table[i].address, s_table[i].calls, s_table[i].cycles);
    s_table_count = 0;
}

// Totals since program start, in the order scopes, calls, failures, cycles; failed calls are
// included in the calls and cycles.
void cyc_mod_stats(uint64_t out[4]) {
    out[0] = s_scopes;
    out[1] = s_calls;
    out[2] = s_failures;
    out[3] = s_cycles;
}

// The run loop reports each frame's isolated-call records through this call,
// in place whenever the mod API is linked into the program.
namespace {
// Static initialisation fills the pointer, so the run loop needs no direct reference to this
// layer.
[[maybe_unused]] const bool s_run_call_installed = [] {
    cyc_run_hook_calls.mods_frame_end = cyc_mod_frame_end;
    return true;
}();
}  // namespace
