// This build has no diagnostics sessions: none is ever active, so notes,
// frame records and the exit record go nowhere, and an error line is
// written to standard error only.
#include "host/diagnostics.h"

#include <cstdarg>
#include <cstdio>

void cyc_diagnostics_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

void cyc_diagnostics_exit(int) {}
bool cyc_diagnostics_active() { return false; }
void cyc_diagnostics_frame(uint64_t, uint64_t, uint16_t) {}
void cyc_diagnostics_sync() {}
void cyc_diagnostics_note(const char*, ...) {}
