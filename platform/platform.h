// The thin operating-system layer: each call does one thing the rest of the
// runtime needs from the OS, so another platform only has to supply this file's
// functions (posix.cpp and posix_folders.cpp here; a Windows build would use
// the Win32 calls named beside each one).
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

// Create a new file for writing, failing when the name already exists, with
// the permission bits mode less the umask (the owner's alone by default; 0666
// for a file made as any program makes one). Returns a handle (>= 0) or -1;
// *exists tells whether the failure was an existing name.
int plat_create_exclusive(const char* path, bool* exists, unsigned mode = 0600);
// A buffered binary write stream over a handle; null on failure (the handle
// then stays open and the caller closes it).
FILE* plat_open_stream(int handle);
// The permission bits of a new file made by an ordinary open: read and write
// for everyone less the process's umask (Windows: 0666, no umask).
unsigned plat_new_file_mode();
// Close a handle that has no stream.
void plat_close_handle(int handle);
// Delete a file; false when it could not be deleted.
bool plat_remove_file(const char* path);
// Create a folder; true when it was created or already exists.
bool plat_make_dir(const char* path);
// Whether path names a folder, links followed (stat; Windows:
// GetFileAttributesA and FILE_ATTRIBUTE_DIRECTORY). False with errno ENOTDIR
// when it names something else (a plain file plat_make_dir took for an
// existing folder), or with the reason it could not be examined.
bool plat_is_folder(const char* path);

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
// (which may not exist yet) otherwise. A link is followed only where the
// kernel's rule for shared folders lets this process follow it: a link in a
// folder every user may write that is sticky (the temporary folder) only when
// it is this user's or the folder owner's. False with errno ENAMETOOLONG when
// the path does not fit in size, EACCES at a link the rule does not follow.
bool plat_follow_links(const char* path, char* out, size_t size);
// The longest file name the folder takes (pathconf _PC_NAME_MAX; Windows:
// GetVolumeInformationA's maximum component length); 255 when unknown.
size_t plat_name_max(const char* folder);
// Deletes the temporary files of replacements of `name` that no writer holds
// any more, in the folder: regular files (not links) of this user named
// "NAME.tmp-PID-N" (NAME cut as the writer cut it to fit the folder's longest
// name, N 0 to 99) whose lock can be taken (flock; Windows: a file opened
// without sharing). A writer holds the lock on its temporary file for as long
// as it has it (plat_lock_handle), in whatever process or container, so only
// a file left by a run that has ended goes. The folder is listed once per
// process.
void plat_remove_stale_temporaries(const char* folder, const char* name);
// Takes an exclusive lock on the file open on handle without waiting (flock
// LOCK_EX | LOCK_NB; Windows: LockFileEx with LOCKFILE_FAIL_IMMEDIATELY). The
// lock lasts until the handle is closed.
bool plat_lock_handle(int handle);
// Whether `name` in the folder open on folder still names the file open on
// handle (fstatat against fstat; Windows: the file index of both).
bool plat_handle_is_at(int handle, int folder, const char* name);

// One of the process's own descriptors that path names: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N (also through links
// and under this process's own /proc number), or the file that standard
// output or standard error is open on. -1 when it names none (Windows: the
// CON, CONOUT$ and CONERR$ devices and the standard handles' files).
int plat_own_descriptor(const char* path);
// What a descriptor of the process is open on.
struct plat_descriptor_facts {
    bool writable = false;  // open for writing
    bool appends = false;   // every write lands at the end (O_APPEND)
    bool seekable = false;  // a position that can be set (a file, not a pipe)
    bool regular = false;   // a regular file
    uint64_t device = 0, inode = 0;
    uint64_t offset = 0;  // the position now, when seekable
};
// False when the descriptor is not open (errno EBADF).
bool plat_descriptor_facts_of(int descriptor, plat_descriptor_facts* out);
// A second handle on the same open file, not inherited by child processes
// (fcntl F_DUPFD_CLOEXEC; Windows: DuplicateHandle); -1 on failure.
int plat_dup_handle(int handle);

// Whether a new file moved over the existing file at target keeps everything
// a user sees of it: a single name (no other hard link), the same owner and
// group (the new file on temp_handle is given them when they differ: fchown,
// refused to a user who may not, as a sticky folder refuses such a user the
// rename too) and the same extended attributes, access lists among them
// (copied to the new file: flistxattr, fsetxattr). False when any of these
// would change (Windows: a file with more than one link, or whose security
// descriptor or owner cannot be given to the new file).
bool plat_rename_keeps_file(const char* target, int temp_handle);
// Whether the file system of the file at target has room for a second copy
// of it beside it (statvfs; Windows: GetDiskFreeSpaceExA); true where that is
// not known (a file system that counts no blocks).
bool plat_room_for_copy(const char* target);
// Whether path (or, for a file still to be made, its folder) is on one of the
// kernel's own file systems (proc, sys, debug, cgroup and their kind: statfs;
// Windows: none), whose files are the kernel's settings, not a program's
// output.
bool plat_on_kernel_file_system(const char* path);

