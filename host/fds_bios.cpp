// Finding and checking the disk system's BIOS, and telling disk images from
// cartridges.
#include "host/fds_bios.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/image_file.h"
#include "host/text_line.h"
#include "machine/ines.h"
#include "platform/file_io.h"

namespace {

// Decides which BIOS file to use and whether it is the right one, by size and CRC-32. The locate
// step walks the possible sources in order of precedence and hands each readable one to the check,
// which takes its expected values from the caller, a text file beside the BIOS or the defaults
// here. Status 0 means accepted, 1 unreadable or none given, and 2 read or measured but not
// matching. A separate test at the end tells a disk image from a cartridge by its contents.
constexpr uint32_t BIOS_SIZE = 8192;
constexpr uint32_t DEFAULT_BIOS_CRC32 = 0x5E607DCF;

// A null text becomes an empty string, and a long one is cut to fit with its terminator.
void copy_text(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

// The BIOS's text file: the path with its extension replaced by ".toml".
void toml_path(const char* path, char* out, size_t size) {
    copy_text(out, size, path);
    char* dot = std::strrchr(out, '.');
    // A dot followed by a separator belongs to a directory: "roms.d/bios" becomes
    // "roms.d/bios.toml", while "roms/bios.rom" becomes "roms/bios.toml".
    if (dot && !std::strchr(dot, '/') && !std::strchr(dot, '\\')) *dot = 0;
    const size_t n = std::strlen(out);
    // The six bytes are the five characters and the terminator; the extension is added only when
    // all of them fit.
    if (n + 6 <= size) std::memcpy(out + n, ".toml", 6);
}

// Whether a candidate can be opened at all (its size is judged by the check).
bool readable(const char* path, file_why* why) {
    // The size limit is lifted here so that an oversized file still counts as present, and the
    // check can then report it as the wrong file.
    FILE* f = file_open_read(path, UINT64_MAX, nullptr, why, "the disk BIOS");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

void cyc_fds_bios_toml_path(const char* path, char* out, size_t size) { toml_path(path, out, size); }

uint32_t cyc_fds_bios_expected(const char* path, uint32_t expected_crc32, uint32_t* expected_size) {
    *expected_size = BIOS_SIZE;
    // A CRC from the caller wins outright: the text file is not opened, and the size stays at
    // 8192.
    if (expected_crc32) return expected_crc32;
    uint32_t crc = DEFAULT_BIOS_CRC32;
    if (!path || !*path) return crc;
    char toml[1100];
    toml_path(path, toml, sizeof toml);
    FILE* f = file_open_read(toml, FDS_BIOS_TOML_MAX_BYTES, nullptr, nullptr, "the disk BIOS's side file");
    if (!f) return crc;
    char line[TEXT_LINE_MAX_CHARS + 1];
    // Lines that match no pattern are passed over, and a later match replaces an earlier one. The
    // CRC may be written bare or in quotes, but needs its 0x.
    while (read_text_line(f, line)) {
        unsigned value = 0;
        if (std::sscanf(line, " crc32 = 0x%x", &value) == 1 || std::sscanf(line, " crc32 = \"0x%x\"", &value) == 1)
            crc = value;
        else if (std::sscanf(line, " size = %u", &value) == 1)
            *expected_size = value;
    }
    std::fclose(f);
    return crc;
}

// Fills the result with status, message and measurements, and returns the status. With keep set,
// an accepted BIOS is handed over in the result as a malloc buffer; in the other outcomes that
// reach the read, the buffer is freed here.
int cyc_fds_bios_check(const char* path, uint32_t expected_crc32, bool keep, fds_bios_result* result) {
    *result = fds_bios_result{};
    copy_text(result->path, sizeof result->path, path);
    // Worked out before the path is tested, so a failed result also carries the expected values.
    result->expected_crc32 = cyc_fds_bios_expected(path, expected_crc32, &result->expected_size);
    if (!path || !*path) {
        result->status = 1;
        std::snprintf(result->message, sizeof result->message, "Cannot read %s", "(no file)");
        return 1;
    }
    // A BIOS is 8192 bytes (or the size its text file gives): a larger file
    // is not read through to compute a CRC it cannot match.
    const uint64_t bound = result->expected_size > BIOS_SIZE ? result->expected_size : BIOS_SIZE;
    file_why why;
    FILE* f = file_open_read(path, bound, nullptr, &why, "the disk BIOS");
    // The file was refused for its size alone, so it counts as the wrong file, not as unreadable;
    // its size comes from the open and the CRC stays zero.
    if (!f && why.fault == FILE_FAULT_SIZE) {
        result->status = 2;
        result->size = why.size;
        copy_text(result->reason, sizeof result->reason, why.text);
        std::snprintf(result->message, sizeof result->message,
                      "Not the FDS BIOS: %llu bytes, not read (expected %u bytes, CRC %08X)",
                      (unsigned long long)why.size, result->expected_size, result->expected_crc32);
        return 2;
    }
    if (!f) {
        result->status = 1;
        std::snprintf(result->message, sizeof result->message, "Cannot read %s", path);
        std::snprintf(result->reason, sizeof result->reason, "%s", why.text);
        return 1;
    }
    uint8_t* kept = static_cast<uint8_t*>(std::malloc(BIOS_SIZE));
    uint8_t piece[BIOS_SIZE];
    uint32_t crc = 0;
    uint64_t size = 0;
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) {
        // The running CRC is passed back in for each piece, so the result covers the whole file
        // however the reads are split.
        crc = nes_crc32(crc, piece, n);
        if (kept && size < BIOS_SIZE) {
            // Only the first 8192 bytes are kept. With 5000 stored and 8192 more read, 3192 are
            // copied, while the size and CRC still take in the whole piece.
            const size_t take = n < BIOS_SIZE - size ? n : size_t(BIOS_SIZE - size);
            std::memcpy(kept + size, piece, take);
        }
        size += n;
    }
    std::fclose(f);
    result->size = size;
    result->crc32 = crc;
    // Acceptance needs the fixed size both in the file and in the expected value, so a text file
    // that gives another size leads to status 2 even when the CRC matches.
    if (size == BIOS_SIZE && result->expected_size == BIOS_SIZE && crc == result->expected_crc32 && kept) {
        result->status = 0;
        std::snprintf(result->message, sizeof result->message, "FDS BIOS OK (CRC %08X)", crc);
        if (keep)
            result->data = kept;
        else
            std::free(kept);
        return 0;
    }
    std::free(kept);
    result->status = 2;
    std::snprintf(result->message, sizeof result->message,
                  "Not the FDS BIOS: %zu bytes, CRC %08X (expected %u bytes, CRC %08X)", size_t(size), crc,
                  result->expected_size, result->expected_crc32);
    return 2;
}

int cyc_fds_bios_locate(const fds_bios_sources* sources, bool keep, fds_bios_result* result) {
    struct candidate {
        const char* path;
        const char* source;
    };
    candidate list[2];
    int count = 0;
    // A path on the command line shuts out the other sources: if it cannot be read, the search
    // ends without trying them. Otherwise the settings come before the project.
    const bool command_line = sources->command_line && *sources->command_line;
    if (command_line) {
        list[count++] = {sources->command_line, "--fds-bios"};
    } else {
        if (sources->settings && *sources->settings) list[count++] = {sources->settings, "config.ini [FDS] Bios"};
        if (sources->project && *sources->project) list[count++] = {sources->project, "game.toml [fds] bios"};
    }
    bool settings_missing = false;
    file_why why;
    for (int i = 0; i < count; ++i) {
        // The source is told by comparing pointers, which works because the list holds the
        // caller's own pointer.
        const bool settings = !command_line && list[i].path == sources->settings;
        if (!readable(list[i].path, &why)) {
            // Remembered so that the final message can say the selected file is gone, whether or
            // not the project's file takes its place.
            if (settings) settings_missing = true;
            continue;
        }
        const int status = cyc_fds_bios_check(list[i].path, sources->expected_crc32, keep, result);
        // Only an unreadable file lets the search go on. A file that is read but does not match
        // ends it with status 2, so a wrong BIOS in the settings is reported and not replaced by
        // the project's.
        if (status == 1) continue;
        result->source = list[i].source;
        // For the settings file the check's own message stands; a BIOS from elsewhere has its
        // source named.
        if (status == 0 && !settings)
            std::snprintf(result->message, sizeof result->message, "%sFDS BIOS OK (CRC %08X), from %s",
                          settings_missing ? "The selected file is gone; " : "", result->crc32, list[i].source);
        return status;
    }
    *result = fds_bios_result{};
    result->status = 1;
    if (command_line) {
        result->source = "--fds-bios";
        copy_text(result->path, sizeof result->path, sources->command_line);
        std::snprintf(result->message, sizeof result->message, "Cannot read --fds-bios %s", sources->command_line);
        copy_text(result->reason, sizeof result->reason, why.text);
    } else {
        std::snprintf(result->message, sizeof result->message, "%sNo FDS BIOS selected",
                      settings_missing ? "The selected file is gone. " : "");
    }
    return 1;
}

bool cyc_fds_image_file(const char* path) {
    if (!path) return false;
    uint8_t* data = nullptr;
    size_t size = 0;
    const bool ok = file_read_all(path, IMAGE_MAX_BYTES, &data, &size, nullptr, "the image");
    bool disk = false;
    if (ok && size) {
        cart_info info;
        // The cartridge test comes first and needs at least 4096 bytes of program ROM; an image
        // that falls short of that is still tried as a disk.
        const bool cartridge = nes_cart_image(data, size, &info) && info.prg_rom >= 4096;
        if (!cartridge) {
            const size_t len = std::strlen(path);
            // The ending matters only as a hint about the layout and is matched as all lower or
            // all upper case; the contents decide the answer.
            const bool qd = len >= 3 && (std::strcmp(path + len - 3, ".qd") == 0 || std::strcmp(path + len - 3, ".QD") == 0);
            fds_image_info layout;
            disk = nes_fds_image(data, size, qd ? uint32_t(FDS_LAYOUT_QD) : 0u, &layout);
        }
    }
    // Reached on every path after the read; the pointer starts as null, so freeing it is harmless
    // when nothing was loaded.
    std::free(data);
    return disk;
}
