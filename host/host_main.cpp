#include "host/host_main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extensions/session.h"
#include "extensions/video_modes.h"
#include "host/build_match.h"
#include "host/diagnostics.h"
#include "host/fds_bios.h"
#include "host/fds_host.h"
#include "host/front_end.h"
#include "host/fds_save.h"
#include "host/image_file.h"
#include "host/scripts.h"
#include "host/state_chunk.h"
#include "host/save.h"
#include "machine/bus.h"
#include "machine/console.h"
#include "machine/ines.h"
#include "machine/loader.h"
#include "machine/ppu.h"
#include "machine/ring.h"
#include "machine/zapper.h"
#include "native/module.h"
#include "native/run.h"
#include "platform/file_out.h"
#include "platform/run_inputs.h"
#include "platform/stop_signals.h"

uint8_t s_saves_enabled = 1;

bool cyc_host_saves_enabled() { return s_saves_enabled != 0; }

namespace {

// The image file, read whole; alive until the process ends.
uint8_t* s_image = nullptr;
size_t s_image_size = 0;


bool ends_with_qd(const char* path) {
    size_t n = std::strlen(path);
    return n >= 3 && (std::strcmp(path + n - 3, ".qd") == 0 || std::strcmp(path + n - 3, ".QD") == 0);
}

// The build-match check of an image whose module names its program.
bool build_matches(const cart_info& info, uint32_t region, bool window) {
    if (!cart_metadata_matches(info, region, cyc_native_cart_hash)) {
        cyc_diagnostics_error("Cartridge metadata differs from the compiled program; regenerate native code\n");
        if (window && cyc_host_front.window_error_box)
            cyc_host_front.window_error_box("Cannot start game",
                              "The ROM cartridge metadata differs from this build. Select the matching original ROM "
                              "in the launcher.");
        return false;
    }
    uint32_t actual = cyc_prg_hash();
    if (actual != cyc_native_prg_hash) {
        cyc_diagnostics_error("PRG ROM does not match the ROM '%s' was recompiled from (hash %08X, expected %08X)\n",
                              cyc_native_program_name, actual, cyc_native_prg_hash);
        if (window && cyc_host_front.window_error_box)
            cyc_host_front.window_error_box("Cannot start game",
                              "The selected ROM's program data differs from this build. Select the matching "
                              "original ROM in the launcher.");
        return false;
    }
    return true;
}

int window_handover(const host_options& o, const char* rom, const char* cart_save, const char* datach_save) {
    if (o.input) {
        if (!load_input(o.input)) return 2;
        window_scripted_input = 1;
    }
    const host_front_ends& f = cyc_host_front;
    if (!f.window_present_out || !f.window_image_path || !f.window_main) {
        std::fprintf(stderr, "this program has no window; run it with --headless\n");
        return 2;
    }
    f.window_present_out(o.present_out, o.present_every);
    f.window_image_path(rom);
    const char* title = cyc_native_display_name  ? cyc_native_display_name
                        : cyc_native_program_name ? cyc_native_program_name
                                                  : rom;
    return host_finish(cart_save, datach_save, f.window_main(title, o.scale));
}

}  // namespace

int host_finish(const char* cart_save, const char* datach_save, int code) {
    // Every save is attempted even when another one failed.
    if (!fds_save_flush_at_exit()) code = 2;
    std::fflush(stdout);
    return save_write_all(cart_save, datach_save) ? code : 2;
}

