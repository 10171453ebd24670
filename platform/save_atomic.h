// Atomic file replacement, built from the platform calls only.
#pragma once
#include <cstddef>

// Replace the file at path with the bytes: a fresh temporary file beside it
// ("%s.tmp-%lu-%u": path, process id, attempt 0..99) is created exclusively,
// written, flushed, committed to the disk and moved over the target. The
// target keeps its previous contents on every failure, and no temporary file
// is left behind.
bool save_atomic(const char* path, const void* data, size_t length);
