// Reading files and checking the target of a replacement: the one way the
// runtime opens a file it reads (images, saves, save states, scripts, logs it
// merges, settings) and checks a file before save_atomic replaces it. POSIX
// here (file_io.cpp); a Windows build would use the Win32 calls named beside
// each function.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/run_inputs.h"

// Why a file could not be read or replaced, for "FILE: reason" messages: the
// system's own text for a failed call ("No such file or directory",
// "Permission denied"), or "is a folder", "is not a regular file", "is larger
// than N bytes", "is read-only"; for a target that is an input of the run the
// whole sentence "PATH is the same file as WHAT: an output may not overwrite an
// input of the run" (run_inputs.h).
// The step that failed, for callers that word their own message.
enum file_fault { FILE_FAULT_NONE, FILE_FAULT_OPEN, FILE_FAULT_KIND, FILE_FAULT_SIZE, FILE_FAULT_READ };
struct file_why {
    file_fault fault = FILE_FAULT_NONE;
    bool missing = false;  // the path names nothing (ENOENT)
    uint64_t size = 0;     // the file's size, with FILE_FAULT_SIZE
    int error = 0;         // the system's error number or a FILE_KIND_* reason
    char text[1200] = "";
};

// How file_open_regular opens a file.
enum file_access {
    FILE_READ,    // reading
    FILE_APPEND,  // writing at the end, created when missing (0666 less the umask)
};
// Reasons of this layer's own for a file that exists but is not a regular
// file, beside the system's error numbers (a folder gives EISDIR).
constexpr int FILE_KIND_PIPE = -1;     // a named pipe
constexpr int FILE_KIND_DEVICE = -2;   // a character or block device
constexpr int FILE_KIND_SPECIAL = -3;  // a socket or another kind
// Refusals of a write beside those: a target marked read-only (no write
// permission for anyone, which root would otherwise ignore, or none for this
// user), and a target that is an input of the run (run_inputs.h).
constexpr int FILE_KIND_READ_ONLY = -4;
constexpr int FILE_KIND_INPUT = -5;
// A path naming one of the run's own descriptors that this output cannot be
// written through (save_atomic.h); the reason is in the file_why's text.
constexpr int FILE_KIND_DESCRIPTOR = -6;
// A link another user put in a shared folder (one every user may write that
// is sticky), which is not followed (plat_follow_links).
constexpr int FILE_KIND_SHARED_LINK = -7;
// A file of one of the kernel's own file systems (proc, sys and their kind).
constexpr int FILE_KIND_KERNEL = -8;

// The text of a FILE_KIND_* reason: "a named pipe, not a regular file", "is
// read-only", the sentence of this thread's last input or descriptor
// refusal (file_input_refusal), and so on.
const char* file_kind_text(int kind);

// The one way a file is opened: the open never waits for a named pipe's
// other end (O_NONBLOCK for the open and fstat, cleared before the handle is
// handed out), and only a regular file passes (Windows: CreateFileA with
// FILE_FLAG_OVERLAPPED, GetFileType). Returns the handle, the file's size in
// *size when given; -1 with *error set to the system's error number or a
// FILE_KIND_* reason. A file opened for appending must not be read-only nor
// an input of the run (FILE_KIND_READ_ONLY, FILE_KIND_INPUT, checked on the
// open handle before anything is written).
int file_open_regular(const char* path, file_access how, uint64_t* size, int* error);
// The sentence of this thread's last FILE_KIND_INPUT or FILE_KIND_DESCRIPTOR
// refusal, and how a writer that met one elsewhere keeps it there.
const char* file_input_refusal();
void file_note_refusal(const char* text);

// Opens the regular file at path for reading, binary. A FIFO never blocks the
// open (O_NONBLOCK for the open and fstat, cleared before the first read;
// Windows: CreateFileA with FILE_SHARE_READ, GetFileType, then
// _open_osfhandle and _fdopen). Refused with the reason in why: a path that
// cannot be opened, a folder, anything that is not a regular file (a FIFO, a
// device, a socket), a file over max_bytes bytes. *size (when given) receives
// the file's size. The caller closes the stream with fclose.
// The file is registered as an input of the run (run_inputs.h), read as `as`
// ("the image", "--input"; null: "the input") by a reader of `role`, so that
// no output of the run replaces it.
FILE* file_open_read(const char* path, uint64_t max_bytes, uint64_t* size, file_why* why, const char* as = nullptr,
                     file_role role = FILE_ROLE_NONE);

// Reads the regular file at path whole (the checks of file_open_read) into a
// new buffer one byte longer than the file, that byte zero, freed by the
// caller with free. False with the reason in why; *data and *size are then
// left untouched. Registered as file_open_read registers.
bool file_read_all(const char* path, uint64_t max_bytes, uint8_t** data, size_t* size, file_why* why,
                   const char* as = nullptr, file_role role = FILE_ROLE_NONE);

// The target of a replacement: true when path names nothing (*exists false)
// or a regular file this user may write (*exists true, *mode its permission
// bits; stat and access W_OK; Windows: GetFileAttributesA, a read-only
// attribute refusing) that no input of the run refuses to a writer of `role`.
// False with the reason (why->error its code): a folder, not a regular file,
// a file on a kernel file system (or a new one in such a folder), marked
// read-only (no write permission for anyone, even for root),
// read-only for this user, an input of the run or a file another writer of
// the run claimed (run_outputs.h) that a writer of `role` may not write
// (`shown` is how the message names the target, the path when null; the
// reason FILE_KIND_INPUT), or a path that cannot be examined.
bool file_replace_target(const char* path, bool* exists, unsigned* mode, file_why* why,
                         file_role role = FILE_ROLE_NONE, const char* shown = nullptr);

// Gives the open file behind a handle of plat_create_exclusive the permission
// bits mode (fchmod; Windows: only the read-only attribute is carried, with
// SetFileInformationByHandle).
bool file_set_mode(int handle, unsigned mode);
