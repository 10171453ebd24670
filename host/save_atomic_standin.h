// STAND-IN until the host's battery saves land: the atomic file replacement
// they use (fresh temporary file beside the target, written, flushed and
// committed, then moved over it; the previous file survives every failure).
#pragma once
#include <cstddef>

bool save_atomic(const char* path, const void* data, size_t length);
