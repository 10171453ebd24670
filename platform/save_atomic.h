// Atomic file replacement, built from the platform calls only.
#pragma once
#include <cstddef>
#include <cstdio>

// Replace the file at path with the bytes: a fresh temporary file beside it
// ("%s.tmp-%lu-%u": path, process id, attempt 0..99) is created exclusively,
// given the permission bits of the file it replaces, written, flushed,
// committed to the disk and moved over the target. A target that is a folder,
// not a regular file or read-only for this user is refused before anything is
// written. The target keeps its previous contents on every failure, and no
// temporary file is left behind. why (when given) receives the reason of a
// failure: the system's text for the failed call or the target's refusal.
bool save_atomic(const char* path, const void* data, size_t length, char* why = nullptr, size_t why_size = 0);

// The same replacement for contents written as text: `write` puts them into
// the temporary file's stream (its failed writes are caught by the checks
// that follow), everything else as save_atomic.
bool save_atomic_stream(const char* path, void (*write)(FILE* stream, void* user), void* user, char* why = nullptr,
                        size_t why_size = 0);
