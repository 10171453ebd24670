// Atomic file replacement: the one way the runtime writes a file whose previous
// contents must survive a crash, a full disk or a second writer (battery and
// disk saves, save states, settings, logs for the generator).
#include "platform/save_atomic.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/platform.h"

namespace {

void tell(char* why, size_t why_size, const char* text) {
    if (why && why_size) std::snprintf(why, why_size, "%s", text);
}

struct bytes {
    const void* data;
    size_t length;
};

void write_bytes(FILE* stream, void* user) {
    const bytes* b = static_cast<const bytes*>(user);
    if (b->length) fwrite(b->data, 1, b->length, stream);
}

}  // namespace

bool save_atomic(const char* path, const void* data, size_t length, char* why, size_t why_size) {
    if (!data && length) {
        tell(why, why_size, std::strerror(EINVAL));
        return false;
    }
    bytes b{data, length};
    return save_atomic_stream(path, write_bytes, &b, why, why_size);
}

bool save_atomic_stream(const char* path, void (*write)(FILE* stream, void* user), void* user, char* why,
                        size_t why_size) {
    tell(why, why_size, "");
    if (!path || !write) {
        tell(why, why_size, std::strerror(EINVAL));
        return false;
    }
    // A read-only file, a folder or a device is never replaced: the rename
    // would otherwise put a new file in its place.
    bool exists = false;
    unsigned mode = 0;
    file_why refusal;
    if (!file_replace_target(path, &exists, &mode, &refusal)) {
        tell(why, why_size, refusal.text);
        return false;
    }
    size_t cap = strlen(path) + 64;
    char* tmp = static_cast<char*>(malloc(cap));
    if (!tmp) {
        tell(why, why_size, std::strerror(ENOMEM));
        return false;
    }

    // A name left by a crashed run (or taken by another writer) moves on to the
    // next attempt; any other failure to create the file ends the write.
    unsigned long pid = plat_process_id();
    int handle = -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        snprintf(tmp, cap, "%s.tmp-%lu-%u", path, pid, attempt);
        bool exists_tmp = false;
        handle = plat_create_exclusive(tmp, &exists_tmp);
        if (handle >= 0 || !exists_tmp) break;
    }
    int error = errno;
    bool ok = false;
    if (handle >= 0) {
        // The new file takes the place of the old one with its permissions.
        FILE* f = nullptr;
        if (exists && !file_set_mode(handle, mode)) {
            error = errno;
            plat_close_handle(handle);
        } else if (!(f = plat_open_stream(handle))) {
            error = errno;
            plat_close_handle(handle);
        } else {
            errno = 0;
            write(f, user);
            const bool flushed = fflush(f) == 0;
            bool written = flushed && !ferror(f);
            if (!written) {
                error = errno;
                fclose(f);
            } else {
                bool committed = plat_commit(f);
                if (!committed) error = errno;
                bool closed = fclose(f) == 0;
                if (committed && !closed) error = errno;
                // Only a complete, committed file may replace the target.
                ok = committed && closed && plat_replace_file(tmp, path);
                if (committed && closed && !ok) error = errno;
            }
        }
        if (!ok) plat_remove_file(tmp);
    }
    free(tmp);
    if (!ok) tell(why, why_size, std::strerror(error ? error : EIO));
    return ok;
}
