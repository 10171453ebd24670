// File replacement: the one way the runtime writes a file (battery and disk
// saves, save states, settings, logs for the generator, and through
// file_out.h every plain output), built from the platform calls only: the
// choice between a rename, a write in place and a write through one of the
// run's own descriptors, and the table of writes under way that a signal
// handler can end.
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

// The largest old content kept in memory when no file can hold its copy.
uint64_t s_memory_copy_max = 64ull << 20;

constexpr char PREVIOUS_LOST_TEXT[] = "; its previous content could not be kept";

// ---- Writes under way ----
//
// What a signal handler needs to end each write this process has under way:
// the temporary file to delete, or the file written in place with the copy
// of its old content. A slot is taken (1) while it is filled or emptied and
// live (2) in between; the stop signals are held around both, so a handler
// only ever sees free or live slots.

struct live_slot {
    std::atomic<int> state{0};
    unsigned long owner = 0;    // the process that made it (a forked child's own are its)
    char* temp = nullptr;       // rename: the temporary file
    int target = -1;            // in place: a handle on the file written
    int copy = -1;              // its old content in an unnamed file, or
    uint8_t* memory = nullptr;  // in memory
    uint64_t size = 0;          // the old content's size
    bool kept = false;          // a copy of the old content exists
};

constexpr int LIVE_SLOTS = 64;
live_slot s_live[LIVE_SLOTS];

// Ends one live write: the temporary file deleted, or the old content put
// back. Signal-safe.
void end_slot(live_slot& slot) {
    if (slot.temp) plat_remove_file(slot.temp);
    if (slot.target >= 0 && slot.kept) plat_put_back(slot.target, slot.copy, slot.memory, slot.size);
}

// Empties a slot, closing and freeing what it holds (never in a handler).
void clear_slot(live_slot& slot) {
    if (slot.target >= 0) plat_close_handle(slot.target);
    if (slot.copy >= 0) plat_close_handle(slot.copy);
    std::free(slot.memory);
    slot.temp = nullptr;  // owned by the file_replace record
    slot.target = slot.copy = -1;
    slot.memory = nullptr;
    slot.size = 0;
    slot.kept = false;
    slot.state.store(0);
}

void remove_live(bool release) {
    const unsigned long self = plat_process_id();
    for (live_slot& slot : s_live) {
        // A write of the parent a child was forked from is not the child's.
        if (slot.state.load() != 2 || slot.owner != self) continue;
        int live = 2;
        if (!slot.state.compare_exchange_strong(live, 1)) continue;
        end_slot(slot);
        if (release) {
            std::free(slot.temp);
            clear_slot(slot);
        }
    }
}

void remove_at_exit() { remove_live(true); }

// A slot for a new write, filled by the caller and made live; -1 when the
// table is full (a temporary file left by a killed run is then deleted by a
// later run's sweep; a write in place cannot be put back by a handler).
int live_take() {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(remove_at_exit);
    }
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        int free_slot = 0;
        if (s_live[i].state.compare_exchange_strong(free_slot, 1)) {
            s_live[i].owner = plat_process_id();
            return i;
        }
    }
    return -1;
}

// ---- Helpers ----

void close_stream(file_replace* r) {
    if (r->stream) std::fclose(r->stream);
    r->stream = nullptr;
}

