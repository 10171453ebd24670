// STAND-IN: see save_atomic_standin.h (POSIX calls).
#include "host/save_atomic_standin.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Writes the data to a new file named from the target, the process id and the attempt number,
// syncs it, then renames it over the target. A failure before the rename removes the temporary
// file and leaves the target untouched.
bool save_atomic(const char* path, const void* data, size_t length) {
    char tmp[4096];
    int fd = -1;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        int n = std::snprintf(tmp, sizeof tmp, "%s.tmp-%lu-%u", path, (unsigned long)getpid(), attempt);
        if (n < 0 || size_t(n) >= sizeof tmp) return false;
        // O_EXCL refuses a name already taken; only that failure moves on to the next attempt.
        fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(tmp);
        return false;
    }
    bool ok = std::fwrite(data, 1, length, f) == length && std::fflush(f) == 0;
    ok = ok && fsync(fileno(f)) == 0;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp, path) != 0) {
        unlink(tmp);
        return false;
    }
    return true;
}
