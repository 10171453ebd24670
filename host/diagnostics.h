// Diagnostics: error lines for every host and, when a diagnostics session is
// open, a per-run session log with start-up facts, heartbeats, the exit code
// and, on a crash, a crash line and a crash report. Only
// cyc_diagnostics_startup opens a session at start-up, and the hosts of this
// program never call it: without a session the notes, heartbeats and exit
// note do nothing and only the error line shows.
#pragma once
#include <cstdint>

// Requests diagnostics for the whole run and opens the session now.
void cyc_diagnostics_startup();
// Opens a session unless one is open; false when no log could be created.
bool cyc_diagnostics_enable();
// Opens the session when diagnostics were requested at start-up.
void cyc_diagnostics_sync();
// Stops the session: restores the crash handlers and the standard streams,
// ends the worker and closes the log.
void cyc_diagnostics_disable();
// An error line on standard error (and in an open diagnostics log).
void cyc_diagnostics_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A "[diagnostics] " line in an open log; nothing without a session.
void cyc_diagnostics_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Records the program's exit code (called by main).
void cyc_diagnostics_exit(int code);
// Whether a diagnostics session is open.
bool cyc_diagnostics_active();
// The last frame reported (kept for the crash and exit lines); a heartbeat
// line at frame 1 and every 300th frame.
void cyc_diagnostics_frame(uint64_t frame, uint64_t cycles, uint16_t pc);
// An entry point for plug-ins: returns its argument unchanged.
void* cyc_diagnostics_provider(void* value);
