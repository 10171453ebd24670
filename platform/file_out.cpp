// POSIX form of the plain output files: the new content's file of a
// replacement (save_atomic.h) wrapped in a stdio stream whose every write goes
// through this file, so the first failure and its reason are kept until the
// close, where the content is put in its target's place or deleted (glibc's fopencookie;
// Windows: _open_osfhandle and _fdopen, with the result of each _write
// checked at the close through ferror).
#include "platform/file_out.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/save_atomic.h"

namespace {

// One plain output: the handle of its temporary file, the first failure, and
// the replacement that moves it over the target at the close.
struct out_file {
    int fd = -1;
    int error = 0;        // the first failure, 0 while none
    int close_error = 0;  // the handle's close
    file_replace replace;
    FILE* stream = nullptr;
};

// The outputs open, found again by their stream at the close; never
// destroyed, since outputs are also written at process exit.
std::vector<out_file*>& open_outputs() {
    static std::vector<out_file*>* list = new std::vector<out_file*>;
    return *list;
}

out_file* find(FILE* stream) {
    for (out_file* f : open_outputs())
        if (f->stream == stream) return f;
    return nullptr;
}

void forget(out_file* f) {
    std::vector<out_file*>& list = open_outputs();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == f) {
            list.erase(list.begin() + long(i));
            break;
        }
    delete f;
}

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

// Positions count from where the output starts: the start of its file, or
// where a descriptor of the run stood when the output was opened on it.
int out_seek(void* cookie, off64_t* offset, int whence) {
    out_file* f = static_cast<out_file*>(cookie);
    const off64_t base = off64_t(f->replace.base);
    off_t at = ::lseek(f->fd, off_t(whence == SEEK_SET ? *offset + base : *offset), whence);
    if (at < 0) return -1;
    *offset = off64_t(at) - base;
    return 0;
}

int out_close(void* cookie) {
    out_file* f = static_cast<out_file*>(cookie);
    if (::close(f->fd) != 0 && errno != EINTR) f->close_error = errno;
    f->fd = -1;
    const int error = f->error ? f->error : f->close_error;
    if (error) errno = error;
    return error ? -1 : 0;
}

FILE* cookie_stream(int handle, void* user) {
    out_file* f = static_cast<out_file*>(user);
    f->fd = handle;
    f->stream = ::fopencookie(f, "w", cookie_io_functions_t{nullptr, out_write, out_seek, out_close});
    return f->stream;
}

// Closes the stream; the first failure of its writes, its flush or its close.
int close_stream(out_file* f) {
    const bool flagged = std::ferror(f->stream) != 0;
    const int result = std::fclose(f->stream);
    f->stream = nullptr;
    f->replace.stream = nullptr;
    int error = f->error ? f->error : f->close_error;
    if (error == 0 && (result != 0 || flagged)) error = EIO;  // failed without a reason of its own
    return error;
}

thread_local char t_message[1400];

}  // namespace

FILE* plat_out_open(const char* path, bool text, int* error, unsigned flags) {
    (void)text;  // POSIX streams have no text mode
    out_file* f = new (std::nothrow) out_file;
    if (!f) {
        *error = ENOMEM;
        return nullptr;
    }
    file_why why;
    if (!file_replace_begin(path, FILE_ROLE_NONE, path, &f->replace, &why, flags, cookie_stream, f)) {
        *error = why.error ? why.error : EIO;
        if (why.error == PLAT_OUT_INPUT || why.error == PLAT_OUT_DESCRIPTOR) file_note_refusal(why.text);
        delete f;
        return nullptr;
    }
    open_outputs().push_back(f);
    return f->stream;
}

int plat_out_close(FILE* stream) {
    out_file* f = find(stream);
    if (!f) return std::fclose(stream) == 0 ? 0 : EIO;
    const int error = file_replace_commit(&f->replace, false, close_stream(f));
    forget(f);
    return error;
}

void plat_out_discard(FILE* stream) {
    out_file* f = find(stream);
    if (!f) {
        std::fclose(stream);
        return;
    }
    close_stream(f);
    file_replace_abandon(&f->replace);
    forget(f);
}

const char* plat_out_reason(int error) { return error ? file_replace_reason(error) : "cannot be written"; }

const char* plat_out_message(const char* path, int error) {
    if (error == PLAT_OUT_INPUT)
        std::snprintf(t_message, sizeof t_message, "%s", plat_out_reason(error));
    else
        std::snprintf(t_message, sizeof t_message, "cannot write %s: %s", path, plat_out_reason(error));
    return t_message;
}

void plat_ignore_write_signals() {
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}
