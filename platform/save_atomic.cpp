// File replacement: the one way the runtime writes a file (battery and disk
// saves, save states, settings, logs for the generator, and through
// file_out.h every plain output), built from the platform calls only: the new
// content in a file of its own until it is whole, then a rename or a copy
// into the target; a write through one of the run's own descriptors; and the
// table of named files under way that a signal handler can delete.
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
// Whether new content may go to unnamed files.
bool s_use_unnamed = true;

constexpr char PREVIOUS_LOST_TEXT[] = "; its previous content could not be kept";

// ---- Named files under way ----
//
// What a signal handler needs to delete each named file of new content this
// process has under way: the folder it was made in and its name there. A
// slot is taken (1) while it is filled or emptied and live (2) in between; the
// stop signals are held around both, so a handler only ever sees free or live
// slots. Unnamed files need no entry: they go with the process.

struct live_slot {
    std::atomic<int> state{0};
    unsigned long owner = 0;     // the process that made it (a forked child's own are its)
    int folder = -1;             // the folder it was made in
    const char* name = nullptr;  // its name there (owned by the file_replace record)
};

constexpr int LIVE_SLOTS = 64;
live_slot s_live[LIVE_SLOTS];

void remove_live() {
    const unsigned long self = plat_process_id();
    for (live_slot& slot : s_live) {
        // A write of the parent a child was forked from is not the child's.
        if (slot.state.load() != 2 || slot.owner != self) continue;
        int live = 2;
        if (!slot.state.compare_exchange_strong(live, 1)) continue;
        plat_remove_at(slot.folder, slot.name);
        slot.state.store(0);
    }
}

