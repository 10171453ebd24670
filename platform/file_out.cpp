// POSIX form of the plain output files: an fd opened without blocking,
// checked with fstat, then wrapped in a stdio stream whose every write goes
// through this file, so the first failure and its reason are kept until the
// close (glibc's fopencookie; Windows: _open_osfhandle and _fdopen, with the
// result of each _write checked at the close through _commit and ferror).
#include "platform/file_out.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

struct out_file {
    int fd;
    int error;  // the first failure, 0 while none
};

// The close's result, read by plat_out_close right after fclose returns
// (the close callback runs inside fclose, on the same thread).
thread_local int t_close_error = 0;

ssize_t out_write(void* cookie, const char* data, size_t size) {
    out_file* f = static_cast<out_file*>(cookie);
    if (f->error) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(f->fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            f->error = n < 0 ? errno : ENOSPC;
            errno = f->error;
            return 0;  // a failed write: the stream sets its error flag
        }
        done += size_t(n);
    }
    return ssize_t(size);
}

int out_seek(void* cookie, off64_t* offset, int whence) {
    out_file* f = static_cast<out_file*>(cookie);
    off_t at = ::lseek(f->fd, off_t(*offset), whence);
    if (at < 0) return -1;
    *offset = off64_t(at);
    return 0;
}

int out_close(void* cookie) {
    out_file* f = static_cast<out_file*>(cookie);
    int error = f->error;
    if (::close(f->fd) != 0 && error == 0 && errno != EINTR) error = errno;
    std::free(f);
    t_close_error = error;
    if (error) errno = error;
    return error ? -1 : 0;
}

// The own reason of an existing target that is not a regular file.
int kind_refusal(mode_t mode) {
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISFIFO(mode)) return PLAT_OUT_PIPE;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return PLAT_OUT_DEVICE;
    return PLAT_OUT_SPECIAL;
}

}  // namespace

FILE* plat_out_open(const char* path, bool text, int* error) {
    (void)text;  // POSIX streams have no text mode
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int e = errno;
        struct stat st;
        // A pipe with no reader refuses a non-blocking open (ENXIO); a folder
        // refuses any open for writing: name the kind either way.
        if ((e == ENXIO || e == EISDIR) && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode))
            e = kind_refusal(st.st_mode);
        *error = e;
        return nullptr;
    }
    struct stat st;
    int e = 0;
    if (::fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = kind_refusal(st.st_mode);
    else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) e = errno;
    }
    out_file* cookie = e ? nullptr : static_cast<out_file*>(std::malloc(sizeof(out_file)));
    if (!e && !cookie) e = ENOMEM;
    if (e) {
        ::close(fd);
        *error = e;
        return nullptr;
    }
    cookie->fd = fd;
    cookie->error = 0;
    FILE* stream = ::fopencookie(cookie, "w", cookie_io_functions_t{nullptr, out_write, out_seek, out_close});
    if (!stream) {
        *error = errno ? errno : ENOMEM;
        ::close(fd);
        std::free(cookie);
        return nullptr;
    }
    return stream;
}

int plat_out_close(FILE* stream) {
    t_close_error = 0;
    const bool flagged = std::ferror(stream) != 0;
    const int result = std::fclose(stream);
    int error = t_close_error;
    if (error == 0 && (result != 0 || flagged)) error = EIO;  // failed without a reason of its own
    return error;
}

const char* plat_out_reason(int error) {
    switch (error) {
    case PLAT_OUT_PIPE: return "a named pipe, not a regular file";
    case PLAT_OUT_DEVICE: return "a device, not a regular file";
    case PLAT_OUT_SPECIAL: return "not a regular file";
    default: return std::strerror(error);
    }
}

void plat_ignore_broken_pipes() {
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}
