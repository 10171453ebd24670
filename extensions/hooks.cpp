// Function-hook sites and the function-entry plug-in registry. The generated
// module declares the sites; plug-ins register by name, address and function;
// validation matches the two when a session starts. While armed, the run
// loop asks at every instruction boundary whether a site is due (one bit of
// the address bitmap and a comparison) and fires its plug-ins there.
#include "extensions/hooks.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "machine/bus.h"
#include "machine/console.h"
#include "machine/cpu.h"
#include "machine/ines.h"
#include "machine/ring.h"
#include "native/module.h"
#include "native/run.h"


namespace {

// Bounds the fixed plugins array of a site; validation rejects a ninth plug-in instead of writing
// past it.
constexpr int SITE_PLUGINS_MAX = 8;
// Size of the stack buffer that signature_matches fills; a longer declared signature counts as a
// mismatch.
constexpr unsigned SIGNATURE_MAX = 16;

// ---- the registry -------------------------------------------------------------

nes_mod_function_hook s_rows[NES_MOD_FUNCTION_HOOKS_MAX];
// Rows are appended and never removed or moved, so the row indices kept in site_stats stay valid.
int s_row_count;
// Number of rows whose enabled field is 1. Whatever changes that field must change this too,
// because rearm and nes_mod_function_entry trust it without scanning the rows.
int s_active;
// Calls handled through nes_mod_function_entry; calls fired at declared sites are counted in
// s_sites and the totals instead.
uint64_t s_hits;
// One slot, told after a change of the enabled rows; validation puts update_armed here.
void (*s_listener)();

// Names are compared by content, and a null name finds nothing, so the callers need no null test
// of their own.
nes_mod_function_hook* find_row(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < s_row_count; ++i)
        if (std::strcmp(s_rows[i].name, name) == 0) return &s_rows[i];
    return nullptr;
}

void tell_listener() {
    if (s_listener) s_listener();
}

// ---- the sites ----------------------------------------------------------------

struct site_stats {
    // Indices into s_rows, in registration order, which is also the order in which the plug-ins
    // run.
    int32_t plugins[SITE_PLUGINS_MAX];
    int32_t plugin_count;
    // The two frame counters go back to zero when cyc_hooks_frame_end reports them; the 64-bit
    // ones below run until the next validation.
    uint32_t frame_calls;
    uint32_t frame_handled;
    uint64_t calls, handled, mismatches;
};

std::vector<site_stats> s_sites;  // one per declared site, built by validation
uint64_t s_total_calls, s_total_handled, s_total_mismatches;
// One bit for each 16-bit address: $C012 is byte $1802, bit 2. The run loop can rule out most
// addresses without searching the site table.
uint8_t s_bitmap[65536 / 8];
bool s_validated;
bool s_suspended;

// Stops at the maximum instead of wrapping to zero.
void add_one(uint64_t& counter) {
    if (counter != std::numeric_limits<uint64_t>::max()) ++counter;
}
void add_one(uint32_t& counter) {
    if (counter != std::numeric_limits<uint32_t>::max()) ++counter;
}

// Gives 0 until validation has filled s_sites, so loops bounded by it never index an empty vector.
uint32_t site_count() { return s_sites.empty() ? 0 : cyc_native_hook_site_count; }

void rearm() {
    // Sites fire only after a passed validation, outside a suspension, with a declared site and an
    // enabled plug-in. Each function that changes one of these inputs must lead here.
    cyc_hooks_armed = s_validated && !s_suspended && cyc_native_hook_site_count > 0 && s_active > 0;
    if (!cyc_hooks_armed) {
        // Forgets the pc already passed, so the same address can be due again after the next
        // arming.
        cyc_hook_passed = -1;
        // No site can be due any more: a stop requested for one is void.
        cyc_hook_hit = 0;
    }
}

void update_armed() { rearm(); }

const char* or_unknown(const char* name) { return name ? name : "?"; }

void print_no_such_site(const nes_mod_function_hook& row) {
    std::fprintf(stderr, "[cyc hooks] plugin %s registered at $%04X: this program declares no such "
                         "[[mod_function_hook]] site (game.toml)\n",
                 or_unknown(row.name), row.address);
}

// The code bytes at the site match its signature (a length of 0: no check).
bool signature_matches(const cyc_hook_site& site, uint16_t pc) {
    // Also keeps the CRC from being taken over zero bytes.
    if (site.signature_len == 0) return true;
    if (site.signature_len > SIGNATURE_MAX) return false;
    uint8_t bytes[SIGNATURE_MAX];
    // The address wraps at 16 bits, and a byte that cannot be peeked makes the whole signature
    // fail.
    for (unsigned i = 0; i < site.signature_len; ++i)
        if (!cyc_debug_peek(uint16_t(pc + i), &bytes[i])) return false;
    // The bytes are read as mapped at this moment, so a site in switchable ROM does not match
    // while different code occupies its address.
    return nes_crc32(0, bytes, site.signature_len) == site.signature_crc;
}

