// Plain output files (dumps, logs, pictures, sound): written the layer's way
// (save_atomic.h: a file of its own put in the target's place once whole, or
// through one of the run's own descriptors), so only a regular file (new or existing) that is neither
// read-only nor an input or another writer's file is ever written, every
// write and the close are checked with the first failure kept with its
// reason, and a failed output leaves what was there before (or nothing,
// where nothing was). posix.cpp's neighbour file_out.cpp holds the POSIX form; a Windows
// build would use the Win32 calls named beside each function.
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/file_io.h"

// Reasons of this layer's own, besides the system's error numbers (the
// target opened through file_open_regular).
constexpr int PLAT_OUT_PIPE = FILE_KIND_PIPE;        // the target is a named pipe
constexpr int PLAT_OUT_DEVICE = FILE_KIND_DEVICE;    // the target is a device
constexpr int PLAT_OUT_SPECIAL = FILE_KIND_SPECIAL;  // a socket or another kind of file
constexpr int PLAT_OUT_READ_ONLY = FILE_KIND_READ_ONLY;  // the target is read-only
constexpr int PLAT_OUT_INPUT = FILE_KIND_INPUT;          // an input of the run, or another writer's file
constexpr int PLAT_OUT_DESCRIPTOR = FILE_KIND_DESCRIPTOR;  // a descriptor of the run this output cannot use

// Opens a new output that will replace the file at path once it is closed
// whole (a new file gets the mode 0666 less the umask; an existing one keeps
// its mode). The target is
// checked first: one that is not a regular file (a pipe is never waited on),
// read-only, an input of the run or another writer's file is refused before
// anything is written (file_replace_begin chooses how it is written). `text` selects text mode where the system has one
// (Windows: _O_TEXT). `flags` (file_out_flags of save_atomic.h) says what the
// writer needs of the target: FILE_OUT_SEEKS for a writer that goes back to
// its start. Null on failure with *error set to the reason.
FILE* plat_out_open(const char* path, bool text, int* error, unsigned flags = 0);

// Flushes and closes a stream from plat_out_open and, when every write, the
// flush and the close succeeded, finishes the write (file_replace_commit): 0,
// else the reason of the first failure (a write cut short by a full disk, a
// failed close or move), the target then left as it was. The stream is
// closed in every case.
int plat_out_close(FILE* stream);
// Closes a stream from plat_out_open without replacing anything: the output
// is given up and its target left as it was.
void plat_out_discard(FILE* stream);

// The reason's text: the system's error text (strerror; Windows:
// FormatMessageA) or this layer's own for a pipe, device or other kind, a
// read-only target, or the input of the run the target is.
const char* plat_out_reason(int error);
// The line that tells a failed output: "cannot write PATH: reason", or for an
// input of the run the sentence that names it ("PATH is the same file as ...:
// an output may not overwrite an input of the run"). Valid until the next call.
const char* plat_out_message(const char* path, int error);

// A write into a pipe or socket whose reader has gone, or past the file-size
// limit, fails with its reason (EPIPE, EFBIG) instead of ending the process:
// SIGPIPE and SIGXFSZ ignored process-wide (Windows has no such signals;
// nothing to do).
void plat_ignore_write_signals();
