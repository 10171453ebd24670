// File replacement: the one way the runtime writes a file (battery and disk
// saves, save states, settings, logs for the generator, and through
// file_out.h every plain output). It writes as a careful editor does: the new
// content goes to a file of its own for the whole write (an unnamed file
// beside the target where the folder takes one and has room, else in the
// temporary folder), and only once it is whole is the target changed: by a
// rename where that leaves the file as the user had it (owner, group, one
// name, its extended attributes copied over), else by copying the new
// content into the target under a lock on it, its room reserved first and
// its old content kept to put back. A run killed at any moment before that
// copy leaves every target exactly as it was. A path that names one of the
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
    FILE_WAY_OWN_FILE,    // a file of its own, put in the target's place at the end
    FILE_WAY_DESCRIPTOR,  // one of the run's own descriptors
};

// One write under way.
struct file_replace {
    FILE* stream = nullptr;
    char* path = nullptr;    // owned; as the writer named it
    char* shown = nullptr;   // owned; how messages name it
    file_role role = FILE_ROLE_NONE;
    int folder = -1;         // the folder of the new content's file
    char* name = nullptr;    // owned; that file's name there, null while it has none
    int content = -1;        // a handle on the new content's file
    bool beside = false;     // that file is in the target's folder
    int live = -1;           // its entry in the table of named files under way
    file_way way = FILE_WAY_OWN_FILE;
    uint64_t base = 0;       // descriptor: where the output starts in its file
};

// Starts writing the file at path. The target is checked first and refused
// before anything is created (file_replace_target: a folder, not a regular
// file, on a kernel file system, read-only, an input of the run or a file
// another writer of the run claimed that a writer of `role` may not write;
// a link another user put in a shared folder; the message names the target
// as `shown`, or as path), then:
// - a descriptor of the run (plat_own_descriptor): refused for FILE_OUT_WHOLE,
//   and for FILE_OUT_SEEKS when it appends or cannot seek; else a second
//   handle on it is written from where it stands;
// - otherwise the new content's file is made: unnamed in the target's folder
//   (plat_create_unnamed) when the folder takes a new file and has room for
//   a copy of the target, else under a temporary name there, "%s.tmp-%lu-%u"
//   (target, process id, attempt 0 to 99; a target name too long for the
//   folder is cut so that it fits wherever the target's name fits), created
//   exclusively and locked for its life (plat_lock_handle), leftovers of the
//   same target that no writer holds deleted first; or, for an existing
//   target whose folder takes no new file or has no room, in the temporary
//   folder. The target itself is not touched.
// The stream is buffered and binary (make_stream, when given, wraps the
// handle instead of fdopen). False with the reason in why (its error the
// FILE_KIND_* or system reason), nothing created or changed.
struct file_why;
bool file_replace_begin(const char* path, file_role role, const char* shown, file_replace* r, file_why* why,
                        unsigned flags = FILE_OUT_WHOLE, FILE* (*make_stream)(int handle, void* user) = nullptr,
                        void* user = nullptr);

// Checks, before the run, that the file at path can be written the way
// file_replace_begin and the commit would write it, changing nothing: the
// checks of the target, a file for the new content made and deleted at once,
// an existing target that cannot take a rename opened for writing (nothing
// written), or one of the run's own descriptors (open for writing, seekable
// where `flags` needs it). False with the reason in why, as the write would
// fail.
bool file_output_check(const char* path, file_role role, unsigned flags, const char* shown, file_why* why);

// Flushes and closes the stream (write_error, when not 0, is a failure the
// caller's stream met earlier) and, when every write succeeded, puts the new
// content in the target's place, the stop signals held meanwhile. The target
// is looked at again first (its links followed and checked as at the start:
// one planted during the run is judged now). Then:
// - a target that is not there gets the new file under its name, with the
//   permission bits 0666 less the umask;
// - a target that a rename keeps (plat_rename_keeps_file) and that is in the
//   new file's folder is replaced by it, its permission bits carried over;
// - any other target gets the new content copied into it: opened without
//   following a link, locked (a second run's copy waits), its room reserved
//   (plat_reserve: a full disk or the file-size limit refuses before a byte
//   changes), its old content kept (an unnamed file in the temporary folder
//   or beside it, else memory), then written, cut to the new size and, when
//   durable, synced; its mode and owner stay.
// When durable, the new content is committed to the disk before it is placed.
// Returns 0 or the reason's error number (a FILE_KIND_* for a target refused
// now); a copy that fails after the first byte changed gets the old content
// back, and FILE_PREVIOUS_LOST is added when it could not (no copy could be
// kept anywhere, or putting it back failed). The new content's file is gone
// in every case.
constexpr int FILE_PREVIOUS_LOST = 1 << 24;
int file_replace_commit(file_replace* r, bool durable, int write_error = 0);
// Gives the write up: the stream closed and the new content's file deleted
// (what went through a descriptor stays written); the target is untouched.
void file_replace_abandon(file_replace* r);

// The text of a commit's error: the system's reason, or the layer's own for a
// FILE_KIND_* (file_kind_text), followed, when the old content is lost, by
// "; its previous content could not be kept".
const char* file_replace_reason(int error);
// Whether a reason text says the previous content is lost.
bool file_reason_previous_lost(const char* reason);

// The largest old content kept in memory when no file can hold its copy
// (64 MiB by default); tests lower it.
void file_replace_set_memory_copy_max(uint64_t bytes);
// Whether new content may go to unnamed files (true by default); tests turn
// it off to see the named temporary files a file system without unnamed ones
// gets.
void file_replace_use_unnamed(bool use);

// Ends every write under way: the named files of new content deleted (an
// unnamed one goes with the process by itself), through the folder each was
// made in. Safe inside a signal handler (unlinkat only); also run at normal
// process exit for writes never finished.
void file_temporaries_remove();

// Replace the file at path with the bytes, durably (the new content committed
// to the disk, then moved over the target with the folder synced, or copied
// into it and synced).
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
