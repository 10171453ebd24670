// Atomic file replacement: the one way the runtime writes a file (battery and
// disk saves, save states, settings, logs for the generator, and through
// file_out.h every plain output), built from the platform calls only.
#include "platform/save_atomic.h"

#include <atomic>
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

// ---- Live temporary files ----
//
// The names of the temporary files this process has created and not yet
// moved or deleted, in slots a signal handler can read: a slot holds its name
// from just after the file is created until just after it is gone (a signal
// between the creation and the slot leaves a file the next sweep removes).

constexpr int LIVE_SLOTS = 64;
std::atomic<char*> s_live[LIVE_SLOTS];
unsigned long s_live_owner;  // the process whose table it is (a forked child's is not)

// Deletes the files of every slot and empties it; `release` frees the names
// too (never in a signal handler). Only the process that filled the table
// does it, not a child forked from it.
void remove_live(bool release) {
    if (plat_process_id() != s_live_owner) return;
    for (std::atomic<char*>& slot : s_live)
        if (char* name = slot.exchange(nullptr)) {
            plat_remove_file(name);
            if (release) std::free(name);
        }
}

void remove_at_exit() { remove_live(true); }

int live_add(char* name) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        s_live_owner = plat_process_id();
        std::atexit(remove_at_exit);
    }
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        char* expected = nullptr;
        if (s_live[i].compare_exchange_strong(expected, name)) return i;
    }
    return -1;  // not tracked: a leftover is removed by the next run's sweep
}

void live_drop(int slot) {
    if (slot >= 0) s_live[slot].store(nullptr);
}

// ---- Names ----

// Folders already swept for temporary files of killed runs.
bool swept(const char* folder) {
    static char** done = nullptr;
    static size_t count = 0;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(done[i], folder) == 0) return true;
    char** grown = static_cast<char**>(std::realloc(done, (count + 1) * sizeof *done));
    char* copy = strdup(folder);
    if (!grown || !copy) {
        std::free(copy);
        if (grown) done = grown;
        return true;  // not swept: only a leftover stays
    }
    done = grown;
    done[count++] = copy;
    return false;
}

void close_stream(file_replace* r) {
    if (r->stream) std::fclose(r->stream);
    r->stream = nullptr;
}

void release(file_replace* r) {
    live_drop(r->live);
    r->live = -1;
    std::free(r->target);
    std::free(r->temp);
    r->target = r->temp = nullptr;
}

void set_why(file_why* why, int error) {
    if (!why) return;
    *why = file_why{};
    why->fault = FILE_FAULT_OPEN;
    why->error = error;
    why->missing = error == ENOENT;
    std::snprintf(why->text, sizeof why->text, "%s", std::strerror(error));
}

}  // namespace

void file_temporaries_remove() { remove_live(false); }

bool file_replace_begin(const char* path, file_role role, const char* shown, file_replace* r, file_why* why,
                        FILE* (*make_stream)(int handle, void* user), void* user) {
    *r = file_replace{};
    if (why) *why = file_why{};
    if (!path || !*path) {
        set_why(why, ENOENT);
        return false;
    }
    // A link is followed: the file it names is replaced and the link stays.
    char followed[4096];
    if (!plat_follow_links(path, followed, sizeof followed)) {
        set_why(why, ENAMETOOLONG);
        return false;
    }
    bool exists = false;
    unsigned mode = 0;
    if (!file_replace_target(followed, &exists, &mode, why, role, shown ? shown : path)) return false;

    // The folder, and the temporary file's name beside the target.
    const char* slash = std::strrchr(followed, '/');
    const size_t lead = slash ? size_t(slash - followed) + 1 : 0;
    char folder[sizeof followed];
    if (!slash) {
        std::strcpy(folder, ".");
    } else {
        const size_t n = lead == 1 ? 1 : lead - 1;
        std::memcpy(folder, followed, n);
        folder[n] = 0;
    }
    if (!swept(folder)) plat_remove_stale_temporaries(folder);
    const size_t name_max = plat_name_max(folder);
    const size_t name_length = std::strlen(followed + lead);

    // A name left by a crashed run (or taken by another writer) moves on to the
    // next attempt; any other failure to create the file ends the write.
    const unsigned long pid = plat_process_id();
    int handle = -1;
    int error = 0;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        const size_t suffix_length = size_t(std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", pid, attempt));
        // The target's name is cut where the suffix would make it too long.
        const size_t room = name_max > suffix_length ? name_max - suffix_length : 1;
        const size_t kept = name_length > room ? room : name_length;
        char* temp = static_cast<char*>(std::malloc(lead + kept + suffix_length + 1));
        if (!temp) {
            error = ENOMEM;
            break;
        }
        std::memcpy(temp, followed, lead + kept);
        std::memcpy(temp + lead + kept, suffix, suffix_length + 1);
        bool taken = false;
        errno = 0;
        handle = plat_create_exclusive(temp, &taken);
        error = errno;
        if (handle >= 0) {
            // Known from here on to the handlers that delete it.
            r->temp = temp;
            r->live = live_add(temp);
            break;
        }
        std::free(temp);
        if (!taken) break;
        error = EEXIST;
    }
    if (handle < 0) {
        set_why(why, error ? error : EIO);
        return false;
    }
    r->target = strdup(followed);
    r->existed = exists && run_input_identity(followed, &r->device, &r->inode);
    // The new file takes the place of the old one with its permissions.
    if (!r->target || (exists && !file_set_mode(handle, mode)) ||
        !(r->stream = make_stream ? make_stream(handle, user) : plat_open_stream(handle))) {
        const int e = r->target ? (errno ? errno : EIO) : ENOMEM;
        plat_close_handle(handle);
        plat_remove_file(r->temp);
        release(r);
        set_why(why, e);
        return false;
    }
    return true;
}

