// Plain output files (dumps, logs, pictures, sound): opened so that a named
// pipe never blocks the caller and only a regular file (new or existing) is
// written, every write and the close checked, the first failure kept with
// its reason. posix.cpp's neighbour file_out.cpp holds the POSIX form; a
// Windows build would use the Win32 calls named beside each function.
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/file_io.h"

// Reasons of this layer's own, besides the system's error numbers (the
// target opened through file_open_regular).
constexpr int PLAT_OUT_PIPE = FILE_KIND_PIPE;        // the target is a named pipe
constexpr int PLAT_OUT_DEVICE = FILE_KIND_DEVICE;    // the target is a device
constexpr int PLAT_OUT_SPECIAL = FILE_KIND_SPECIAL;  // a socket or another kind of file

// Opens path for writing, creating it (mode 0666 less the umask) or emptying
// an existing regular file. The open never waits for a pipe's reader
// (O_NONBLOCK, cleared again after the check); a target that exists and is
// not a regular file is refused before anything is written. `text` selects
// text mode where the system has one (Windows: _O_TEXT; CreateFileA with
// FILE_FLAG_OVERLAPPED never blocking, GetFileType refusing pipes and
// devices). Null on failure with *error set to the reason.
FILE* plat_out_open(const char* path, bool text, int* error);

// Flushes and closes a stream from plat_out_open: 0 when every write, the
// flush and the close succeeded, else the reason of the first failure (a
// write cut short by a full disk, a broken pipe, a failed close). The
// stream is closed in every case.
int plat_out_close(FILE* stream);

// The reason's text: the system's error text (strerror; Windows:
// FormatMessageA) or this layer's own for a pipe, device or other kind.
const char* plat_out_reason(int error);

// A write into a pipe or socket whose reader has gone fails with its reason
// (EPIPE) instead of ending the process: SIGPIPE ignored process-wide
// (Windows has no such signal; nothing to do).
void plat_ignore_broken_pipes();