// Returns from the routine as its RTS would, without bus cycles.
void simulated_rts() {
    // The uint8_t casts keep the pulls inside page 1. With s = $FD the bytes come from $01FE and
    // $01FF; if they hold $12 and $80, s becomes $FF and pc becomes $8013, one past the stored
    // address, as on a real RTS.
    const uint8_t lo = hw.ram[0x100 + uint8_t(cpu.s + 1)];
    const uint8_t hi = hw.ram[0x100 + uint8_t(cpu.s + 2)];
    cpu.s = uint8_t(cpu.s + 2);
    cpu.pc = uint16_t((lo | hi << 8) + 1);
    if (cyc_cpu_rts_observer) cyc_cpu_rts_observer();
}

}  // namespace

// ---- registry interface -------------------------------------------------------

bool nes_mod_register_function_entry_plugin(const char* name, uint16_t address, nes_mod_function_fn function) {
    if (!name || !*name || !function) return false;
    // Registering the same name, address and function again succeeds without a second row; a known
    // name with a different address or function is refused.
    if (const nes_mod_function_hook* row = find_row(name)) return row->address == address && row->function == function;
    if (s_row_count == NES_MOD_FUNCTION_HOOKS_MAX) return false;
    // The row starts disabled, so s_active is unchanged and the listener need not be told.
    s_rows[s_row_count++] = {name, address, 0, function};
    return true;
}

bool nes_mod_set_function_hook_enabled(const char* name, int enabled) {
    nes_mod_function_hook* row = find_row(name);
    if (!row) return false;
    const int32_t want = enabled ? 1 : 0;
    // Without this early return, enabling a row twice would count it twice in s_active.
    if (row->enabled == want) return true;
    row->enabled = want;
    s_active += want ? 1 : -1;
    tell_listener();
    return true;
}

void nes_mod_disable_all_function_hooks() {
    for (int i = 0; i < s_row_count; ++i) s_rows[i].enabled = 0;
    s_active = 0;
    // Told even if no row was enabled; rearm gives the same result when repeated.
    tell_listener();
}

int nes_mod_function_hook_enabled(const char* name) {
    const nes_mod_function_hook* row = find_row(name);
    return row ? row->enabled : 0;
}

// Runs plug-ins by address alone, without looking at declared sites, signatures or suspension. The
// first one returning non-zero ends the search. The CPU is not moved here, unlike in
// cyc_hooks_fire.
bool nes_mod_function_entry(uint16_t pc) {
    if (s_active == 0) return false;
    for (int i = 0; i < s_row_count; ++i) {
        const nes_mod_function_hook& row = s_rows[i];
        if (row.enabled && row.address == pc && row.function(pc)) {
            add_one(s_hits);
            return true;
        }
    }
    return false;
}

uint64_t nes_mod_function_hook_hits() { return s_hits; }
int nes_mod_function_hook_count() { return s_row_count; }
int nes_mod_function_hooks_active() { return s_active; }

bool nes_mod_function_hook_at(int index, const char** name, uint16_t* address, int* enabled,
                              nes_mod_function_fn* function) {
    if (index < 0 || index >= s_row_count) return false;
    const nes_mod_function_hook& row = s_rows[index];
    if (name) *name = row.name;
    if (address) *address = row.address;
    if (enabled) *enabled = row.enabled;
    if (function) *function = row.function;
    return true;
}

void nes_mod_function_hooks_set_listener(void (*listener)()) { s_listener = listener; }

// ---- hook sites -----------------------------------------------------------------

bool cyc_hooks_validate() {
    bool ok = true;
    // Old results are dropped first, so the check can be repeated for a new session and counters
    // start from zero.
    s_sites.clear();
    std::memset(s_bitmap, 0, sizeof s_bitmap);
    s_total_calls = s_total_handled = s_total_mismatches = 0;
    const uint32_t sites = cyc_native_hook_site_count;
    if (sites == 0) {
        // With no declared site, each registered plug-in is an error, enabled or not; with no
        // plug-ins either, validation succeeds.
        for (int i = 0; i < s_row_count; ++i) {
            print_no_such_site(s_rows[i]);
            ok = false;
        }
    } else {
        s_sites.assign(sites, site_stats{});
        for (uint32_t k = 0; k < sites; ++k) {
            // The upper 13 bits pick the byte and the lower 3 the bit: $8003 sets bit 3 of byte
            // $1000.
            const uint16_t a = cyc_native_hook_sites[k].address;
            s_bitmap[a >> 3] |= uint8_t(1u << (a & 7));
        }
        for (int i = 0; i < s_row_count; ++i) {
            const nes_mod_function_hook& row = s_rows[i];
            bool matched = false;
            for (uint32_t k = 0; k < sites; ++k) {
                const cyc_hook_site& site = cyc_native_hook_sites[k];
                // When both sides have a name, the name decides and the address must then agree. A
                // site without a name is matched by address alone, so one plug-in can attach to
                // several sites.
                if (site.name && row.name) {
                    if (std::strcmp(site.name, row.name) != 0) continue;
                    // Set before the address test, so a wrong address gives its own message and
                    // not the "no such site" one as well.
                    matched = true;
                    if (site.address != row.address) {
                        std::fprintf(stderr, "[cyc hooks] plugin %s registered at $%04X, but game.toml declares that site at $%04X\n",
                                     or_unknown(row.name), row.address, site.address);
                        ok = false;
                        continue;
                    }
                } else if (site.address != row.address) {
                    continue;
                }
                matched = true;
                site_stats& st = s_sites[k];
                // The plug-in counts as matched already, so a full site fails validation with this
                // message alone.
                if (st.plugin_count == SITE_PLUGINS_MAX) {
                    std::fprintf(stderr, "[cyc hooks] more than %d plugins at site %s $%04X\n", SITE_PLUGINS_MAX,
                                 site.name ? site.name : "", site.address);
                    ok = false;
                    continue;
                }
                st.plugins[st.plugin_count++] = i;
            }
            if (!matched) {
                print_no_such_site(row);
                ok = false;
            }
        }
    }
    // One bad plug-in leaves all sites unarmed, though the matches found so far stay in s_sites.
    s_validated = ok;
    // From here on, enabling or disabling a plug-in re-evaluates the armed flag at once.
    s_listener = update_armed;
    rearm();
    return ok;
}

