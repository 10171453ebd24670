// Diagnostics: error lines, notes and per-frame records of a diagnostics
// session. This build never opens a session, so only the error line shows.
#pragma once
#include <cstdint>

// An error line on standard error (and in an open diagnostics log).
void cyc_diagnostics_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Records the program's exit code (called by main).
void cyc_diagnostics_exit(int code);
// Whether a diagnostics session is open.
bool cyc_diagnostics_active();
// Per-frame record, flush and free-form note of an open session.
void cyc_diagnostics_frame(uint64_t frame, uint64_t cycles, uint16_t pc);
void cyc_diagnostics_sync();
void cyc_diagnostics_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
