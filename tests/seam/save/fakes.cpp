#include "tests/seam/save/fakes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/console.h"
#include "platform/platform.h"

namespace savefake {
fault fail_at;
std::string module_path;
std::vector<std::string> created;
std::vector<uint8_t> slots[2];
bool refuse_import, refuse_export;
int imports;
void reset() {
    fail_at = NONE;
    module_path.clear();
    created.clear();
    slots[0].clear();
    slots[1].clear();
    refuse_import = refuse_export = false;
    imports = 0;
}
}  // namespace savefake

using namespace savefake;

size_t cyc_nvram_size(unsigned slot) { return slot < 2 ? slots[slot].size() : 0; }

bool cyc_nvram_export(unsigned slot, uint8_t* data, size_t size) {
    if (refuse_export || size != cyc_nvram_size(slot) || size == 0) return false;
    std::memcpy(data, slots[slot].data(), size);
    return true;
}

bool cyc_nvram_import(unsigned slot, const uint8_t* data, size_t size) {
    if (refuse_import || size != cyc_nvram_size(slot) || size == 0) return false;
    std::memcpy(slots[slot].data(), data, size);
    ++imports;
    return true;
}

bool plat_module_path(char* out, size_t size) {
    if (module_path.empty() || module_path.size() >= size) return false;
    std::memcpy(out, module_path.c_str(), module_path.size() + 1);
    return true;
}

unsigned long plat_process_id() { return 4242; }

int plat_create_exclusive(const char* path, bool* exists) {
    if (fail_at == CREATE) {
        *exists = false;
        return -1;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    *exists = fd < 0 && errno == EEXIST;
    if (fd >= 0) created.push_back(path);
    return fd;
}

FILE* plat_open_stream(int handle) {
    if (fail_at == OPEN_STREAM) return nullptr;
    if (fail_at == WRITE) {
        // Every write and flush on a full device fails.
        close(handle);
        return std::fopen("/dev/full", "wb");
    }
    return fdopen(handle, "wb");
}

void plat_close_handle(int handle) { close(handle); }

bool plat_commit(FILE* stream) { return fail_at != COMMIT && fsync(fileno(stream)) == 0; }

bool plat_replace_file(const char* from, const char* to) { return fail_at != RENAME && rename(from, to) == 0; }

bool plat_remove_file(const char* path) { return unlink(path) == 0; }

bool plat_make_dir(const char* path) { return mkdir(path, 0777) == 0 || errno == EEXIST; }

bool plat_is_folder(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

bool plat_absolute_path(const char* path, char* out, size_t size) {
    if (std::strlen(path) >= size) return false;
    std::strcpy(out, path);
    return true;
}

bool plat_same_file(const char*, const char*) { return false; }

bool plat_move_file(const char* from, const char* to) { return fail_at != RENAME && rename(from, to) == 0; }

bool plat_follow_links(const char* path, char* out, size_t size) {
    if (std::strlen(path) >= size) return false;
    std::strcpy(out, path);
    return true;
}

size_t plat_name_max(const char*) { return 255; }

void plat_remove_stale_temporaries(const char*, const char*) {}

// The replacement's other calls: a rename always keeps the file, so the
// faults above meet the rename way; nothing names a descriptor of the run.
bool plat_lock_handle(int) { return true; }
bool plat_handle_is_path(int, const char*) { return true; }
int plat_own_descriptor(const char*) { return -1; }
bool plat_descriptor_facts_of(int, plat_descriptor_facts*) { return false; }
int plat_dup_handle(int handle) { return dup(handle); }
bool plat_rename_keeps_file(const char*, int) { return true; }
bool plat_room_for_copy(const char*) { return true; }
int plat_open_in_place(const char*, bool* readable) {
    *readable = false;
    errno = EACCES;
    return -1;
}
bool plat_handle_size(int, uint64_t*) { return false; }
bool plat_truncate(int, uint64_t) { return false; }
bool plat_read_at(int, uint64_t, void*, size_t) { return false; }
int plat_copy_to_unnamed(int, uint64_t, const char*) { return -1; }
bool plat_put_back(int, int, const uint8_t*, uint64_t) { return false; }
bool plat_sync_handle(int) { return true; }

void plat_hold_stop_signals(bool) {}