void cyc_hooks_suspend(bool suspended) {
    s_suspended = suspended;
    rearm();
}

// An address is due when its bit is set, its hooks have not just run there without moving pc, and
// no NMI, IRQ or reset is waiting. With an interrupt waiting, the answer stays false, so plug-ins
// do not run ahead of it.
static bool hooks_site_due(uint16_t pc) {
    return ((s_bitmap[pc >> 3] >> (pc & 7)) & 1) && int32_t(pc) != cyc_hook_passed &&
           !(cpu.nmi_latched | cpu.irq_pending | cpu.reset);
}

void cyc_hooks_fire(uint16_t pc) {
    const uint32_t sites = site_count();
    for (uint32_t k = 0; k < sites; ++k) {
        const cyc_hook_site& site = cyc_native_hook_sites[k];
        site_stats& st = s_sites[k];
        // Several sites may share an address, for example with different signatures, so the loop
        // goes on after one that does not apply.
        if (site.address != pc || st.plugin_count == 0) continue;
        // Checked at each firing and not once at validation, because the code behind the address
        // can change while running.
        if (!signature_matches(site, pc)) {
            add_one(st.mismatches);
            add_one(s_total_mismatches);
            continue;
        }
        for (int j = 0; j < st.plugin_count; ++j) {
            const nes_mod_function_hook& row = s_rows[st.plugins[j]];
            // Validation attaches disabled plug-ins too, so the enabled state is read here and can
            // change without validating again.
            if (!row.enabled || !row.function) continue;
            add_one(st.calls);
            add_one(s_total_calls);
            add_one(st.frame_calls);
            // A non-zero result replaces the routine: the CPU returns to its caller, and later
            // plug-ins at this pc do not run.
            if (row.function(pc)) {
                add_one(st.handled);
                add_one(s_total_handled);
                add_one(st.frame_handled);
                simulated_rts();
                return;
            }
            // A plug-in may move pc without reporting the call as handled; the remaining ones were
            // meant for the old address and are skipped.
            if (cpu.pc != pc) return;
        }
    }
}

void cyc_hooks_frame_end() {
    const uint32_t sites = site_count();
    for (uint32_t k = 0; k < sites; ++k) {
        site_stats& st = s_sites[k];
        if (st.frame_calls == 0) continue;
        // The record packs the site index in the low half and the handled count in the high half,
        // hence the clamp to 16 bits. Site 3 with 2 handled calls gives $20003.
        const uint32_t handled = st.frame_handled > 0xFFFF ? 0xFFFF : st.frame_handled;
        cyc_ring_push_len(RING_MOD_HOOK, cyc_native_hook_sites[k].address, k | handled << 16, st.frame_calls);
        st.frame_calls = st.frame_handled = 0;
    }
}

// The output is zeroed first, so an index out of range, or a query before validation, reads as
// zeros.
void cyc_hooks_stats(int site, uint64_t out[3]) {
    out[0] = out[1] = out[2] = 0;
    if (site < 0) {
        out[0] = s_total_calls;
        out[1] = s_total_handled;
        out[2] = s_total_mismatches;
    } else if (uint32_t(site) < site_count()) {
        const site_stats& st = s_sites[size_t(site)];
        out[0] = st.calls;
        out[1] = st.handled;
        out[2] = st.mismatches;
    }
}

// The run loop's calls into the registry, in place whenever the registry is
// linked into the program (the run loop sits below it and cannot name it).
namespace {
// Runs during static initialisation, so the calls are in place before main starts.
[[maybe_unused]] const bool s_run_calls_installed = [] {
    cyc_run_hook_calls.due = hooks_site_due;
    cyc_run_hook_calls.fire = cyc_hooks_fire;
    cyc_run_hook_calls.sites_frame_end = cyc_hooks_frame_end;
    return true;
}();
}  // namespace
