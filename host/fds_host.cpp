// Start-up of a disk image: find and check the BIOS, load the disk system,
// settle the disk-save paths and open the disk save.
#include "host/fds_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cart/fds_hle.h"
#include "cart/fds_media.h"
#include "machine/console.h"
#include "host/fds_bios.h"
#include "host/fds_hle_host.h"
#include "host/fds_save.h"
#include "host/front_end.h"
#include "host/image_file.h"
#include "host/options.h"
#include "host/save.h"
#include "machine/loader.h"
#include "machine/ring.h"
#include "native/module.h"

namespace {

// Brings a disk image from raw bytes to a running disk system, stopping with a printed message at
// the first step that fails. The image's layout is checked first, then the BIOS is found and
// loaded with the image, the output paths are compared, the disk save is put back and the loading
// assist is set up. The later steps work on the loaded sides, so this order matters. The save path
// settled here is kept for the exit line, and the default path lives in a static buffer because
// the pointer outlasts start-up.
char s_default_save[1024];
const char* s_save_path;

// Always returns false, so the caller can return its result directly. The hint names the way the
// user can really act: the option if it was used, else the launcher or the command line.
bool bios_failed(const fds_bios_result& r, const host_options& o, const char* rom, bool window) {
    const bool given = o.fds_bios && *o.fds_bios;
    const char* hint = given ? "give --fds-bios the RAM Adapter BIOS"
                       : window
                           ? "choose it with Select BIOS... in the launcher, or set [FDS] Bios = <file> in config.ini "
                             "beside the program"
                           : "give --fds-bios FILE, or build with game.toml [fds] bios (the window reads [FDS] Bios "
                             "in its config.ini; headless runs do not)";
    char message[1600];
    // With a reason the file was too large to be read, so there is no size or CRC worth printing
    // and the reason takes their place.
    if (r.status == 2 && r.reason[0])
        std::snprintf(message, sizeof message,
                      "%s (%s) is not the FDS BIOS: it %s; expected %u bytes, CRC32 %08X.\nTo use the right file, %s.",
                      r.path, r.source ? r.source : "", r.reason, r.expected_size, r.expected_crc32, hint);
    else if (r.status == 2)
        std::snprintf(message, sizeof message,
                      "%s (%s) is not the FDS BIOS: %zu bytes, CRC32 %08X; expected %u bytes, CRC32 %08X.\nTo use "
                      "the right file, %s.",
                      r.path, r.source ? r.source : "", size_t(r.size), r.crc32, r.expected_size, r.expected_crc32,
                      hint);
    else if (given)
        std::snprintf(message, sizeof message, "Cannot read the FDS BIOS %s (--fds-bios): %s.", o.fds_bios,
                      r.reason[0] ? r.reason : "cannot be read");
    else
        std::snprintf(message, sizeof message,
                      "%s needs the Famicom Disk System BIOS, and none is selected.\nTo provide it, %s.", rom, hint);
    std::fprintf(stderr, "%s\n", message);
    if (window && cyc_host_front.window_error_box) cyc_host_front.window_error_box("FDS BIOS required", message);
    return false;
}

bool load_failed(const host_options& o, const char* rom, const uint8_t* image, size_t image_size) {
    char why[200];
    image_disk_refusal(image, image_size, o.fds, why, sizeof why);
    std::fprintf(stderr, "cannot load disk image %s: %s\n", rom, why);
    return false;
}

bool is_the_image(const char* path, const char* rom) {
    // A null path means that output is not in use. Any other path must differ from the image, or
    // writing the save would destroy the disk it was made from.
    if (path && !save_paths_distinct(path, rom)) {
        std::fprintf(stderr, "%s is the disk image; saves never write the image\n", path);
        return true;
    }
    return false;
}

}  // namespace

