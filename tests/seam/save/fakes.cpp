/*
 * Backs the save code with two slots in memory and with real files on Linux, while a test picks
 * the step that fails. New content goes into a named file made through a folder handle and is then
 * renamed to the target, or copied into it when copy_in is set. fail_at, the refuse flags and
 * copy_in steer the calls; created and imports record what happened. reset() restores this shared
 * state but leaves files on disk alone.
 */
#include "tests/seam/save/fakes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "machine/console.h"
#include "platform/platform.h"

namespace savefake {
// Holds one fault at a time and stays set, so repeated calls of the chosen step keep failing until
// a test changes it or calls reset().
fault fail_at;
std::string module_path;
// Paths of files made through plat_create_exclusive_at, in order. Renaming or removing a file does
// not take its entry out.
std::vector<std::string> created;
std::vector<uint8_t> slots[2];
bool refuse_import, refuse_export;
bool copy_in;
int imports;
void reset() {
    fail_at = NONE;
    copy_in = false;
    module_path.clear();
    created.clear();
    slots[0].clear();
    slots[1].clear();
    refuse_import = refuse_export = false;
    imports = 0;
}
}  // namespace savefake

using namespace savefake;

size_t cyc_nvram_size(unsigned slot) { return slot < 2 ? slots[slot].size() : 0; }

bool cyc_nvram_export(unsigned slot, uint8_t* data, size_t size) {
    // The size check also guards the index: slot 2 has size 0, so a size of 8 differs and a size
    // of 0 is refused, and slots[2] is never touched.
    if (refuse_export || size != cyc_nvram_size(slot) || size == 0) return false;
    std::memcpy(data, slots[slot].data(), size);
    return true;
}

bool cyc_nvram_import(unsigned slot, const uint8_t* data, size_t size) {
    if (refuse_import || size != cyc_nvram_size(slot) || size == 0) return false;
    std::memcpy(slots[slot].data(), data, size);
    // Counts successful imports only; a refused one changes neither the slot nor the count.
    ++imports;
    return true;
}

bool plat_module_path(char* out, size_t size) {
    // The terminator needs room too: a path of 10 characters needs a buffer of at least 11.
    if (module_path.empty() || module_path.size() >= size) return false;
    std::memcpy(out, module_path.c_str(), module_path.size() + 1);
    return true;
}

unsigned long plat_process_id() { return 4242; }

int plat_create_exclusive(const char* path, bool* exists, unsigned mode) {
    // O_EXCL makes an existing name an error instead of opening that file. EEXIST is reported
    // separately so a caller can tell a taken name from a real failure.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, mode_t(mode));
    *exists = fd < 0 && errno == EEXIST;
    return fd;
}

FILE* plat_open_stream(int handle) {
    // The handle stays open and still belongs to the caller; in the other cases it passes to the
    // stream or is closed.
    if (fail_at == OPEN_STREAM) return nullptr;
    if (fail_at == WRITE) {
        // Every write and flush on a full device fails.
        close(handle);
        return std::fopen("/dev/full", "wb");
    }
    return fdopen(handle, "wb");
}

void plat_close_handle(int handle) { close(handle); }

unsigned plat_new_file_mode() { return 0644; }

bool plat_remove_file(const char* path) { return unlink(path) == 0; }

