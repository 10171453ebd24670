/*
 * Replaces the functions the session layer calls with ones that append a short text to one string,
 * so a test can check the order of calls with a single comparison. Queries such as cyc_cycle_count
 * leave no entry and answer with fixed values, which reappear in the "diag" text.
 */
#include "tests/seam/session/fakes.h"

#include <cstdarg>
#include <cstdio>

#include "extensions/extras.h"
#include "extensions/hooks.h"
#include "extensions/mod_api.h"
#include "extensions/presentation.h"
#include "extensions/session.h"
#include "host/diagnostics.h"
#include "machine/console.h"
#include "machine/ring.h"

namespace sessionfake {
std::string log;
bool hooks_valid = true;
bool diagnostics_active;
void reset() {
    log.clear();
    hooks_valid = true;
    diagnostics_active = false;
    // The diagnostics the host installs, here the recording stand-ins below.
    static const cyc_session_diagnostics diagnostics = {
        cyc_diagnostics_active, cyc_diagnostics_frame, cyc_diagnostics_sync,
        [](const char* text) { cyc_diagnostics_note("%s", text); }};
    // The table is static, so the pointer stays valid after reset() returns.
    cyc_session_set_diagnostics(&diagnostics);
}
}  // namespace sessionfake

using sessionfake::log;

const cyc_extras* cyc_host_extras() { return nullptr; }

bool cyc_hooks_validate() {
    log += "validate; ";
    return sessionfake::hooks_valid;
}
void cyc_render_frame_done() { log += "render; "; }
bool cyc_diagnostics_active() { return sessionfake::diagnostics_active; }
void cyc_diagnostics_frame(uint64_t frame, uint64_t cycles, uint16_t pc) {
    // Two 20-digit numbers and four hex digits make 53 characters, so the text always fits.
    char text[64];
    std::snprintf(text, sizeof text, "diag %llu %llu %04X; ", (unsigned long long)frame,
                  (unsigned long long)cycles, pc);
    log += text;
}
void cyc_diagnostics_sync() { log += "sync; "; }
void cyc_diagnostics_note(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    // Text beyond 127 characters is cut off.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log += std::string("note ") + text + "; ";
}
uint32_t cyc_ring_frame = 299;
uint64_t cyc_cycle_count() { return 123456; }
// The last value, C123, is the program counter that the tests expect in the "diag" text.
void cyc_mod_regs(cyc_cpu_regs* out) { *out = cyc_cpu_regs{1, 2, 3, 0xFD, 0x24, 0, 0xC123}; }
void cyc_mod_frame_end() { log += "mod_frame_end; "; }