bool fds_host_startup(host_options& o, const char* rom, bool window, const uint8_t* image, size_t image_size,
                      cart_info* info) {
    // An image with more sides than a disk has is refused before the BIOS
    // is looked for or anything is built.
    fds_image_info layout;
    if (!nes_fds_image(image, image_size, o.fds.qd ? uint32_t(FDS_LAYOUT_QD) : 0u, &layout))
        return load_failed(o, rom, image, image_size);

    fds_bios_sources sources{};
    sources.command_line = o.fds_bios;
    sources.settings = o.config_bios;
    // In a window the path built into the module is not offered, so the user's own choice decides.
    // The module's expected CRC applies in both modes.
    sources.project = window ? nullptr : cyc_native_fds_bios_path;
    sources.expected_crc32 = cyc_native_fds_bios_crc32;
    fds_bios_result bios{};
    if (cyc_fds_bios_locate(&sources, true, &bios) != 0) return bios_failed(bios, o, rom, window);

    const bool loaded = cyc_load_fds(bios.data, 8192, image, image_size, &o.fds);
    // The BIOS bytes were kept at our request and are ours to free, whether or not the load
    // worked. The path and CRC in the result stay usable below.
    std::free(bios.data);
    bios.data = nullptr;
    if (!loaded) return load_failed(o, rom, image, image_size);

    const char* save = o.save_file;
    if (!save && window && !o.no_save) {
        // Cleared first so that an old error is not reported as the cause when no default path can
        // be made. Start-up then goes on without a disk save.
        errno = 0;
        if (default_save_path(rom, "fdssave", s_default_save, sizeof s_default_save))
            save = s_default_save;
        else
            host_save_folder_refused("disk", errno, stderr);
    }
    // Comes after both sources of a path, so saving off also overrides an explicit --save-file.
    if (o.no_save) save = nullptr;
    if (is_the_image(save, rom) || is_the_image(o.fds_export_ips, rom) || is_the_image(o.fds_import_ips, rom))
        return false;
    if (!save_paths_distinct(save, o.fds_export_ips)) {
        std::fprintf(stderr, "the disk save and --fds-export-ips must be different files\n");
        return false;
    }
    // The window's own disk save, known only now (--save-file was checked
    // with the other outputs).
    if (save == s_default_save && !host_save_check("the disk save", save, FILE_ROLE_SAVE, window, stderr))
        return false;
    s_save_path = save;
    // The save is opened on the loaded disk and before the assist starts, so the assist counts
    // headers on the sides as the save left them.
    if (!fds_save_open(save, o.fds_import_ips, o.fds_export_ips, image, image_size, &o.fds)) return false;
    if (!fds_hle_host_startup(o.fds_hle, o.assist, bios.path, bios.crc32)) return false;

    // The made-up cartridge record of the disk system.
    *info = cart_info{};
    info->prg_rom = 8192;
    info->prg_ram = 32768;
    info->chr_ram = 8192;
    info->mapper = 20;
    info->mirroring = 1;

    const uint32_t sides = cyc_fds_side_count();
    // A negative side number means that no side is in the drive.
    std::printf("fds: %s, %u side%s, BIOS %s (CRC32 %08X), drive %s\n", rom, sides, sides == 1 ? "" : "s",
                bios.path, bios.crc32, cyc_fds_side() < 0 ? "empty" : "loaded");
    return true;
}

const char* fds_host_save_path() { return s_save_path; }

void fds_host_exit_line() {
    const uint32_t saves = fds_saves_written();
    std::printf("fds: side %d in the drive at exit, %u disk bytes written, %u disk save%s written%s%s, %llu FDS "
                "events recorded\n",
                cyc_fds_side(), cyc_fds_disk_writes(), saves, saves == 1 ? "" : "s",
                s_save_path ? " to " : " (no --save-file: in memory only)", s_save_path ? s_save_path : "",
                (unsigned long long)cyc_ring_total());
}

void fds_host_hle_line(long load_frames, double load_seconds, bool realtime, double run_seconds) {
    cyc_fds_hle_report r{};
    cyc_fds_hle_status(&r);
    auto plural = [](uint32_t n) { return n == 1 ? "" : "s"; };
    // The first time is what the load frames would last at normal speed, the second what they
    // took: 600 frames are 10.00 s, however fast the host ran them.
    std::printf("fds hle: %s; %u disk-ID request%s seen, %u auto swap%s, %u disk bump%s, %u load span%s, %ld load "
                "frames (%.2f s at 60 fps) took %.2f s%s; run %.2f s\n",
                cyc_host_hle_text(), r.id_requests, plural(r.id_requests), r.swaps, plural(r.swaps), r.bumps,
                plural(r.bumps), r.spans, plural(r.spans), load_frames, double(load_frames) * cyc_frame_seconds(),
                load_seconds, realtime ? " (paced)" : " (unpaced)", run_seconds);
}