// The files of a write's new content. A folder is held open by a handle
// while files are made in it, so a file made there is found through it even
// when the folder is moved or renamed (O_PATH; Windows: CreateFileA with
// FILE_FLAG_BACKUP_SEMANTICS). -1 with errno.
int plat_open_folder(const char* path);
// Whether the folder open on folder is the one at path now.
bool plat_folder_is(int folder, const char* path);
// A new file with no name in the folder, for reading and writing, the
// owner's alone (O_TMPFILE; Windows: FILE_FLAG_DELETE_ON_CLOSE), gone with
// the process however it ends. -1 with errno; EOPNOTSUPP where the file
// system has no such files or they could not be named later.
int plat_create_unnamed(int folder);
// Names a file from plat_create_unnamed in a folder (linkat of
// /proc/self/fd/N; Windows: SetFileInformationByHandle with
// FileRenameInfo), the folder synced after when durable. False with errno,
// EEXIST when the name is taken.
bool plat_name_unnamed(int handle, int folder, const char* name, bool durable);
// A new file of that name in the folder, for reading and writing, the
// owner's alone, failing when the name exists (*exists) or is a link.
int plat_create_exclusive_at(int folder, const char* name, bool* exists);
// A nameless file in the folder at path for a copy of something: unnamed
// where the file system has them, else made under a name of its own and
// deleted at once. -1 with errno.
int plat_create_scratch(const char* folder);
// Moves the file `name` of the folder over the file at target, replacing it
// (renameat; Windows: MoveFileExA with MOVEFILE_REPLACE_EXISTING, and
// MOVEFILE_WRITE_THROUGH when durable, where the folder is synced too).
bool plat_replace_at(int folder, const char* name, const char* target, bool durable);
// Moves the file `name` of the folder to target only where nothing is there
// yet (renameat2 with RENAME_NOREPLACE, else a second name and the first one
// deleted; Windows: MoveFileExA without MOVEFILE_REPLACE_EXISTING), the
// folder synced after when durable. False with errno, EEXIST when the name
// is taken.
bool plat_place_at(int folder, const char* name, const char* target, bool durable);
// Deletes the file `name` of the folder. Safe inside a signal handler.
bool plat_remove_at(int folder, const char* name);

// Opens an existing regular file to copy new content into it, without
// truncating it and without following a link at its name: for reading and
// writing when this user may read it (*readable), else for writing only. -1
// with errno on failure.
int plat_open_in_place(const char* path, bool* readable);
// Takes an exclusive lock on the file open on handle, waiting while another
// process holds it (flock LOCK_EX; Windows: LockFileEx), with the stop
// signals let through meanwhile: nothing has been changed yet, so a run may
// be ended while it waits. The lock lasts until the handle is closed.
bool plat_lock_handle_wait(int handle);
// Makes sure the file open on handle can hold size bytes before anything is
// written into it, changing nothing a reader sees: the file-size limit
// (getrlimit RLIMIT_FSIZE: EFBIG), then room on its file system (fallocate
// with FALLOC_FL_KEEP_SIZE, or the free room where that is not supported:
// ENOSPC; Windows: SetFileInformationByHandle with FileAllocationInfo).
bool plat_reserve(int handle, uint64_t size);
// Size of the file open on handle; false when it cannot be had.
bool plat_handle_size(int handle, uint64_t* size);
// Cuts or extends the file open on handle to size bytes (ftruncate;
// Windows: SetFileInformationByHandle with FileEndOfFileInfo).
bool plat_truncate(int handle, uint64_t size);
// Reads size bytes at offset from the file open on handle; false unless all
// of them were read.
bool plat_read_at(int handle, uint64_t offset, void* data, size_t size);
// Copies the first size bytes of the file open on `from` over the start of
// the file open on `to` (copy_file_range, else read and write); false with
// errno. *touched (when given) tells whether any byte of `to` was written.
bool plat_copy_into(int from, int to, uint64_t size, bool* touched);
// A copy of the first size bytes of the file open on handle in a nameless
// file of folder (plat_create_scratch), made whole or not at all: -1 when
// the folder has no room or takes no such file.
int plat_copy_to_unnamed(int from, uint64_t size, const char* folder);
// Puts size bytes back at the start of the file open on target, from the
// copy on handle `copy` (or, when copy is -1, from memory) and cuts the file
// there. Safe inside a signal handler (pread, pwrite, ftruncate only).
bool plat_put_back(int target, int copy, const uint8_t* memory, uint64_t size);
// Flushes what was written through handle to the device (fsync; Windows:
// FlushFileBuffers).
bool plat_sync_handle(int handle);

// Opens the null device on descriptors 0, 1 and 2 where they are closed, so
// that no file the run opens later takes the place of a standard stream
// (Windows: nothing, a process always has them). Called first in main.
void plat_standard_descriptors_open();
// Holds back (true) or lets through again (false) the signals that stop the
// process (interrupt, terminate, hang-up, quit): a replacement is not cut
// between creating its temporary file and moving it (pthread_sigmask;
// Windows: the console control handler waits on a flag).
void plat_hold_stop_signals(bool hold);
// Leaves the stop signals to the other threads for good: a worker thread
// calls it first, so that a stop is always taken by the main thread, which
// holds them while it puts a file in place (pthread_sigmask; Windows:
// nothing, the console handler runs on a thread of its own).
void plat_thread_leaves_stop_signals();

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