// A slot for a named file; -1 when the table is full (the file is then left
// to a later run's sweep should the process be ended at once).
int live_add(int folder, const char* name) {
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(remove_live);
    }
    for (int i = 0; i < LIVE_SLOTS; ++i) {
        int free_slot = 0;
        if (s_live[i].state.compare_exchange_strong(free_slot, 1)) {
            s_live[i].owner = plat_process_id();
            s_live[i].folder = folder;
            s_live[i].name = name;
            s_live[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void live_drop(int index) {
    if (index < 0) return;
    int live = 2;
    // A handler or the exit that deleted it already freed it.
    if (!s_live[index].state.compare_exchange_strong(live, 1)) return;
    s_live[index].folder = -1;
    s_live[index].name = nullptr;
    s_live[index].state.store(0);
}

// ---- Helpers ----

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

int error_or(int fallback) { return errno ? errno : fallback; }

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

// The path with its links followed; false with the reason in why: a link
// another user put in a shared folder, or a path too long.
bool follow(const char* path, char* out, size_t size, file_why* why) {
    errno = 0;
    if (plat_follow_links(path, out, size)) return true;
    if (errno == EACCES)
        set_own_why(why, FILE_KIND_SHARED_LINK, file_kind_text(FILE_KIND_SHARED_LINK));
    else
        set_why(why, ENAMETOOLONG);
    return false;
}

// The temporary name of attempt n for the target `name` in a folder that
// takes names of name_max bytes: "NAME.tmp-PID-N", NAME cut where the suffix
// would make it too long. Null when out of memory.
char* temporary_name(const char* name, unsigned attempt, size_t name_max) {
    char suffix[48];
    const size_t suffix_length =
        size_t(std::snprintf(suffix, sizeof suffix, ".tmp-%lu-%u", plat_process_id(), attempt));
    const size_t name_length = std::strlen(name);
    const size_t room = name_max > suffix_length ? name_max - suffix_length : 1;
    const size_t kept = name_length > room ? room : name_length;
    char* out = static_cast<char*>(std::malloc(kept + suffix_length + 1));
    if (!out) return nullptr;
    std::memcpy(out, name, kept);
    std::memcpy(out + kept, suffix, suffix_length + 1);
    return out;
}

// The new content's file is deleted (a named one through the folder it was
// made in) and its handles closed.
void discard_content(file_replace* r) {
    if (r->name && r->folder >= 0) plat_remove_at(r->folder, r->name);
    live_drop(r->live);
    r->live = -1;
    if (r->content >= 0) plat_close_handle(r->content);
    if (r->folder >= 0) plat_close_handle(r->folder);
    r->content = r->folder = -1;
    std::free(r->name);
    r->name = nullptr;
}

// The new content's file has become the target: its name is the target's.
void content_placed(file_replace* r) {
    live_drop(r->live);
    r->live = -1;
    std::free(r->name);
    r->name = nullptr;
}

void release(file_replace* r) {
    discard_content(r);
    std::free(r->path);
    std::free(r->shown);
    r->path = r->shown = nullptr;
}

void close_stream(file_replace* r) {
    if (r->stream) std::fclose(r->stream);
    r->stream = nullptr;
}

using stream_maker = FILE* (*)(int handle, void* user);

FILE* make(stream_maker maker, void* user, int handle) {
    return maker ? maker(handle, user) : plat_open_stream(handle);
}

// ---- The new content's file ----

// Made in the folder at folder_path, beside the target `name`: unnamed where
// the file system has such files, else under a temporary name, created
// exclusively and locked for its life. 0, or the reason.
int content_beside(file_replace* r, const char* folder_path, const char* name) {
    errno = 0;
    const int folder = plat_open_folder(folder_path);
    if (folder < 0) return error_or(EIO);
    plat_remove_stale_temporaries(folder_path, name);
    if (s_use_unnamed) {
        errno = 0;
        const int handle = plat_create_unnamed(folder);
        if (handle >= 0) {
            // Held once it is named in the target's place at the end.
            plat_lock_handle(handle);
            r->folder = folder;
            r->content = handle;
            r->beside = true;
            return 0;
        }
        if (errno != EOPNOTSUPP) {
            const int e = error_or(EIO);
            plat_close_handle(folder);
            return e;
        }
    }
    // A name left by a crashed run (or taken by another writer) moves on to
    // the next attempt; any other failure to create the file ends the write.
    const size_t name_max = plat_name_max(folder_path);
    int error = EEXIST;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char* temp = temporary_name(name, attempt, name_max);
        if (!temp) {
            error = ENOMEM;
            break;
        }
        bool taken = false;
        errno = 0;
        const int handle = plat_create_exclusive_at(folder, temp, &taken);
        error = errno;
        if (handle >= 0) {
            // Held for the file's life, so no other run's sweep takes it. A
            // sweep that took the lock first deletes the file, and one that
            // deleted it already left the name to another file: the next
            // attempt then. (A file system without locks keeps it unlocked.)
            errno = 0;
            const bool held_elsewhere = !plat_lock_handle(handle) && (errno == EWOULDBLOCK || errno == EAGAIN);
            if (!held_elsewhere && plat_handle_is_at(handle, folder, temp)) {
                r->folder = folder;
                r->content = handle;
                r->name = temp;
                r->beside = true;
                r->live = live_add(folder, temp);
                return 0;
            }
            plat_close_handle(handle);
            taken = true;
        }
        std::free(temp);
        if (!taken) break;
        error = EEXIST;
    }
    plat_close_handle(folder);
    return error ? error : EIO;
}

// The temporary folder: TMPDIR, else /tmp (Windows: GetTempPathA).
const char* temporary_folder() {
    const char* temporary = std::getenv("TMPDIR");
    return temporary && *temporary ? temporary : "/tmp";
}

// Made in the temporary folder, for a target whose own folder takes no new
// file or has no room: it reaches the target by a copy at the end.
int content_elsewhere(file_replace* r) {
    errno = 0;
    const int handle = plat_create_scratch(temporary_folder());
    if (handle < 0) return error_or(EIO);
    r->content = handle;
    r->beside = false;
    return 0;
}

// ---- Placing the new content ----

// A copy of a target's old content, kept until the new content is in.
struct old_content {
    int copy = -1;              // in a nameless file, or
    uint8_t* memory = nullptr;  // in memory
    uint64_t size = 0;
    bool kept = false;
};

// Keeps the old content of the file open on handle where there is room: a
// nameless file in the temporary folder, one beside the target, or memory.
void keep_old(old_content* old, int handle, uint64_t size, const char* folder) {
    old->size = size;
    if (size == 0) {
        old->kept = true;
        return;
    }
    const char* places[] = {temporary_folder(), folder};
    for (const char* place : places) {
        old->copy = plat_copy_to_unnamed(handle, size, place);
        if (old->copy >= 0) {
            old->kept = true;
            return;
        }
    }
    if (size <= s_memory_copy_max) {
        old->memory = static_cast<uint8_t*>(std::malloc(size_t(size)));
        if (old->memory && plat_read_at(handle, 0, old->memory, size_t(size))) {
            old->kept = true;
            return;
        }
        std::free(old->memory);
        old->memory = nullptr;
    }
}

void drop_old(old_content* old) {
    if (old->copy >= 0) plat_close_handle(old->copy);
    std::free(old->memory);
    *old = old_content{};
}

// Copies the new content into the existing target: locked, its room
// reserved, its old content kept, then written, cut and (durable) synced.
// Its mode and owner stay as they are.
int copy_in(file_replace* r, const char* target, const char* folder, uint64_t size, bool durable) {
    bool readable = false;
    errno = 0;
    const int handle = plat_open_in_place(target, &readable);
    if (handle < 0) return error_or(EIO);
    // Another run copying into the same file finishes first.
    plat_lock_handle_wait(handle);
    uint64_t old_size = 0;
    const bool sized = plat_handle_size(handle, &old_size);
    errno = 0;
    if (!plat_reserve(handle, size)) {
        const int e = error_or(ENOSPC);
        plat_close_handle(handle);
        return e;
    }
    old_content old;
    if (sized && (readable || old_size == 0)) keep_old(&old, handle, old_size, folder);
    int error = 0;
    bool touched = false;
    errno = 0;
    bool copied = plat_copy_into(r->content, handle, size, &touched);
    if (copied) {
        touched = true;
        copied = plat_truncate(handle, size) && (!durable || plat_sync_handle(handle));
    }
    if (!copied) {
        error = error_or(EIO);
        // The old content back, or word that it is gone (a copy that wrote
        // nothing changed nothing).
        if (touched && (!old.kept || !plat_put_back(handle, old.copy, old.memory, old.size)))
            error |= FILE_PREVIOUS_LOST;
        else if (touched && durable)
            plat_sync_handle(handle);
    } else {
    }
    drop_old(&old);
    plat_close_handle(handle);
    return error;
}

// Gives the new content the name of a target that is not there: 0, EEXIST
// when a file of that name was made meanwhile, or the reason.
int place_new(file_replace* r, const char* target, const char* name, bool durable) {
    errno = 0;
    if (!file_set_mode(r->content, plat_new_file_mode()) || (durable && !plat_sync_handle(r->content)))
        return error_or(EIO);
    errno = 0;
    // Never over a file made there meanwhile.
    const bool named = r->name ? plat_place_at(r->folder, r->name, target, durable)
                               : plat_name_unnamed(r->content, r->folder, name, durable);
    if (!named) return error_or(EIO);
    content_placed(r);
    return 0;
}

// Moves the new content over the target, which keeps its permission bits
// (and, by plat_rename_keeps_file, its owner, group and attributes).
int place_by_rename(file_replace* r, const char* target, const char* folder, unsigned mode, bool durable) {
    uint64_t device = 0, inode = 0;
    const bool had = run_input_identity(target, &device, &inode);
    errno = 0;
    if (!file_set_mode(r->content, mode) || (durable && !plat_sync_handle(r->content))) return error_or(EIO);
    // An unnamed file is named beside the target first: a rename needs a name.
    const size_t name_max = plat_name_max(folder);
    const char* base = std::strrchr(target, '/');
    base = base ? base + 1 : target;
    for (unsigned attempt = 0; !r->name && attempt < 100; ++attempt) {
        char* temp = temporary_name(base, attempt, name_max);
        if (!temp) return ENOMEM;
        errno = 0;
        if (plat_name_unnamed(r->content, r->folder, temp, false)) {
            r->name = temp;
            r->live = live_add(r->folder, temp);
            break;
        }
        const int e = error_or(EIO);
        std::free(temp);
        if (e != EEXIST) return e;
    }
    if (!r->name) return EEXIST;
    errno = 0;
    if (!plat_replace_at(r->folder, r->name, target, durable)) return error_or(EIO);
    content_placed(r);
    // The registrations of the file it replaced move to it.
    if (had) run_input_replaced(device, inode, target);
    return 0;
}

// Copies the new content into a file of its own in the folder at folder
// (the target's, where the new content is not): the target's folder changed
// during the write.
int move_beside(file_replace* r, const char* folder, const char* name, uint64_t size) {
    file_replace moved;
    const int e = content_beside(&moved, folder, name);
    if (e) return e;
    errno = 0;
    if (!plat_copy_into(r->content, moved.content, size, nullptr) || !plat_truncate(moved.content, size)) {
        const int copy_error = error_or(EIO);
        discard_content(&moved);
        return copy_error;
    }
    discard_content(r);
    r->folder = moved.folder;
    r->content = moved.content;
    r->name = moved.name;
    r->live = moved.live;
    r->beside = true;
    return 0;
}

// Puts the whole new content in the target's place. The target is looked at
// again, as at the start: what was planted or changed during the write is
// judged now.
int place(file_replace* r, bool durable) {
    uint64_t size = 0;
    errno = 0;
    if (!plat_handle_size(r->content, &size)) return error_or(EIO);
    for (int round = 0; round < 2; ++round) {
        char target[4096];
        file_why why;
        bool exists = false;
        unsigned mode = 0;
        if (!follow(r->path, target, sizeof target, &why) ||
            !file_replace_target(target, &exists, &mode, &why, r->role, r->shown)) {
            if (why.error == FILE_KIND_INPUT) file_note_refusal(why.text);
            return why.error ? why.error : EIO;
        }
        char folder[4096];
        const size_t lead = split_folder(target, folder, sizeof folder);
        const bool beside = r->beside && plat_folder_is(r->folder, folder);
        if (!exists) {
            if (!beside) {
                const int e = move_beside(r, folder, target + lead, size);
                if (e) return e;
            }
            const int e = place_new(r, target, target + lead, durable);
            if (e == EEXIST) continue;  // made meanwhile: written as an existing file
            return e;
        }
        if (beside && plat_rename_keeps_file(target, r->content)) {
            const int e = place_by_rename(r, target, folder, mode, durable);
            // A folder that refuses this user the rename (a sticky one) still
            // lets the file be written.
            if (e != EPERM && e != EACCES && e != EXDEV && e != EBUSY) return e;
        }
        return copy_in(r, target, folder, size, durable);
    }
    return EEXIST;
}

// ---- The ways ----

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
    errno = 0;
    const int handle = plat_dup_handle(own);
    if (handle < 0) {
        set_why(why, error_or(EBADF));
        return false;
    }
    r->way = FILE_WAY_DESCRIPTOR;
    r->base = facts.seekable ? facts.offset : 0;
    errno = 0;
    r->path = strdup(path);
    if (r->path && (r->stream = make(maker, user, handle))) return true;
    const int e = r->path ? error_or(EIO) : ENOMEM;
    plat_close_handle(handle);
    release(r);
    set_why(why, e);
    return false;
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
    char target[4096];
    if (!follow(path, target, sizeof target, why)) return false;
    bool exists = false;
    unsigned mode = 0;
    if (!file_replace_target(target, &exists, &mode, why, role, shown)) return false;

    // The new content's file: beside the target where its folder takes one
    // and has room for it, else in the temporary folder.
    char folder[4096];
    const size_t lead = split_folder(target, folder, sizeof folder);
    int error = 0;
    bool made = false;
    if (!exists || plat_room_for_copy(target)) made = (error = content_beside(r, folder, target + lead)) == 0;
    if (!made && exists) {
        // The target's own folder's reason is told should this fail too.
        const int elsewhere = content_elsewhere(r);
        made = elsewhere == 0;
        if (!error) error = elsewhere;
    }
    if (!made) {
        set_why(why, error ? error : EIO);
        return false;
    }
    if (probe) {
        // A target the rename will not replace must take the copy.
        bool ok = true;
        if (exists && !(r->beside && plat_rename_keeps_file(target, r->content))) {
            bool readable = false;
            errno = 0;
            const int handle = plat_open_in_place(target, &readable);
            if (handle < 0) {
                set_why(why, error_or(EIO));
                ok = false;
            } else {
                plat_close_handle(handle);
            }
        }
        release(r);
        return ok;
    }
    r->role = role;
    r->path = strdup(path);
    r->shown = strdup(shown);
    errno = 0;
    const int handle = r->path && r->shown ? plat_dup_handle(r->content) : -1;
    if (handle >= 0 && (r->stream = make(maker, user, handle))) return true;
    error = r->path && r->shown ? error_or(EIO) : ENOMEM;
    if (handle >= 0) plat_close_handle(handle);
    release(r);
    set_why(why, error);
    return false;
}

}  // namespace

void file_temporaries_remove() { remove_live(); }

void file_replace_set_memory_copy_max(uint64_t bytes) { s_memory_copy_max = bytes; }

void file_replace_use_unnamed(bool use) { s_use_unnamed = use; }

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
        if ((std::fflush(r->stream) != 0 || std::ferror(r->stream)) && !error) error = error_or(EIO);
        errno = 0;
        if (std::fclose(r->stream) != 0 && !error) error = error_or(EIO);
        r->stream = nullptr;
    }
    if (r->way != FILE_WAY_DESCRIPTOR && !error) {
        // Only a complete file takes the target's place.
        error = r->content >= 0 ? place(r, durable) : EINVAL;
    }
    release(r);
    plat_hold_stop_signals(false);
    return error;
}

void file_replace_abandon(file_replace* r) {
    plat_hold_stop_signals(true);
    close_stream(r);
    release(r);
    plat_hold_stop_signals(false);
}

const char* file_replace_reason(int error) {
    if (error < 0) return file_kind_text(error);
    static thread_local char text[1300];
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
    // An interrupt waits until the write is over: its new content placed or
    // deleted.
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
