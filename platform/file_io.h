// Reading files and checking the target of a replacement: the one way the
// runtime opens a file it reads (images, saves, save states, scripts, logs it
// merges, settings) and checks a file before save_atomic replaces it. POSIX
// here (file_io.cpp); a Windows build would use the Win32 calls named beside
// each function.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Why a file could not be read or replaced, for "FILE: reason" messages: the
// system's own text for a failed call ("No such file or directory",
// "Permission denied"), or "is a folder", "is not a regular file", "is larger
// than N bytes", "is read-only".
// The step that failed, for callers that word their own message.
enum file_fault { FILE_FAULT_NONE, FILE_FAULT_OPEN, FILE_FAULT_KIND, FILE_FAULT_SIZE, FILE_FAULT_READ };
struct file_why {
    file_fault fault = FILE_FAULT_NONE;
    bool missing = false;  // the path names nothing (ENOENT)
    uint64_t size = 0;     // the file's size, with FILE_FAULT_SIZE
    char text[160] = "";
};

// How file_open_regular opens a file.
enum file_access {
    FILE_READ,    // reading
    FILE_WRITE,   // writing, created (0666 less the umask) or emptied
    FILE_APPEND,  // writing at the end, created when missing
};
// Reasons of this layer's own for a file that exists but is not a regular
// file, beside the system's error numbers (a folder gives EISDIR).
constexpr int FILE_KIND_PIPE = -1;     // a named pipe
constexpr int FILE_KIND_DEVICE = -2;   // a character or block device
constexpr int FILE_KIND_SPECIAL = -3;  // a socket or another kind

// The one way a file is opened: the open never waits for a named pipe's
// other end (O_NONBLOCK for the open and fstat, cleared before the handle is
// handed out), and only a regular file passes (Windows: CreateFileA with
// FILE_FLAG_OVERLAPPED, GetFileType). Returns the handle, the file's size in
// *size when given; -1 with *error set to the system's error number or a
// FILE_KIND_* reason.
int file_open_regular(const char* path, file_access how, uint64_t* size, int* error);

// Opens the regular file at path for reading, binary. A FIFO never blocks the
// open (O_NONBLOCK for the open and fstat, cleared before the first read;
// Windows: CreateFileA with FILE_SHARE_READ, GetFileType, then
// _open_osfhandle and _fdopen). Refused with the reason in why: a path that
// cannot be opened, a folder, anything that is not a regular file (a FIFO, a
// device, a socket), a file over max_bytes bytes. *size (when given) receives
// the file's size. The caller closes the stream with fclose.
FILE* file_open_read(const char* path, uint64_t max_bytes, uint64_t* size, file_why* why);

// Reads the regular file at path whole (the checks of file_open_read) into a
// new buffer one byte longer than the file, that byte zero, freed by the
// caller with free. False with the reason in why; *data and *size are then
// left untouched.
bool file_read_all(const char* path, uint64_t max_bytes, uint8_t** data, size_t* size, file_why* why);

// The target of a replacement: true when path names nothing (*exists false)
// or a regular file this user may write (*exists true, *mode its permission
// bits; stat and access W_OK; Windows: GetFileAttributesA, a read-only
// attribute refusing). False with the reason: a folder, not a regular file,
// marked read-only (no write permission for anyone, even for root),
// read-only for this user, or a path that cannot be examined.
bool file_replace_target(const char* path, bool* exists, unsigned* mode, file_why* why);

// Gives the open file behind a handle of plat_create_exclusive the permission
// bits mode (fchmod; Windows: only the read-only attribute is carried, with
// SetFileInformationByHandle).
bool file_set_mode(int handle, unsigned mode);