// An existing folder counts as made, so the call can be repeated.
bool plat_make_dir(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

bool plat_is_folder(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    // stat succeeded, so errno holds no reason yet; the caller gets one to report.
    errno = ENOTDIR;
    return false;
}

bool plat_absolute_path(const char* path, char* out, size_t size) {
    if (std::strlen(path) >= size) return false;
    std::strcpy(out, path);
    return true;
}

bool plat_same_file(const char*, const char*) { return false; }

bool plat_follow_links(const char* path, char* out, size_t size) {
    if (std::strlen(path) >= size) return false;
    std::strcpy(out, path);
    return true;
}

size_t plat_name_max(const char*) { return 255; }

void plat_remove_stale_temporaries(const char*, const char*) {}

// The new content's files: named ones, so the tests see their names, made
// through the folder's handle as the real layer makes them.
namespace {
std::string folder_path(int folder) {
    char link[64], out[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = readlink(link, out, sizeof out - 1);
    return n > 0 ? std::string(out, size_t(n)) : std::string("?");
}
}  // namespace

// O_PATH gives a handle that names the folder for the *at calls and fstat but cannot read or
// write.
int plat_open_folder(const char* path) { return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }
bool plat_folder_is(int folder, const char* path) {
    struct stat a, b;
    // An inode number is unique only within one device, so both must match. This notices a path
    // that now leads to another folder than the open handle.
    return fstat(folder, &a) == 0 && stat(path, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}
int plat_create_unnamed(int) {
    // Reports the nameless kind of file as unsupported, which leaves plat_create_exclusive_at as
    // the way to make a new file.
    errno = EOPNOTSUPP;
    return -1;
}
bool plat_name_unnamed(int, int, const char*, bool) {
    errno = EOPNOTSUPP;
    return false;
}
int plat_create_exclusive_at(int folder, const char* name, bool* exists) {
    // exists is false here, so the failure cannot be mistaken for a taken name that is worth
    // another try.
    if (fail_at == CREATE) {
        *exists = false;
        errno = EACCES;
        return -1;
    }
    // Opened for reading as well as writing, because plat_copy_into reads the content back through
    // a handle.
    int fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL, 0600);
    *exists = fd < 0 && errno == EEXIST;
    if (fd >= 0) created.push_back(folder_path(folder) + "/" + name);
    return fd;
}
// No place for a nameless copy: the old content of a copied-into target is
// kept in memory (or, with the memory copy turned off, nowhere).
int plat_create_scratch(const char*) {
    errno = ENOSPC;
    return -1;
}
int plat_copy_to_unnamed(int, uint64_t, const char*) { return -1; }
bool plat_replace_at(int folder, const char* name, const char* target, bool) {
    if (fail_at == RENAME) {
        errno = EIO;
        return false;
    }
    // The name is relative to the folder handle, the target to the working directory. An existing
    // target is replaced in one step; on failure both files stay as they were.
    return renameat(folder, name, AT_FDCWD, target) == 0;
}
bool plat_place_at(int folder, const char* name, const char* target, bool) {
    if (fail_at == RENAME) {
        errno = EIO;
        return false;
    }
    // RENAME_NOREPLACE makes this fail when the target already exists, where plat_replace_at would
    // overwrite it.
    return renameat2(folder, name, AT_FDCWD, target, RENAME_NOREPLACE) == 0;
}
bool plat_remove_at(int folder, const char* name) { return unlinkat(folder, name, 0) == 0; }

// The replacement's other calls: nothing names a descriptor of the run or
// lies on a kernel file system; a rename keeps the file unless a test asks
// for the copy into the target.
bool plat_lock_handle(int) { return true; }
bool plat_lock_handle_wait(int) { return true; }
bool plat_handle_is_at(int, int, const char*) { return true; }
int plat_own_descriptor(const char*) { return -1; }
bool plat_descriptor_facts_of(int, plat_descriptor_facts*) { return false; }
// The copy shares its file offset with the original and has to be closed on its own.
int plat_dup_handle(int handle) { return dup(handle); }
bool plat_rename_keeps_file(const char*, int) { return !copy_in; }
bool plat_room_for_copy(const char*) { return true; }
bool plat_on_kernel_file_system(const char*) { return false; }
int plat_open_in_place(const char* path, bool* readable) {
    // O_NOFOLLOW refuses a path whose last part is a symbolic link, so the link's target is not
    // opened by accident.
    const int fd = open(path, O_RDWR | O_NOFOLLOW);
    *readable = fd >= 0;
    return fd;
}
bool plat_reserve(int, uint64_t) { return true; }
bool plat_handle_size(int handle, uint64_t* size) {
    struct stat st;
    if (fstat(handle, &st) != 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}
bool plat_truncate(int handle, uint64_t size) { return ftruncate(handle, off_t(size)) == 0; }
bool plat_read_at(int handle, uint64_t offset, void* data, size_t size) {
    // A short read is a failure: asking for 8 bytes with 4 left returns 4, which gives false.
    return pread(handle, data, size, off_t(offset)) == ssize_t(size);
}
// COPY: the device fails after the first bytes have changed; COPY_NOTHING:
// before any.
bool plat_copy_into(int from, int to, uint64_t size, bool* touched) {
    if (touched) *touched = false;
    // The spare byte keeps the buffer from being empty when size is 0.
    std::vector<uint8_t> data(size_t(size) + 1);
    const ssize_t got = pread(from, data.data(), size_t(size), 0);
    if (got != ssize_t(size)) return false;
    if (fail_at == COPY_NOTHING) {
        errno = EIO;
        return false;
    }
    // Set before the first write, so a write that fails partway is also reported as having
    // possibly changed the target.
    if (touched) *touched = true;
    if (fail_at == COPY) {
        // Turns a target "abc" into "Xbc", so a test can see whether the old content was put back.
        if (pwrite(to, "X", 1, 0) != 1) return false;
        errno = EIO;
        return false;
    }
    // Does not shorten the target: 5 bytes over an old 8 leave 3 old ones at the end until
    // plat_truncate cuts them.
    return pwrite(to, data.data(), size_t(size), 0) == ssize_t(size);
}
bool plat_put_back(int target, int, const uint8_t* memory, uint64_t size) {
    // Writes the old bytes first and then cuts to the old size, which removes any tail that longer
    // new content left.
    return pwrite(target, memory, size_t(size), 0) == ssize_t(size) && ftruncate(target, off_t(size)) == 0;
}
// COMMIT: committing a file to the disk fails.
bool plat_sync_handle(int handle) {
    // Fails without touching the file, so its content is complete although the commit is reported
    // as failed.
    if (fail_at == COMMIT) {
        errno = EIO;
        return false;
    }
    return fsync(handle) == 0;
}

void plat_hold_stop_signals(bool) {}
