// RAM views: usability at power-on, candidate and watcher tables, find and
// validate, back-to-back runs, the write watch, statistics and ring events.
#include "native/ramview.h"

#include <cstring>
#include <limits>
#include <vector>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/ring.h"
#include "native/module.h"
#include "native/run.h"

// Tracks, for each compiled RAM view, whether the bytes it was built from are in RAM now, and runs
// a view only while they are. Power-on judges the views and builds two tables keyed by RAM index:
// one from an entry address to its views, one from a watched byte to the views that depend on it.
// A lookup compares RAM with the expected bytes and remembers the verdict in s_states; a write to
// a watched byte takes that verdict back. Power-on must come first, since lookups and the write
// watch do nothing while the tables are empty.
uint64_t cyc_ramview_stats[7];
uint8_t cyc_ram_code_dirty;

namespace {

// 0x800 bytes of CPU RAM followed by the 0x8000 bytes at $6000-$DFFF.
constexpr uint32_t INDEXES = 0x8800;


bool s_powered;          // tables exist (after the first power-on)
bool s_fds;              // the disk system's RAM has indexes
uint32_t s_view_count;
uint32_t s_usable;
std::vector<uint8_t> s_states;
// Candidates: views with an entry at each index; watchers: (view, expected
// byte) of the views whose runs cover each index. Prefix sums over indexes.
std::vector<uint32_t> s_cand_off, s_cand_view;
std::vector<uint32_t> s_watch_off, s_watch_view;
std::vector<uint8_t> s_watch_byte;
uint32_t s_validated_frame;
uint32_t s_runs_frame;

inline void sat_inc(uint64_t& c) {
    if (c != std::numeric_limits<uint64_t>::max()) ++c;
}
inline void sat_inc32(uint32_t& c) {
    if (c != std::numeric_limits<uint32_t>::max()) ++c;
}

// Closes the gap between the two RAM areas: $07FF gives 0x7FF and, with fds set, $6000 gives 0x800
// and $DFFF gives 0x87FF. Callers must handle -1 before using the result as a table position.
inline int index_of(uint16_t address, bool fds) {
    if (address < 0x0800) return address;
    if (fds && address >= 0x6000 && address <= 0xDFFF) return address - 0x5800;
    return -1;
}

// Inverse of index_of: 0x800 + 0x5800 gives $6000 back.
inline uint16_t address_of(uint32_t index) {
    return uint16_t(index < 0x800 ? index : index + 0x5800);
}

// The RAM bytes from an index on: CPU RAM, or the disk system's program RAM
// (the start of the cartridge RAM array).
inline const uint8_t* bytes_at(uint32_t index) {
    return index < 0x800 ? &hw.ram[index] : &hw_cart.wram[index - 0x800];
}

// The tables and matches() use index_of results unchecked, so a view with an entry or a run
// outside indexed RAM has to be turned away here.
bool usable(const cyc_ram_view* v) {
    if (!v || !v->run) return false;
    for (uint32_t e = 0; e < v->entry_count; ++e)
        if (index_of(v->entries[e], s_fds) < 0) return false;
    for (uint32_t r = 0; r < v->range_count; ++r) {
        const cyc_ram_range& run = v->ranges[r];
        if (run.length == 0) return false;
        // Computed in 32 bits so that a run past $FFFF is seen rather than wrapping to a low
        // address.
        uint32_t last = uint32_t(run.address) + run.length - 1;
        if (last > 0xFFFF) return false;
        int i0 = index_of(run.address, s_fds);
        int i1 = index_of(uint16_t(last), s_fds);
        // Both ends can be valid while the middle is not: a run from $07FF to $6000 has indexes
        // 0x7FF and 0x800, a span of 2, but a length of 0x5802.
        if (i0 < 0 || i1 < 0 || uint32_t(i1 - i0 + 1) != run.length) return false;
        if (run.address <= 0x01FF && last >= 0x0100) return false;  // the stack page
    }
    return true;
}

// Compares a view's runs, each as one block, with the RAM.
bool matches(const cyc_ram_view* v) {
    const uint8_t* expected = v->bytes;
    for (uint32_t r = 0; r < v->range_count; ++r) {
        const cyc_ram_range& run = v->ranges[r];
        // Only views that passed usable() get here, so the index is not -1 and the run is
        // contiguous in its array.
        uint32_t i0 = uint32_t(index_of(run.address, s_fds));
        if (std::memcmp(bytes_at(i0), expected, run.length) != 0) return false;
        expected += run.length;
    }
    return true;
}

}  // namespace

int cyc_ramview_index(uint16_t address) { return index_of(address, s_fds); }
const uint8_t* cyc_ramview_states() { return s_powered ? s_states.data() : nullptr; }

