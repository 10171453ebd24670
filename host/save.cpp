// Battery and EEPROM saves. Both save slots are read before power-on and
// written once at exit; every write goes through save_atomic, so a crash or a
// full disk never leaves a half-written save.
#include "host/save.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/console.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "platform/save_atomic.h"

bool save_load(const char* path, unsigned slot) {
    if (!path) return true;
    size_t size = cyc_nvram_size(slot);
    if (size == 0) {
        fprintf(stderr, "save region %u has no nonvolatile storage\n", slot);
        return false;
    }
    uint8_t* buf = nullptr;
    size_t got = 0;
    file_why why;
    if (!file_read_all(path, size, &buf, &got, &why, slot == 0 ? "the save file" : "the Datach save file",
                       slot == 0 ? FILE_ROLE_SAVE : FILE_ROLE_DATACH_SAVE)) {
        if (why.missing) return true;  // no save yet: the slot keeps its power-on contents
        if (why.fault == FILE_FAULT_SIZE)
            fprintf(stderr, "invalid save %s: expected exactly %zu bytes\n", path, size);
        else
            fprintf(stderr, "cannot read save %s: %s\n", path, why.text);
        return false;
    }
    // Exactly the slot's size: a save of another game or board is refused
    // rather than truncated or padded.
    bool ok = got == size && cyc_nvram_import(slot, buf, size);
    free(buf);
    if (!ok) fprintf(stderr, "invalid save %s: expected exactly %zu bytes\n", path, size);
    return ok;
}

bool save_write(const char* path, unsigned slot) {
    if (!path) return true;
    size_t size = cyc_nvram_size(slot);
    if (size == 0) return false;
    uint8_t* buf = static_cast<uint8_t*>(malloc(size));
    if (!buf) return false;
    char why[1300] = "";
    bool ok = cyc_nvram_export(slot, buf, size) &&
              save_atomic(path, buf, size, why, sizeof why, slot == 0 ? FILE_ROLE_SAVE : FILE_ROLE_DATACH_SAVE);
    free(buf);
    if (!ok) {
        // A save that would land on another input of the run names it first;
        // any other failure is told after the line's colon.
        const bool refusal = run_input_refusal(why);
        if (refusal) fprintf(stderr, "%s\n", why);
        if (refusal || !why[0])
            fprintf(stderr, "cannot write save %s; previous file retained\n", path);
        else if (file_reason_previous_lost(why))  // copied into, failed, and no copy of the old kept
            fprintf(stderr, "cannot write save %s: %s\n", path, why);
        else
            fprintf(stderr, "cannot write save %s; previous file retained: %s\n", path, why);
    }
    return ok;
}

bool save_write_all(const char* cartridge_path, const char* datach_path) {
    // The Datach EEPROM is shared by all its cartridges: it is written even
    // when the cartridge's own save could not be.
    bool cartridge = save_write(cartridge_path, 0);
    bool datach = save_write(datach_path, 1);
    return cartridge && datach;
}

namespace {

const char* last_separator(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    return slash > back ? slash : back;
}

bool same_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

}  // namespace

bool default_save_path(const char* rom, const char* extension, char* out, size_t size) {
    if (!rom || !extension || !out || size == 0) return false;
    char folder[900];
    const char* sep = nullptr;
    if (plat_module_path(folder, sizeof folder)) sep = last_separator(folder);
    if (sep) {
        folder[sep - folder] = 0;
    } else {
        strcpy(folder, ".");
    }
    char saves[1000];
    snprintf(saves, sizeof saves, "%s/saves", folder);
    // A plain file named "saves" is there but is no folder: refused here
    // (errno ENOTDIR), not found later by every read and write of a save.
    if (!plat_make_dir(saves) || !plat_is_folder(saves)) return false;

    const char* base = last_separator(rom);
    base = base ? base + 1 : rom;
    const char* dot = strrchr(base, '.');
    size_t base_len = dot ? static_cast<size_t>(dot - base) : strlen(base);
    int n = snprintf(out, size, "%s/%.*s.%s", saves, static_cast<int>(base_len), base, extension);
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool save_paths_distinct(const char* a, const char* b) {
    if (!a || !b) return true;
    // Files that exist are told apart by identity, which needs no absolute
    // path (a working folder deeper than the longest path has none).
    if (plat_same_file(a, b)) return false;
    char full_a[4096], full_b[4096];
    // Spellings of a file still to be created are compared as absolute
    // paths, without regard to case; paths that cannot be made absolute and
    // are not the same file are taken as different files.
    if (!plat_absolute_path(a, full_a, sizeof full_a) || !plat_absolute_path(b, full_b, sizeof full_b))
        return std::strcmp(a, b) != 0;
    return !same_ignoring_case(full_a, full_b);
}
