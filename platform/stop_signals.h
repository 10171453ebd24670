// Stop requests from outside (SIGINT, SIGTERM, SIGHUP): a headless run ends
// at the next frame's end and takes its normal way out, and a second request
// ends the process at once. stop_signals.cpp holds the POSIX form; a Windows
// build would use the Win32 calls named beside each function.
#pragma once

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (the terminal closed;
// sigaction with SA_RESTART, so no call of the run is cut short; Windows:
// SetConsoleCtrlHandler for CTRL_C_EVENT, CTRL_BREAK_EVENT and
// CTRL_CLOSE_EVENT). The first request is only kept for plat_stop_requested;
// a second one of any of the three calls plat_stop_now with 128 + its
// signal. A signal that was ignored when the process started stays ignored
// (a run under nohup keeps running when its terminal closes). Only for runs
// that answer the request themselves: the window has its own (its library
// turns SIGINT and SIGTERM into a quit).
void plat_stop_signals_install();

// The exit code the first stop request asks for (128 + the signal: 130 for
// SIGINT, 143 for SIGTERM, 129 for SIGHUP), 0 while none has arrived.
int plat_stop_requested();

// Name of the signal of the first stop request ("SIGINT", "SIGTERM",
// "SIGHUP"), for messages; "" while none has arrived (Windows: the console
// event's name).
const char* plat_stop_name();

// Ends the process at once with the exit code: the temporary files of
// outputs and replacements under way deleted (their targets keep what they
// held), no exit handlers, no flushing of streams (_exit; Windows:
// ExitProcess). Safe inside a signal handler.
[[noreturn]] void plat_stop_now(int code);
