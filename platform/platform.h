// The thin operating-system layer: each call does one thing the rest of the
// runtime needs from the OS, so another platform only has to supply this file's
// functions (posix.cpp here; a Windows build would use the Win32 calls named
// beside each one).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Path of the running program (Linux: /proc/self/exe; Windows:
// GetModuleFileNameA). False when it cannot be had or does not fit in size
// bytes including the terminating zero.
bool plat_module_path(char* out, size_t size);

// Id of this process, used to keep temporary file names of concurrent
// processes apart.
unsigned long plat_process_id();

// Create a new file for writing, failing when the name already exists;
// permissions read and write for the owner. Returns a handle (>= 0) or -1;
// *exists tells whether the failure was an existing name.
int plat_create_exclusive(const char* path, bool* exists);
// A buffered binary write stream over a handle from plat_create_exclusive;
// null on failure (the handle then stays open and the caller closes it).
FILE* plat_open_stream(int handle);
// The permission bits of a new file made by an ordinary open: read and write
// for everyone less the process's umask (Windows: 0666, no umask).
unsigned plat_new_file_mode();
// Close a handle that has no stream.
void plat_close_handle(int handle);
// Commit a flushed stream's file contents to the storage device
// (fsync; Windows: _commit).
bool plat_commit(FILE* stream);
// Move a fully written file over the target, replacing an existing target,
// and make the move itself durable (rename plus a sync of the folder; Windows:
// MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
bool plat_replace_file(const char* from, const char* to);
// Move a file over another, replacing it, without waiting for the disk
// (rename; Windows: MoveFileExA with MOVEFILE_REPLACE_EXISTING).
bool plat_move_file(const char* from, const char* to);
// Delete a file; false when it could not be deleted.
bool plat_remove_file(const char* path);
// Create a folder; true when it was created or already exists.
bool plat_make_dir(const char* path);

// Absolute form of a path. An existing path is fully resolved (links
// followed); a path that does not exist yet is made absolute lexically from
// the working folder, with "." and ".." folded and its deepest existing
// folder resolved. False when it does not fit or the working folder is
// unknown.
bool plat_absolute_path(const char* path, char* out, size_t size);
// File identity: true when both paths exist and name the same file (same
// device and inode; Windows: volume serial and file index). False when either
// does not exist.
bool plat_same_file(const char* a, const char* b);

// The path of the file a path names with its symbolic links followed, link
// after link (readlink; Windows: GetFinalPathNameByHandleW on an existing
// reparse point): the path itself when it is no link, the last link's target
// (which may not exist yet) otherwise. False when it does not fit in size.
bool plat_follow_links(const char* path, char* out, size_t size);
// The longest file name the folder takes (pathconf _PC_NAME_MAX; Windows:
// GetVolumeInformationA's maximum component length); 255 when unknown.
size_t plat_name_max(const char* folder);
// Deletes the temporary files of replacements that a process now gone left
// in the folder: regular files of this user named "NAME.tmp-PID-N" whose
// process no longer runs (kill with signal 0; Windows: OpenProcess).
void plat_remove_stale_temporaries(const char* folder);
// Holds back (true) or lets through again (false) the signals that stop the
// process (interrupt, terminate, hang-up, quit): a replacement is not cut
// between creating its temporary file and moving it (pthread_sigmask;
// Windows: the console control handler waits on a flag).
void plat_hold_stop_signals(bool hold);

// True when the path itself is a symbolic link (lstat; Windows: a reparse
// point), whether or not its target exists.
bool plat_path_is_link(const char* path);
// Size of the file an open stream reads; false when the stream is not a
// regular file (a folder, a device, a pipe) or its size cannot be had
// (fstat; Windows: _fstat64 on _fileno).
bool plat_regular_file_size(FILE* stream, uint64_t* size);

// Performance counter and its frequency in ticks per second (monotonic).
uint64_t plat_perf_counter();
uint64_t plat_perf_frequency();
// Sleep for at least ms milliseconds.
void plat_sleep_ms(unsigned ms);

// IPv4 stream sockets of the control server (Winsock 2 on Windows: WSAStartup
// and WSACleanup around them, SOCKET handles, ioctlsocket FIONBIO). Handles
// are >= 0, -1 for none. Every call retries when interrupted by a signal.
bool plat_net_start();
void plat_net_stop();
// A non-blocking listener bound to the dotted IPv4 address and port, with
// SO_REUSEADDR and the given backlog; -1 on failure (nothing left open).
int plat_tcp_listen(const char* ipv4, int port, int backlog);
// One pending connection, made non-blocking here (a listener's mode is not
// inherited on every system); -1 when none is pending or it failed.
int plat_tcp_accept(int listener);
// Bytes received (> 0), 0 when the peer closed, PLAT_WOULD_BLOCK, or
// PLAT_NET_ERROR.
constexpr long PLAT_WOULD_BLOCK = -1;
constexpr long PLAT_NET_ERROR = -2;
long plat_tcp_recv(int socket, void* buffer, size_t size);
// Bytes sent (>= 0), PLAT_WOULD_BLOCK or PLAT_NET_ERROR. A peer that closed
// gives an error, never a signal (MSG_NOSIGNAL).
long plat_tcp_send(int socket, const void* data, size_t size);
void plat_tcp_close(int socket);
