// POSIX implementation of the checked file reads and the replacement target
// check.
#include "platform/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void say(file_why* why, file_fault fault, const char* text) {
    if (!why) return;
    why->fault = fault;
    std::snprintf(why->text, sizeof why->text, "%s", text);
}

void say_errno(file_why* why, file_fault fault, int error) {
    if (!why) return;
    say(why, fault, std::strerror(error));
    why->missing = error == ENOENT;
}

// The reason a file of this kind cannot be read or replaced as a file.
bool kind_refused(const struct stat& st, file_why* why) {
    if (S_ISDIR(st.st_mode)) {
        say(why, FILE_FAULT_KIND, "is a folder");
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        say(why, FILE_FAULT_KIND, "is not a regular file");
        return true;
    }
    return false;
}

}  // namespace

FILE* file_open_read(const char* path, uint64_t max_bytes, uint64_t* size, file_why* why) {
    if (why) *why = file_why{};
    if (!path || !*path) {
        say_errno(why, FILE_FAULT_OPEN, ENOENT);
        return nullptr;
    }
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        say_errno(why, FILE_FAULT_OPEN, errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        say_errno(why, FILE_FAULT_OPEN, errno);
        close(fd);
        return nullptr;
    }
    if (kind_refused(st, why)) {
        close(fd);
        return nullptr;
    }
    if (uint64_t(st.st_size) > max_bytes) {
        if (why) {
            why->fault = FILE_FAULT_SIZE;
            why->size = uint64_t(st.st_size);
            std::snprintf(why->text, sizeof why->text, "is larger than %llu bytes (%llu bytes)",
                          (unsigned long long)max_bytes, (unsigned long long)st.st_size);
        }
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    FILE* f = nullptr;
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !(f = fdopen(fd, "rb"))) {
        say_errno(why, FILE_FAULT_OPEN, errno);
        close(fd);
        return nullptr;
    }
    if (size) *size = uint64_t(st.st_size);
    return f;
}

bool file_read_all(const char* path, uint64_t max_bytes, uint8_t** data, size_t* size, file_why* why) {
    uint64_t bytes = 0;
    FILE* f = file_open_read(path, max_bytes, &bytes, why);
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

bool file_replace_target(const char* path, bool* exists, unsigned* mode, file_why* why) {
    if (why) *why = file_why{};
    *exists = false;
    *mode = 0;
    struct stat st;
    if (!path || !*path) {
        say_errno(why, FILE_FAULT_OPEN, ENOENT);
        return false;
    }
    if (stat(path, &st) != 0) {
        if (errno == ENOENT) return true;  // a new file
        say_errno(why, FILE_FAULT_OPEN, errno);
        return false;
    }
    if (kind_refused(st, why)) return false;
    // Marked read-only (no write permission for anyone, which root would
    // otherwise ignore), or not writable for this user.
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
        say(why, FILE_FAULT_KIND, "is read-only");
        return false;
    }
    if (access(path, W_OK) != 0) {
        if (errno == EACCES || errno == EROFS)
            say(why, FILE_FAULT_KIND, errno == EROFS ? std::strerror(EROFS) : "is read-only");
        else
            say_errno(why, FILE_FAULT_OPEN, errno);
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
