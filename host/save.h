// Battery and EEPROM saves (written through save_atomic).
#pragma once
#include <cstddef>

#include "platform/save_atomic.h"

// Load save slot `slot` from its file before power-on. A null path or a file
// that does not exist yet succeeds; the file must hold exactly the slot size.
bool save_load(const char* path, unsigned slot);
// Write save slot `slot` to its file atomically. A null path succeeds.
bool save_write(const char* path, unsigned slot);
// Write both slots at exit, slot 0 first. A failure of one does not stop the
// other from being written; false when either failed.
bool save_write_all(const char* cartridge_path, const char* datach_path);

// "<program folder>/saves/<ROM base name>.<extension>", creating the saves
// folder. False when the folder cannot be created, something other than a
// folder has its name (errno ENOTDIR) or the path does not fit.
bool default_save_path(const char* rom, const char* extension, char* out, size_t size);

// True when the two paths name different files, or either is null. Both are
// made absolute and compared without regard to case, and two existing files
// are also compared by identity, so a link or another spelling of the same
// file counts as the same.
bool save_paths_distinct(const char* a, const char* b);
