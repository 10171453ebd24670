// Atomic file replacement: every file the runtime writes goes to a fresh
// temporary file beside its target and is moved over the target only once it
// was written whole, so a crash, a full disk, a signal or a second writer
// never leaves a file cut short and the previous file survives every failure.
// POSIX here; a Windows build would use the Win32 calls named beside each step.
#pragma once
#include <cstddef>
#include <cstdio>

#include "platform/run_inputs.h"

// One replacement under way: the stream writes the temporary file, which
// replaces `target` (the path given, with symbolic links followed so that a
// link keeps pointing at the file it named) when committed.
struct file_replace {
    FILE* stream = nullptr;
    char* target = nullptr;  // owned; the file that is replaced
    char* temp = nullptr;    // owned; the temporary file beside it
    int live = -1;           // its entry in the table of live temporary files
    bool existed = false;    // the target was there (its mode was taken over)
    uint64_t device = 0, inode = 0;  // the target's identity, when it existed
};

// Starts replacing the file at path. The target is checked first and refused
// before anything is created (file_replace_target: a folder, not a regular
// file, read-only, an input of the run that a writer of `role` may not
// replace; the message names the target as `shown`, or as path). The
// temporary file is named "%s.tmp-%lu-%u" (target, process id, attempt 0 to
// 99; a target name too long for the folder is cut in the temporary name so
// that it fits wherever the target's name fits), created exclusively, given
// the permission bits of the file it replaces and opened as a buffered binary
// stream (make_stream, when given, wraps the handle instead of fdopen).
// Temporary files that a killed run left beside it (the process is gone) are
// deleted the first time a folder is written in a process. False with the
// reason in why (its error the FILE_KIND_* or system reason), nothing created.
struct file_why;
bool file_replace_begin(const char* path, file_role role, const char* shown, file_replace* r, file_why* why,
                        FILE* (*make_stream)(int handle, void* user) = nullptr, void* user = nullptr);
// What an output needs of its target beyond a regular file to write.
enum file_out_flags : unsigned {
    FILE_OUT_PLAIN = 0,
    // The writer goes back to rewrite its start (a WAV header): a pipe or a
    // descriptor that appends cannot take it.
    FILE_OUT_SEEKS = 1,
    // A file written whole for its own reader (saves, states, merged logs,
    // patches): never through one of the run's own descriptors.
    FILE_OUT_WHOLE = 2,
};

// Checks, before the run, that the file at path can be written the way the
// layer will write it (file_replace_begin), changing nothing: the checks of
// the target, then a new file's folder (a temporary file made and deleted at
// once), an existing file written in place (opened for writing, nothing
// written), or one of the run's own descriptors (open for writing, seekable
// where `flags` needs it). False with the reason in why, as the write would
// fail.
bool file_output_check(const char* path, file_role role, unsigned flags, const char* shown, file_why* why);

// Flushes and closes the stream (write_error, when not 0, is a failure the
// caller's stream met earlier), commits the file to the disk when durable is
// set, and moves it over the target. On any failure the temporary file is
// deleted and the target keeps its previous contents; returns 0 or the
// reason's error number.
int file_replace_commit(file_replace* r, bool durable, int write_error = 0);
// Gives the replacement up: the stream closed, the temporary file deleted.
void file_replace_abandon(file_replace* r);

// Deletes every temporary file this process has open for a replacement. Safe
// inside a signal handler (only unlink), so a process ended by a signal
// leaves none behind; also run at normal process exit for replacements never
// committed.
void file_temporaries_remove();

// Replace the file at path with the bytes, durably (flushed, committed to the
// disk, moved over the target with the folder synced). A target that is a
// folder, not a regular file, read-only for this user or an input of the run
// not of `role` is refused before anything is written. The stop signals are
// held while the temporary file exists, so an interrupt never leaves it
// behind. why (when given) receives the reason of a failure.
bool save_atomic(const char* path, const void* data, size_t length, char* why = nullptr, size_t why_size = 0,
                 file_role role = FILE_ROLE_NONE);

// The same replacement for contents written as text: `write` puts them into
// the temporary file's stream (its failed writes are caught by the checks
// that follow), everything else as save_atomic.
bool save_atomic_stream(const char* path, void (*write)(FILE* stream, void* user), void* user, char* why = nullptr,
                        size_t why_size = 0, file_role role = FILE_ROLE_NONE);