void cyc_ramview_power_on() {
    std::memset(cyc_ramview_stats, 0, sizeof cyc_ramview_stats);
    s_validated_frame = 0;
    s_runs_frame = 0;
    cyc_ram_code_dirty = 0;
    // Must be set before usable() is called, which judges addresses by it.
    s_fds = cyc_is_fds();
    s_view_count = cyc_native_ram_view_count;
    s_states.assign(s_view_count, VIEW_UNUSABLE);
    s_cand_off.clear();
    s_cand_view.clear();
    s_watch_off.clear();
    s_watch_view.clear();
    s_watch_byte.clear();
    s_usable = 0;
    s_powered = true;
    std::memset(hw_code_watch, 0, sizeof hw_code_watch);
    hw_code_write = on_code_write;
    // With no views the offset tables stay empty, which is what find and on_code_write test before
    // indexing them.
    if (s_view_count == 0) return;

    for (uint32_t v = 0; v < s_view_count; ++v) {
        if (!usable(cyc_native_ram_views[v])) continue;
        s_states[v] = VIEW_UNKNOWN;
        s_usable++;
    }

    // Counts go one place up so that the prefix sum turns them into start offsets: two views
    // entered at index 5 add 2 to element 6, and afterwards elements 5 and 6 bound those two
    // slots.
    s_cand_off.assign(INDEXES + 1, 0);
    s_watch_off.assign(INDEXES + 1, 0);
    for (uint32_t v = 0; v < s_view_count; ++v) {
        if (s_states[v] == VIEW_UNUSABLE) continue;
        const cyc_ram_view* view = cyc_native_ram_views[v];
        for (uint32_t e = 0; e < view->entry_count; ++e)
            s_cand_off[index_of(view->entries[e], s_fds) + 1]++;
        for (uint32_t r = 0; r < view->range_count; ++r) {
            uint32_t i0 = uint32_t(index_of(view->ranges[r].address, s_fds));
            for (uint32_t j = 0; j < view->ranges[r].length; ++j) s_watch_off[i0 + j + 1]++;
        }
    }
    for (uint32_t i = 0; i < INDEXES; ++i) {
        s_cand_off[i + 1] += s_cand_off[i];
        s_watch_off[i + 1] += s_watch_off[i];
    }
    s_cand_view.assign(s_cand_off[INDEXES], 0);
    s_watch_view.assign(s_watch_off[INDEXES], 0);
    s_watch_byte.assign(s_watch_off[INDEXES], 0);
    // Write cursors, one per index, starting at each group's first slot; the offsets themselves
    // must stay intact for later lookups.
    std::vector<uint32_t> cand_fill(s_cand_off.begin(), s_cand_off.end() - 1);
    std::vector<uint32_t> watch_fill(s_watch_off.begin(), s_watch_off.end() - 1);
    for (uint32_t v = 0; v < s_view_count; ++v) {
        if (s_states[v] == VIEW_UNUSABLE) continue;
        const cyc_ram_view* view = cyc_native_ram_views[v];
        for (uint32_t e = 0; e < view->entry_count; ++e)
            s_cand_view[cand_fill[index_of(view->entries[e], s_fds)]++] = v;
        const uint8_t* expected = view->bytes;
        for (uint32_t r = 0; r < view->range_count; ++r) {
            uint32_t i0 = uint32_t(index_of(view->ranges[r].address, s_fds));
            for (uint32_t j = 0; j < view->ranges[r].length; ++j) {
                uint32_t slot = watch_fill[i0 + j]++;
                s_watch_view[slot] = v;
                s_watch_byte[slot] = *expected++;
                hw_code_watch[i0 + j] = 1;
            }
        }
    }
}

uint32_t cyc_ramview_count() { return s_usable; }

// A view already valid wins without a compare. Otherwise unknown candidates are compared in module
// order, and a mismatch is stored as invalid, so the same bytes are not compared again until a
// watched write makes the view unknown.
int cyc_ramview_find(uint16_t address) {
    int index = index_of(address, s_fds);
    if (index < 0 || s_cand_off.empty()) return -1;
    uint32_t begin = s_cand_off[index], end = s_cand_off[index + 1];
    for (uint32_t k = begin; k < end; ++k)
        if (s_states[s_cand_view[k]] == VIEW_VALID) return int(s_cand_view[k]);
    for (uint32_t k = begin; k < end; ++k) {
        uint32_t v = s_cand_view[k];
        if (s_states[v] != VIEW_UNKNOWN) continue;
        if (matches(cyc_native_ram_views[v])) {
            s_states[v] = VIEW_VALID;
            sat_inc(cyc_ramview_stats[RAMVIEW_VALID]);
            sat_inc32(s_validated_frame);
            cyc_ring_push(RING_VIEW_VALID, address, v);
            return int(v);
        }
        s_states[v] = VIEW_INVALID;
        sat_inc(cyc_ramview_stats[RAMVIEW_REJECT]);
        cyc_ring_push(RING_VIEW_REJECT, address, v);
    }
    return -1;
}

