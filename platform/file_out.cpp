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

}  // namespace

FILE* plat_out_open(const char* path, bool text, int* error) {
    (void)text;  // POSIX streams have no text mode
    int e = 0;
    const int fd = file_open_regular(path, FILE_WRITE, nullptr, &e);
    if (fd < 0) {
        *error = e;
        return nullptr;
    }
    out_file* cookie = static_cast<out_file*>(std::malloc(sizeof(out_file)));
    if (!cookie) {
        ::close(fd);
        *error = ENOMEM;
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
