// POSIX implementation of the checked file reads and the replacement target
// check.
#include "platform/file_io.h"

#include "platform/platform.h"
#include "platform/run_outputs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local char t_input_refusal[1200];

void say(file_why* why, file_fault fault, const char* text, int error = 0) {
    if (!why) return;
    why->fault = fault;
    why->error = error;
    std::snprintf(why->text, sizeof why->text, "%s", text);
}

void say_errno(file_why* why, file_fault fault, int error) {
    if (!why) return;
    say(why, fault, std::strerror(error), error);
    why->missing = error == ENOENT;
}

// The own reason of an existing file that is not a regular file.
int kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISFIFO(mode)) return FILE_KIND_PIPE;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return FILE_KIND_DEVICE;
    return FILE_KIND_SPECIAL;
}

// The reason a file of this kind cannot be read or replaced as a file.
bool kind_refused(const struct stat& st, file_why* why) {
    if (S_ISDIR(st.st_mode)) {
        say(why, FILE_FAULT_KIND, "is a folder", EISDIR);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        say(why, FILE_FAULT_KIND, "is not a regular file", kind_of(st.st_mode));
        return true;
    }
    return false;
}

// No write permission for anyone: read-only even for root, who would
// otherwise write it.
bool marked_read_only(const struct stat& st) { return !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)); }

}  // namespace

const char* file_input_refusal() { return t_input_refusal; }

const char* file_kind_text(int kind) {
    switch (kind) {
    case FILE_KIND_PIPE: return "a named pipe, not a regular file";
    case FILE_KIND_DEVICE: return "a device, not a regular file";
    case FILE_KIND_SPECIAL: return "not a regular file";
    case FILE_KIND_READ_ONLY: return "is read-only";
    case FILE_KIND_INPUT:
    case FILE_KIND_DESCRIPTOR: return t_input_refusal;  // the refusal's own sentence
    case FILE_KIND_SHARED_LINK:
        return "is a link another user made in a shared folder (sticky and writable by every user), which is not "
               "followed";
    case FILE_KIND_KERNEL: return "is on one of the kernel's own file systems (proc, sys or their kind)";
    default: return "cannot be written";
    }
}

void file_note_refusal(const char* text) {
    if (text != t_input_refusal) std::snprintf(t_input_refusal, sizeof t_input_refusal, "%s", text ? text : "");
}

int file_open_regular(const char* path, file_access how, uint64_t* size, int* error) {
    if (!path || !*path) {
        *error = ENOENT;
        return -1;
    }
    int flags = O_RDONLY;
    if (how == FILE_APPEND) flags = O_WRONLY | O_CREAT | O_APPEND;
    int fd;
    do {
        fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0) {
        int e = errno;
        // A pipe with no reader refuses a non-blocking open for writing
        // (ENXIO), a folder any open for writing: name the kind either way.
        if ((e == ENXIO || e == EISDIR) && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) e = kind_of(st.st_mode);
        *error = e;
        return -1;
    }
    int e = 0;
    if (fstat(fd, &st) != 0) {
        e = errno;
    } else if (!S_ISREG(st.st_mode)) {
        e = kind_of(st.st_mode);
    } else if (how != FILE_READ && marked_read_only(st)) {
        e = FILE_KIND_READ_ONLY;
    } else if (how != FILE_READ && !run_input_may_write(uint64_t(st.st_dev), uint64_t(st.st_ino), FILE_ROLE_NONE,
                                                        path, t_input_refusal, sizeof t_input_refusal)) {
        e = FILE_KIND_INPUT;
    } else {
        const int now = fcntl(fd, F_GETFL);
        if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0)
            e = errno;
    }
    if (e) {
        close(fd);
        *error = e;
        return -1;
    }
    if (size) *size = uint64_t(st.st_size);
    return fd;
}

