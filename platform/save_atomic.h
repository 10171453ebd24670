// File replacement: the one way the runtime writes a file (battery and disk
// saves, save states, settings, logs for the generator, and through
// file_out.h every plain output). It writes as a careful editor does: a new
// file, or one that a rename leaves exactly as the user had it (owner, group,
// mode, one name, no extended attributes, a folder that lets this user
// replace it, room for both copies), is written to a fresh temporary file
// beside it and moved over it only once written whole; any other file is
// written in place, a copy of its old content kept (in the temporary folder,
// beside it, or in memory, wherever there is room) and put back when the write
// fails, is given up or the run is ended at once; a path that names one of the
// run's own descriptors (/dev/stdout, a file the shell opened as standard
// output) is written through that descriptor as the shell opened it. Built
// from the platform calls of platform.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/run_inputs.h"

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

// How a file is written.
enum file_way : uint8_t {
    FILE_WAY_RENAME,      // a temporary file moved over the target
    FILE_WAY_IN_PLACE,    // the target itself, its old content kept to put back
    FILE_WAY_DESCRIPTOR,  // one of the run's own descriptors
};

// One write under way.
struct file_replace {
    FILE* stream = nullptr;
    char* target = nullptr;  // owned; the file that is written (links followed)
    char* temp = nullptr;    // owned; the temporary file beside it (rename)
    int live = -1;           // its entry in the table of writes under way
    file_way way = FILE_WAY_RENAME;
    bool existed = false;    // the target was there (its mode was taken over)
    uint64_t device = 0, inode = 0;  // the target's identity, when it existed
    uint64_t base = 0;       // descriptor: where the output starts in its file
};

// Starts writing the file at path. The target is checked first and refused
// before anything is created (file_replace_target: a folder, not a regular
// file, read-only, an input of the run or a file another writer of the run
// claimed that a writer of `role` may not write; the message names the target
// as `shown`, or as path), then the way is chosen:
// - a descriptor of the run (plat_own_descriptor): refused for FILE_OUT_WHOLE,
//   and for FILE_OUT_SEEKS when it appends or cannot seek; else a second
//   handle on it is written from where it stands;
// - a new file, or one that a rename keeps (plat_rename_keeps_file, with
//   room for both copies): a temporary file named "%s.tmp-%lu-%u" (target,
//   process id, attempt 0 to 99; a target name too long for the folder is cut
//   in the temporary name so that it fits wherever the target's name fits),
//   created exclusively and locked for its life (plat_lock_handle), given
//   the permission bits, owner and group of the file it replaces; leftovers
//   of the same target that no writer holds are deleted first;
// - otherwise, and when the folder takes no new file, in place: the old
//   content copied, the file emptied and written from its start.
// The stream is buffered and binary (make_stream, when given, wraps the
// handle instead of fdopen). False with the reason in why (its error the
// FILE_KIND_* or system reason), nothing created or changed.
struct file_why;
bool file_replace_begin(const char* path, file_role role, const char* shown, file_replace* r, file_why* why,
                        unsigned flags = FILE_OUT_WHOLE, FILE* (*make_stream)(int handle, void* user) = nullptr,
                        void* user = nullptr);

// Checks, before the run, that the file at path can be written the way
// file_replace_begin would write it, changing nothing: the checks of the
// target, then a new file's folder (a temporary file made and deleted at
// once), an existing file written in place (opened for writing, nothing
// written), or one of the run's own descriptors (open for writing, seekable
// where `flags` needs it). False with the reason in why, as the write would
// fail.
bool file_output_check(const char* path, file_role role, unsigned flags, const char* shown, file_why* why);

// Flushes and closes the stream (write_error, when not 0, is a failure the
// caller's stream met earlier) and finishes the write: a temporary file is
// committed to the disk when durable is set and moved over the target; a file
// written in place is committed when durable is set and its copy dropped. On
// any failure the temporary file is deleted, a file written in place gets
// its old content back; returns 0 or the reason's error number, with
// FILE_PREVIOUS_LOST added when the old content could not be put back (or no
// copy could be kept).
constexpr int FILE_PREVIOUS_LOST = 1 << 24;
int file_replace_commit(file_replace* r, bool durable, int write_error = 0);
// Gives the write up: the stream closed, the temporary file deleted or the old
// content put back (what went through a descriptor stays written).
void file_replace_abandon(file_replace* r);

// The text of a commit's error: the system's reason, followed, when the old
// content is lost, by "; its previous content could not be kept".
const char* file_replace_reason(int error);
// Whether a reason text says the previous content is lost.
bool file_reason_previous_lost(const char* reason);

// The largest old content kept in memory when no file can hold its copy
// (64 MiB by default); tests lower it.
void file_replace_set_memory_copy_max(uint64_t bytes);

// Ends every write under way: temporary files deleted, files written in place
// given their old content back. Safe inside a signal handler (unlink, pread,
// pwrite, ftruncate), so a process ended by a signal leaves every file as it
// was; also run at normal process exit for writes never finished.
void file_temporaries_remove();

// Replace the file at path with the bytes, durably (flushed, committed to the
// disk, moved over the target with the folder synced, or written in place).
// A target that is a folder, not a regular file, read-only for this user, an
// input of the run or another writer's file, not of `role`, is refused before
// anything is written. The stop signals are held while the write is under way,
// so an interrupt never leaves a temporary file or a half-written file
// behind. why (when given) receives the reason of a failure.
bool save_atomic(const char* path, const void* data, size_t length, char* why = nullptr, size_t why_size = 0,
                 file_role role = FILE_ROLE_NONE);

// The same write for contents written as text: `write` puts them into the
// stream (its failed writes are caught by the checks that follow), everything
// else as save_atomic.
bool save_atomic_stream(const char* path, void (*write)(FILE* stream, void* user), void* user, char* why = nullptr,
                        size_t why_size = 0, file_role role = FILE_ROLE_NONE);