void cyc_ramview_run(int view) {
    while (view >= 0) {
        sat_inc(cyc_ramview_stats[RAMVIEW_RUNS]);
        sat_inc32(s_runs_frame);
        // Cleared before each run, so that the flag afterwards tells only of writes made during
        // this one.
        cyc_ram_code_dirty = 0;
        uint64_t mark = hw.cycles + hw_isolated_cycles;
        cyc_native_ram_views[view]->run();
        if (cyc_ram_code_dirty) {
            sat_inc(cyc_ramview_stats[RAMVIEW_CODE_MODIFIED]);
            cyc_ring_push(RING_VIEW_EXIT, cpu.pc, uint32_t(view));
        }
        if (hw_frame_done || cyc_hook_hit || cpu.jammed) return;
        // A view that executed nothing at this pc leaves it to the interpreter.
        if (hw.cycles + hw_isolated_cycles == mark) return;
        view = cyc_ramview_find(cpu.pc);
    }
}

// Any write to a watched byte drops the verdict, even one that stores the expected value; the next
// find compares again. If overlapping runs list a view twice here, the second pass finds it
// unknown, so the reset is counted once.
void on_code_write(uint16_t index, uint8_t value) {
    if (index >= INDEXES || s_watch_off.empty()) return;
    uint32_t begin = s_watch_off[index], end = s_watch_off[index + 1];
    bool expected = false;
    for (uint32_t k = begin; k < end; ++k) {
        uint32_t v = s_watch_view[k];
        if (s_watch_byte[k] == value) expected = true;
        if (s_states[v] == VIEW_INVALID) {
            s_states[v] = VIEW_UNKNOWN;
        } else if (s_states[v] == VIEW_VALID) {
            s_states[v] = VIEW_UNKNOWN;
            cyc_ram_code_dirty = 1;
            sat_inc(cyc_ramview_stats[RAMVIEW_RESETS]);
            cyc_ring_push(RING_VIEW_INVALID, address_of(index), v);
        }
    }
    // Captured only when no watching view expects the value; the first watcher supplies the image.
    if (begin != end && !expected && cyc_ramview_capturing())
        cyc_ramview_capture_volatile(address_of(index), value,
                                     cyc_native_ram_views[s_watch_view[begin]]->image);
}

void cyc_ramview_interp(uint16_t address) {
    cyc_ramview_interp_at(address, hw.cycles);
    if (cyc_ramview_capturing()) cyc_ramview_capture_insn(address);
}

void cyc_ramview_interp_at(uint16_t address, uint64_t cycle) {
    sat_inc(cyc_ramview_stats[RAMVIEW_INTERP]);
    // The mask keeps the start of the 1 KB page: $0345 is pushed with $0000 and $6C10 with $6C00.
    cyc_ring_push_at(RING_RAM_INTERP, address, address & 0xFC00u, cycle);
}

void cyc_ramview_frame_end() {
    // Frames without view activity push no event. The validation count must fit 16 bits, so 70000
    // is reported as 65535.
    if (s_validated_frame || s_runs_frame)
        cyc_ring_push(RING_VIEW_FRAME, uint16_t(s_validated_frame > 0xFFFF ? 0xFFFF : s_validated_frame),
                      s_runs_frame);
    s_validated_frame = 0;
    s_runs_frame = 0;
}

uint32_t cyc_ramview_validity_size() { return s_powered ? s_view_count : 0; }

// The buffer needs cyc_ramview_validity_size() bytes; nothing is written before power-on or
// without views.
void cyc_ramview_validity_get(uint8_t* dst) {
    if (s_powered && s_view_count) std::memcpy(dst, s_states.data(), s_view_count);
}

void cyc_ramview_validity_set(const uint8_t* src) {
    if (s_powered && s_view_count) std::memcpy(s_states.data(), src, s_view_count);
}

void cyc_ramview_revalidate() {
    // Unusable is a verdict on the view's layout, not on RAM contents, so it stays; the others are
    // compared again at their next lookup.
    for (uint8_t& s : s_states)
        if (s != VIEW_UNUSABLE) s = VIEW_UNKNOWN;
    cyc_ram_code_dirty = 0;
}