void release(file_replace* r) {
    if (r->live >= 0) clear_slot(s_live[r->live]);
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

void set_own_why(file_why* why, int kind, const char* text) {
    if (!why) return;
    *why = file_why{};
    why->fault = FILE_FAULT_KIND;
    why->error = kind;
    std::snprintf(why->text, sizeof why->text, "%s", text);
}

// How the messages name a descriptor of the run.
void name_descriptor(int n, char* out, size_t size) {
    static const char* const NAMES[] = {"standard input", "standard output", "standard error"};
    if (n >= 0 && n <= 2)
        std::snprintf(out, size, "the run's %s", NAMES[n]);
    else
        std::snprintf(out, size, "the run's descriptor %d", n);
}

// The folder of a path and where its name starts.
size_t split_folder(const char* path, char* folder, size_t size) {
    const char* slash = std::strrchr(path, '/');
    const size_t lead = slash ? size_t(slash - path) + 1 : 0;
    if (!slash)
        std::snprintf(folder, size, ".");
    else if (lead == 1)
        std::snprintf(folder, size, "/");
    else
        std::snprintf(folder, size, "%.*s", int(lead - 1), path);
    return lead;
}

using stream_maker = FILE* (*)(int handle, void* user);

FILE* make(stream_maker maker, void* user, int handle) {
    return maker ? maker(handle, user) : plat_open_stream(handle);
}

// The last step of every way: the write's stream on handle, for the file at
// target. On failure the handle is closed, the write given up
// (file_replace_abandon) and the reason put in why.
bool open_stream(file_replace* r, const char* target, int handle, stream_maker maker, void* user, file_why* why) {
    errno = 0;
    r->target = strdup(target);
    if (r->target && (r->stream = make(maker, user, handle))) return true;
    const int e = r->target ? (errno ? errno : EIO) : ENOMEM;
    plat_close_handle(handle);
    file_replace_abandon(r);
    set_why(why, e);
    return false;
}

// ---- The three ways ----

// Through one of the run's own descriptors, from where it stands.
bool begin_descriptor(int own, const char* path, file_role role, const char* shown, unsigned flags, bool probe,
                      file_replace* r, file_why* why, stream_maker maker, void* user) {
    char named[64], text[512];
    name_descriptor(own, named, sizeof named);
    plat_descriptor_facts facts;
    if (!plat_descriptor_facts_of(own, &facts)) {
        std::snprintf(text, sizeof text, "names %s, which is not open", named);
        set_own_why(why, FILE_KIND_DESCRIPTOR, text);
        return false;
    }
    const char* refusal = nullptr;
    if (flags & FILE_OUT_WHOLE)
        refusal = "; this file is written only as a file of its own";
    else if (!facts.writable)
        refusal = ", which is open for reading only";
    else if ((flags & FILE_OUT_SEEKS) && facts.appends)
        refusal = ", which appends, and this output rewrites its start when it ends";
    else if ((flags & FILE_OUT_SEEKS) && !facts.seekable)
        refusal = ", which cannot go back (a pipe or a terminal), and this output rewrites its start when it ends";
    if (refusal) {
        std::snprintf(text, sizeof text, "names %s%s", named, refusal);
        set_own_why(why, FILE_KIND_DESCRIPTOR, text);
        return false;
    }
    char sentence[1200];
    if (facts.regular &&
        !run_input_may_write(facts.device, facts.inode, role, shown, sentence, sizeof sentence)) {
        set_own_why(why, FILE_KIND_INPUT, sentence);
        return false;
    }
    if (probe) return true;
    const int handle = plat_dup_handle(own);
    if (handle < 0) {
        set_why(why, errno ? errno : EBADF);
        return false;
    }
    r->way = FILE_WAY_DESCRIPTOR;
    r->base = facts.seekable ? facts.offset : 0;
    return open_stream(r, path, handle, maker, user, why);
}

// The old content of the file open on handle, kept where there is room: an
// unnamed file in the temporary folder, one beside the target, or memory.
void keep_copy(live_slot& slot, int handle, uint64_t size, const char* folder) {
    slot.size = size;
    if (size == 0) {
        slot.kept = true;
        return;
    }
    const char* temporary = std::getenv("TMPDIR");  // Windows: GetTempPathA
    const char* places[] = {temporary && *temporary ? temporary : "/tmp", folder};
    for (const char* place : places) {
        slot.copy = plat_copy_to_unnamed(handle, size, place);
        if (slot.copy >= 0) {
            slot.kept = true;
            return;
        }
    }
    if (size <= s_memory_copy_max) {
        slot.memory = static_cast<uint8_t*>(std::malloc(size_t(size)));
        if (slot.memory && plat_read_at(handle, 0, slot.memory, size_t(size))) {
            slot.kept = true;
            return;
        }
        std::free(slot.memory);
        slot.memory = nullptr;
    }
}

// The file itself: its old content copied, the file emptied and written from
// its start.
bool begin_in_place(const char* followed, const char* folder, bool probe, file_replace* r, file_why* why,
                    stream_maker maker, void* user) {
    bool readable = false;
    errno = 0;
    const int handle = plat_open_in_place(followed, &readable);
    if (handle < 0) {
        set_why(why, errno ? errno : EIO);
        return false;
    }
    if (probe) {
        plat_close_handle(handle);
        return true;
    }
    uint64_t size = 0;
    const int slot_index = live_take();
    live_slot scratch;
    live_slot& slot = slot_index >= 0 ? s_live[slot_index] : scratch;
    slot.target = handle;
    if (readable && plat_handle_size(handle, &size)) keep_copy(slot, handle, size, folder);
    int stream_handle = -1;
    errno = 0;
    if (!plat_truncate(handle, 0) || (stream_handle = plat_dup_handle(handle)) < 0) {
        const int e = errno ? errno : EIO;
        if (slot.kept) plat_put_back(handle, slot.copy, slot.memory, slot.size);
        clear_slot(slot);
        set_why(why, e);
        return false;
    }
    if (slot_index < 0) {
        // Not in the table: written without a copy a handler could put back.
        clear_slot(slot);
        slot.state.store(0);
    } else {
        slot.state.store(2);
        r->live = slot_index;
    }
    r->way = FILE_WAY_IN_PLACE;
    return open_stream(r, followed, stream_handle, maker, user, why);
}

// Why a temporary file could not be made where the target itself may still
// be written in place.
bool folder_refuses(int error) {
    return error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT || error == EROFS;
}

// A temporary file beside the target, moved over it at the end; an existing
// target that a rename would change, or whose folder takes no new file, is
// written in place instead.
bool begin_rename(const char* followed, bool exists, unsigned mode, bool probe, file_replace* r, file_why* why,
                  stream_maker maker, void* user) {
    char folder[4096];
    const size_t lead = split_folder(followed, folder, sizeof folder);
    plat_remove_stale_temporaries(folder, followed + lead);
    const size_t name_max = plat_name_max(folder);
    const size_t name_length = std::strlen(followed + lead);

    // A name left by a crashed run (or taken by another writer) moves on to the
    // next attempt; any other failure to create the file ends the write.
    const unsigned long pid = plat_process_id();
    int handle = -1;
    int error = 0;
    char* temp = nullptr;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        const size_t suffix_length = size_t(std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", pid, attempt));
        // The target's name is cut where the suffix would make it too long.
        const size_t room = name_max > suffix_length ? name_max - suffix_length : 1;
        const size_t kept = name_length > room ? room : name_length;
        temp = static_cast<char*>(std::malloc(lead + kept + suffix_length + 1));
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
            // Held for the file's life, so no other run's sweep takes it. A
            // sweep that took the lock first deletes the file, and one that
            // deleted it already left the name to another file: the next
            // attempt then. (A file system without locks keeps it unlocked.)
            errno = 0;
            const bool held_elsewhere = !plat_lock_handle(handle) && (errno == EWOULDBLOCK || errno == EAGAIN);
            if (!held_elsewhere && plat_handle_is_path(handle, temp)) break;
            plat_close_handle(handle);
            handle = -1;
            taken = true;
        }
        std::free(temp);
        temp = nullptr;
        if (!taken) break;
        error = EEXIST;
    }
    if (handle < 0) {
        if (exists && folder_refuses(error)) return begin_in_place(followed, folder, probe, r, why, maker, user);
        set_why(why, error ? error : EIO);
        return false;
    }
    // Known from here on to the handlers that delete it.
    const int slot_index = probe ? -1 : live_take();
    if (slot_index >= 0) {
        s_live[slot_index].temp = temp;
        s_live[slot_index].state.store(2);
    }
    auto drop_temp = [&] {
        plat_close_handle(handle);
        plat_remove_file(temp);
        if (slot_index >= 0) clear_slot(s_live[slot_index]);
        std::free(temp);
    };
    // Nothing the user sees of the old file may change: its owner and group
    // (given to the new file), its other names, its attributes, a sticky
    // folder's protection, and there must be room for both copies.
    if (exists && (!plat_rename_keeps_file(followed, handle) || !plat_room_for_copy(followed))) {
        drop_temp();
        return begin_in_place(followed, folder, probe, r, why, maker, user);
    }
    if (probe) {
        drop_temp();
        return true;
    }
    r->way = FILE_WAY_RENAME;
    r->temp = temp;
    r->live = slot_index;
    r->existed = exists && run_input_identity(followed, &r->device, &r->inode);
    // The new file takes the place of the old one with its permissions.
    errno = 0;
    if (exists && !file_set_mode(handle, mode)) {
        const int e = errno ? errno : EIO;
        plat_close_handle(handle);
        file_replace_abandon(r);
        set_why(why, e);
        return false;
    }
    return open_stream(r, followed, handle, maker, user, why);
}