int host_main(int argc, char** argv) {
    // Lines reach a pipe or file as they are made, so a reader sees progress
    // and a process ended at once loses none (a terminal has this already).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The session layer reports frame heartbeats and the mods step here.
    static const cyc_session_diagnostics diagnostics = {
        cyc_diagnostics_active, cyc_diagnostics_frame, cyc_diagnostics_sync,
        [](const char* text) { cyc_diagnostics_note("%s", text); }};
    cyc_session_set_diagnostics(&diagnostics);
    // A reader that goes away (a pipe, a closed control client) or the
    // file-size limit makes the write fail with its reason; neither ends the
    // process.
    plat_ignore_write_signals();
    host_options o;
    host_options_init(&o);  // the disk options start at their defaults
    cyc_ring_dump_at_exit_from_env();
    // The reference run of the test-ROM suite: every shortcut off.
    if (const char* off = std::getenv("CARVALLEX_NO_SHORTCUTS"); off && std::strcmp(off, "1") == 0)
        hw_shortcuts_off = 1;

    int code = host_parse_options(argc, argv, &o, stderr);
    if (code != 0) return code;
    s_saves_enabled = o.no_save ? 0 : 1;
    const char* rom = o.rom ? o.rom : cyc_native_fds_image_path;
    bool window = !o.headless;
    host_register_inputs(o, rom);
    // A headless run answers SIGINT, SIGTERM and SIGHUP itself from here on,
    // also during the start-up: it ends at a frame's end with its files whole.
    // The window's library turns the first two into a quit request of its own.
    if (!window) plat_stop_signals_install();

    char error[512];
    if (!window && o.mods_root) {
        error[0] = 0;
        if (!cyc_session_mods_init(o.mods_root, error, sizeof error)) {
            cyc_diagnostics_error("%s\n", error);
            return 2;
        }
    } else if (window) {
        uint16_t assist = 0xFFFF;
        const char* config_bios = nullptr;
        if (!cyc_host_front.window_prelaunch) {
            std::fprintf(stderr, "this program has no window; run it with --headless\n");
            return 2;
        }
        int pre = cyc_host_front.window_prelaunch(&rom, o.fds_bios, &assist, &config_bios);
        if (pre == 1) return 0;
        if (pre != 0) return 2;
        o.assist[0] = int8_t(assist & 0xFF);
        o.assist[1] = int8_t(assist >> 8);
        o.config_bios = config_bios;
    }

    // The window's launcher may have chosen another image, and its settings
    // a disk BIOS.
    run_input_add_path(rom, "the image", FILE_ROLE_NONE);
    run_input_add_path(o.config_bios, "the settings' disk BIOS", FILE_ROLE_NONE);

    if (!rom) {
        host_print_usage(stderr, argc > 0 ? argv[0] : nullptr);
        cyc_session_print_options(stderr);
        return 2;
    }

    // Every output is checked and claimed before anything runs: a run never
    // ends after its last frame for a file it could not have written.
    if (!host_outputs_check(o, rom, stderr)) return 2;

    cyc_diagnostics_note("reading selected ROM");
    cart_info info{};
    fds_image_info disk{};
    bool cartridge = false, is_disk = false;
    char why[256] = "";
    if (image_read_file(rom, &s_image, &s_image_size, why, sizeof why)) {
        cartridge = nes_cart_image(s_image, s_image_size, &info);
        // One with no whole side or more sides than a disk has is still a
        // disk image: the disk start-up refuses it with that reason.
        if (!cartridge)
            is_disk = nes_fds_image(s_image, s_image_size, ends_with_qd(rom) ? 3 : 0, &disk) ||
                      disk.status == FDS_STATUS_NO_SIDE || disk.status == FDS_STATUS_TOO_MANY_SIDES;
    }
    if (is_disk) {
        if (o.acccoin || o.spam_page >= 0) {
            std::fprintf(stderr, "--acccoin/--spam need a cartridge\n");
            return 2;
        }
        if (ends_with_qd(rom)) o.fds.qd = 1;
        if (!fds_host_startup(o, rom, window, s_image, s_image_size, &info)) return 2;
    } else if (!cartridge || !cyc_load_ines(s_image, s_image_size)) {
        // Which file and why, so a damaged file can be told from an
        // unsupported board.
        if (s_image) image_cart_refusal(s_image, s_image_size, why, sizeof why);
        cyc_diagnostics_error("%s: %s\n", rom, why);
        cyc_diagnostics_error("cannot load selected ROM (invalid or unsupported cartridge)\n");
        if (window && cyc_host_front.window_error_box)
            cyc_host_front.window_error_box("Cannot start game",
                              "Cannot read the selected ROM, or its cartridge format is unsupported. Select the "
                              "original ROM again in the launcher.");
        return 2;
    }

    uint32_t region = o.region >= 0 ? uint32_t(o.region) : (cyc_cart_region() ? 1u : 0u);
    if (cyc_native_program_name && !build_matches(info, region, window)) return 2;

    // Battery saves. A headless run uses only an explicit --save-file.
    const char* cart_save = is_disk ? nullptr : o.save_file;  // --save-file names a disk save
    const char* datach_save = o.datach_save_file;
    static char default_save[1024];
    if (window && !is_disk && !cart_save && !o.no_save && cyc_nvram_size(0) != 0) {
        // A saves folder that cannot be made (a read-only install) costs the
        // save, not the game: the player is told now.
        errno = 0;
        if (default_save_path(rom, "sav", default_save, sizeof default_save))
            cart_save = default_save;
        else
            host_save_folder_refused("cartridge", errno, stderr);
    }
    if (o.no_save) cart_save = datach_save = nullptr;
    if (!save_paths_distinct(cart_save, rom) || !save_paths_distinct(datach_save, rom)) {
        std::fprintf(stderr, "save files must be different from the ROM image\n");
        return 2;
    }
    if (!save_paths_distinct(cart_save, datach_save)) {
        std::fprintf(stderr, "cartridge and Datach saves must use different files\n");
        return 2;
    }
    // The window's own battery save, known only now (the command line's
    // saves were checked with the other outputs).
    if (cart_save == default_save && !host_save_check("the battery save", cart_save, FILE_ROLE_SAVE, window, stderr))
        return 2;
    if (!save_load(cart_save, 0) || !save_load(datach_save, 1)) return 2;

    if (o.barcode && (o.barcode_frame < 0 || !cyc_scan_barcode(o.barcode, o.barcode_module_cycles))) {
        std::fprintf(stderr,
                     "barcode requires Datach, 8/12/13 digits with valid checksum, and a positive module duration\n");
        return 2;
    }

    if (!window) {
        error[0] = 0;
        if (!cyc_session_mods_start(rom, error, sizeof error)) {
            cyc_diagnostics_error("%s", error);
            return 2;
        }
    }

    int console_type = o.console_given ? o.console : int(cyc_native_console);
    cyc_set_console(console_type);
    if (!cyc_set_region(region)) {
        std::fprintf(stderr, "PAL timing is not supported for FDS\n");
        return 2;
    }
    int max_align = region == 1 ? 4 : 3;
    if (o.align < 0 || o.align > max_align) {
        std::fprintf(stderr, "--align: 0..%d for this region\n", max_align);
        return 2;
    }

    std::printf("ppu: implementation=%s (build-fixed)\n", cyc_ppu_implementation());
    cyc_power_on(unsigned(o.align));
    if (o.zapper_port >= 0 && !cyc_zapper_attach(unsigned(o.zapper_port)))
        return host_finish(cart_save, datach_save, 2);
    cyc_diagnostics_note("machine powered on mapper=%u native_prg_hash=%08X actual_prg_hash=%08X", info.mapper,
                         cyc_native_prg_hash, cyc_prg_hash());
    cyc_run_power_on();
    if (is_disk) fds_save_powered_on();
    cyc_state_set_host(&HOST_STATE);

    if (o.present_w > 0) cyc_video_window_resized(o.present_w, o.present_h);

    cyc_diagnostics_note("initializing game presentation");
    if (!cyc_session_start()) return host_finish(cart_save, datach_save, 2);
    cyc_diagnostics_note("game presentation ready");

    if (o.extra_scanlines >= 0 && !cyc_set_extra_scanlines(unsigned(o.extra_scanlines))) {
        std::fprintf(stderr, "--extra-scanlines requires an MMC1 or MMC3 cartridge\n");
        return host_finish(cart_save, datach_save, 2);
    }

    if (window) return window_handover(o, rom, cart_save, datach_save);

    host_run run{};
    run.options = &o;
    if (info.prg_offset < s_image_size) {
        run.prg = s_image + info.prg_offset;
        run.prg_size = s_image_size - size_t(info.prg_offset);
        if (run.prg_size > info.prg_rom) run.prg_size = info.prg_rom;
    }
    run.cart_save = cart_save;
    run.datach_save = datach_save;
    run.console_type = console_type;
    if (!cyc_host_front.headless_run) {
        std::fprintf(stderr, "this program has no headless run\n");
        return 2;
    }
    return cyc_host_front.headless_run(&run);
}
