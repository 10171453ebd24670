// Atomic file replacement: the one way the runtime writes a file whose previous
// contents must survive a crash, a full disk or a second writer (battery and
// disk saves, save states, settings, logs for the generator).
#include "platform/save_atomic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

bool save_atomic(const char* path, const void* data, size_t length) {
    if (!path || (!data && length)) return false;
    size_t cap = strlen(path) + 64;
    char* tmp = static_cast<char*>(malloc(cap));
    if (!tmp) return false;

    // A name left by a crashed run (or taken by another writer) moves on to the
    // next attempt; any other failure to create the file ends the write.
    unsigned long pid = plat_process_id();
    int handle = -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        snprintf(tmp, cap, "%s.tmp-%lu-%u", path, pid, attempt);
        bool exists = false;
        handle = plat_create_exclusive(tmp, &exists);
        if (handle >= 0 || !exists) break;
    }
    bool ok = false;
    if (handle >= 0) {
        FILE* f = plat_open_stream(handle);
        if (!f) {
            plat_close_handle(handle);
        } else {
            bool written = (length == 0 || fwrite(data, 1, length, f) == length) && fflush(f) == 0;
            if (!written) {
                fclose(f);
            } else {
                bool committed = plat_commit(f);
                bool closed = fclose(f) == 0;
                // Only a complete, committed file may replace the target.
                ok = committed && closed && plat_replace_file(tmp, path);
            }
        }
        if (!ok) plat_remove_file(tmp);
    }
    free(tmp);
    return ok;
}