bool prepare(const char* path, file_role role, const char* shown, unsigned flags, bool probe, file_replace* r,
             file_why* why, stream_maker maker, void* user) {
    *r = file_replace{};
    if (why) *why = file_why{};
    if (!path || !*path) {
        set_why(why, ENOENT);
        return false;
    }
    if (!shown) shown = path;
    // A descriptor of the run is written as the shell opened it.
    const int own = plat_own_descriptor(path);
    if (own >= 0) return begin_descriptor(own, path, role, shown, flags, probe, r, why, maker, user);
    // A link is followed: the file it names is written and the link stays.
    char followed[4096];
    if (!plat_follow_links(path, followed, sizeof followed)) {
        set_why(why, ENAMETOOLONG);
        return false;
    }
    bool exists = false;
    unsigned mode = 0;
    if (!file_replace_target(followed, &exists, &mode, why, role, shown)) return false;
    return begin_rename(followed, exists, mode, probe, r, why, maker, user);
}

}  // namespace

void file_temporaries_remove() { remove_live(false); }

void file_replace_set_memory_copy_max(uint64_t bytes) { s_memory_copy_max = bytes; }

bool file_replace_begin(const char* path, file_role role, const char* shown, file_replace* r, file_why* why,
                        unsigned flags, FILE* (*make_stream)(int handle, void* user), void* user) {
    plat_hold_stop_signals(true);
    const bool ok = prepare(path, role, shown, flags, false, r, why, make_stream, user);
    plat_hold_stop_signals(false);
    return ok;
}