FILE* file_open_read(const char* path, uint64_t max_bytes, uint64_t* size, file_why* why, const char* as,
                     file_role role) {
    if (why) *why = file_why{};
    uint64_t bytes = 0;
    int error = 0;
    const int fd = file_open_regular(path, FILE_READ, &bytes, &error);
    if (fd < 0) {
        if (error == EISDIR)
            say(why, FILE_FAULT_KIND, "is a folder", error);
        else if (error < 0)
            say(why, FILE_FAULT_KIND, "is not a regular file", error);
        else
            say_errno(why, FILE_FAULT_OPEN, error);
        return nullptr;
    }
    if (bytes > max_bytes) {
        if (why) {
            why->fault = FILE_FAULT_SIZE;
            why->size = bytes;
            std::snprintf(why->text, sizeof why->text, "is larger than %llu bytes (%llu bytes)",
                          (unsigned long long)max_bytes, (unsigned long long)bytes);
        }
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        say_errno(why, FILE_FAULT_OPEN, errno);
        close(fd);
        return nullptr;
    }
    // Known to every writer of the run from now on, by identity.
    run_input_add_handle(fd, as, path, role);
    if (size) *size = bytes;
    return f;
}

bool file_read_all(const char* path, uint64_t max_bytes, uint8_t** data, size_t* size, file_why* why,
                   const char* as, file_role role) {
    uint64_t bytes = 0;
    FILE* f = file_open_read(path, max_bytes, &bytes, why, as, role);
    if (!f) return false;
    uint8_t* buffer = bytes < SIZE_MAX ? static_cast<uint8_t*>(std::malloc(size_t(bytes) + 1)) : nullptr;
    bool ok = false;
    if (!buffer) {
        say_errno(why, FILE_FAULT_READ, ENOMEM);
    } else if (std::fread(buffer, 1, size_t(bytes), f) != size_t(bytes)) {
        // A file cut short while it was read is refused rather than taken in part.
        if (std::ferror(f))
            say_errno(why, FILE_FAULT_READ, errno ? errno : EIO);
        else
            say(why, FILE_FAULT_READ, "was shortened while it was read");
    } else {
        buffer[bytes] = 0;
        ok = true;
    }
    std::fclose(f);
    if (!ok) {
        std::free(buffer);
        return false;
    }
    *data = buffer;
    *size = size_t(bytes);
    return true;
}

bool file_replace_target(const char* path, bool* exists, unsigned* mode, file_why* why, file_role role,
                         const char* shown) {
    if (why) *why = file_why{};
    *exists = false;
    *mode = 0;
    struct stat st;
    if (!path || !*path) {
        say_errno(why, FILE_FAULT_OPEN, ENOENT);
        return false;
    }
    // A file another writer of the run has claimed, made or not yet.
    auto claimed = [&] {
        if (run_output_may_write(path, role, shown ? shown : path, t_input_refusal, sizeof t_input_refusal))
            return false;
        say(why, FILE_FAULT_KIND, t_input_refusal, FILE_KIND_INPUT);
        return true;
    };
    // The kernel's settings and reports are not files for output.
    auto kernel = [&] {
        if (!plat_on_kernel_file_system(path)) return false;
        say(why, FILE_FAULT_KIND, file_kind_text(FILE_KIND_KERNEL), FILE_KIND_KERNEL);
        return true;
    };
    if (stat(path, &st) != 0) {
        if (errno != ENOENT) {
            say_errno(why, FILE_FAULT_OPEN, errno);
            return false;
        }
        return !kernel() && !claimed();  // a new file
    }
    if (kind_refused(st, why) || kernel()) return false;
    // An input of the run is never replaced, whatever its permissions.
    if (!run_input_may_write(uint64_t(st.st_dev), uint64_t(st.st_ino), role, shown ? shown : path,
                             t_input_refusal, sizeof t_input_refusal)) {
        say(why, FILE_FAULT_KIND, t_input_refusal, FILE_KIND_INPUT);
        return false;
    }
    if (claimed()) return false;
    // Marked read-only, or not writable for this user.
    if (marked_read_only(st)) {
        say(why, FILE_FAULT_KIND, "is read-only", FILE_KIND_READ_ONLY);
        return false;
    }
    if (access(path, W_OK) != 0) {
        if (errno == EACCES)
            say(why, FILE_FAULT_KIND, "is read-only", FILE_KIND_READ_ONLY);
        else
            say_errno(why, errno == EROFS ? FILE_FAULT_KIND : FILE_FAULT_OPEN, errno);
        return false;
    }
    *exists = true;
    *mode = unsigned(st.st_mode & 07777);
    return true;
}

bool file_set_mode(int handle, unsigned mode) {
    int r;
    do {
        r = fchmod(handle, mode_t(mode));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}