int file_replace_commit(file_replace* r, bool durable, int write_error) {
    int error = write_error;
    if (r->stream) {
        errno = 0;
        if ((std::fflush(r->stream) != 0 || std::ferror(r->stream)) && !error) error = errno ? errno : EIO;
        if (!error && durable && !plat_commit(r->stream)) error = errno ? errno : EIO;
        errno = 0;
        if (std::fclose(r->stream) != 0 && !error) error = errno ? errno : EIO;
        r->stream = nullptr;
    }
    // Only a complete file may replace the target.
    if (!error && r->temp && r->target) {
        errno = 0;
        if (!(durable ? plat_replace_file(r->temp, r->target) : plat_move_file(r->temp, r->target)))
            error = errno ? errno : EIO;
        else if (r->existed)
            run_input_replaced(r->device, r->inode, r->target);
    } else if (!error) {
        error = EINVAL;
    }
    if (error && r->temp) plat_remove_file(r->temp);
    release(r);
    return error;
}

void file_replace_abandon(file_replace* r) {
    close_stream(r);
    if (r->temp) plat_remove_file(r->temp);
    release(r);
}

namespace {

struct bytes {
    const void* data;
    size_t length;
};

void write_bytes(FILE* stream, void* user) {
    const bytes* b = static_cast<const bytes*>(user);
    if (b->length) fwrite(b->data, 1, b->length, stream);
}

}  // namespace

bool save_atomic(const char* path, const void* data, size_t length, char* why, size_t why_size, file_role role) {
    if (!data && length) {
        tell(why, why_size, std::strerror(EINVAL));
        return false;
    }
    bytes b{data, length};
    return save_atomic_stream(path, write_bytes, &b, why, why_size, role);
}

bool save_atomic_stream(const char* path, void (*write)(FILE* stream, void* user), void* user, char* why,
                        size_t why_size, file_role role) {
    tell(why, why_size, "");
    if (!path || !write) {
        tell(why, why_size, std::strerror(EINVAL));
        return false;
    }
    // An interrupt waits until the temporary file is gone, moved or deleted.
    plat_hold_stop_signals(true);
    file_replace r;
    file_why refusal;
    bool ok = false;
    if (file_replace_begin(path, role, nullptr, &r, &refusal)) {
        errno = 0;
        write(r.stream, user);
        const int error = file_replace_commit(&r, true);
        ok = error == 0;
        if (!ok) tell(why, why_size, std::strerror(error));
    } else {
        tell(why, why_size, refusal.text);
    }
    plat_hold_stop_signals(false);
    return ok;
}

bool file_output_check(const char* path, file_role role, unsigned flags, const char* shown, file_why* why) {
    (void)flags;
    file_replace r;
    file_why local;
    if (!file_replace_begin(path, role, shown, &r, why ? why : &local)) return false;
    file_replace_abandon(&r);
    return true;
}