bool file_output_check(const char* path, file_role role, unsigned flags, const char* shown, file_why* why) {
    file_replace r;
    file_why local;
    file_why* reason = why ? why : &local;
    plat_hold_stop_signals(true);
    const bool ok = prepare(path, role, shown, flags, true, &r, reason, nullptr, nullptr);
    plat_hold_stop_signals(false);
    // A refusal with a sentence of its own is told as the writers tell it.
    if (!ok && (reason->error == FILE_KIND_INPUT || reason->error == FILE_KIND_DESCRIPTOR))
        file_note_refusal(reason->text);
    return ok;
}

int file_replace_commit(file_replace* r, bool durable, int write_error) {
    plat_hold_stop_signals(true);
    int error = write_error;
    if (r->stream) {
        errno = 0;
        if ((std::fflush(r->stream) != 0 || std::ferror(r->stream)) && !error) error = errno ? errno : EIO;
        if (!error && durable && r->way == FILE_WAY_RENAME && !plat_commit(r->stream)) error = errno ? errno : EIO;
        errno = 0;
        if (std::fclose(r->stream) != 0 && !error) error = errno ? errno : EIO;
        r->stream = nullptr;
    }
    if (r->way == FILE_WAY_RENAME) {
        // Only a complete file may replace the target.
        if (!error && r->temp && r->target) {
            errno = 0;
            if (!(durable ? plat_replace_file(r->temp, r->target) : plat_move_file(r->temp, r->target))) {
                error = errno ? errno : EIO;
            } else if (r->existed) {
                run_input_replaced(r->device, r->inode, r->target);
            }
        } else if (!error) {
            error = EINVAL;
        }
        if (error && r->temp) plat_remove_file(r->temp);
    } else if (r->way == FILE_WAY_IN_PLACE) {
        live_slot* slot = r->live >= 0 ? &s_live[r->live] : nullptr;
        if (!error && durable && slot && !plat_sync_handle(slot->target)) error = errno ? errno : EIO;
        // A failed write gets the old content back, or says it is gone.
        if (error && (!slot || !slot->kept || !plat_put_back(slot->target, slot->copy, slot->memory, slot->size)))
            error |= FILE_PREVIOUS_LOST;
    }
    release(r);
    plat_hold_stop_signals(false);
    return error;
}

void file_replace_abandon(file_replace* r) {
    plat_hold_stop_signals(true);
    close_stream(r);
    if (r->way == FILE_WAY_RENAME && r->temp) plat_remove_file(r->temp);
    if (r->way == FILE_WAY_IN_PLACE && r->live >= 0) {
        live_slot& slot = s_live[r->live];
        if (slot.kept) plat_put_back(slot.target, slot.copy, slot.memory, slot.size);
    }
    release(r);
    plat_hold_stop_signals(false);
}

const char* file_replace_reason(int error) {
    static thread_local char text[256];
    std::snprintf(text, sizeof text, "%s%s", std::strerror(error & ~FILE_PREVIOUS_LOST),
                  (error & FILE_PREVIOUS_LOST) ? PREVIOUS_LOST_TEXT : "");
    return text;
}

bool file_reason_previous_lost(const char* reason) {
    return reason && std::strstr(reason, PREVIOUS_LOST_TEXT) != nullptr;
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
    // An interrupt waits until the write is over, its temporary file moved or
    // deleted, or the file written in place whole or put back.
    plat_hold_stop_signals(true);
    file_replace r;
    file_why refusal;
    bool ok = false;
    if (file_replace_begin(path, role, nullptr, &r, &refusal, FILE_OUT_WHOLE)) {
        errno = 0;
        write(r.stream, user);
        // The reason of a write that failed on the way (a full disk), before
        // later calls change errno.
        const int write_error = std::ferror(r.stream) ? (errno ? errno : EIO) : 0;
        const int error = file_replace_commit(&r, true, write_error);
        ok = error == 0;
        if (!ok) tell(why, why_size, file_replace_reason(error));
    } else {
        tell(why, why_size, refusal.text);
    }
    plat_hold_stop_signals(false);
    return ok;
}
