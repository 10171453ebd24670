// A generated module that names its program, for the build-match tests: its
// metadata digest is that of an NROM-256 image with 8 KB CHR ROM and vertical
// mirroring (iNES header), and its PRG hash matches no image. It translates
// nothing.
#include "native/module.h"
#include "native/native_entry.h"

const char* const cyc_native_program_name = "headless_frames";
const char* const cyc_native_display_name = nullptr;
const uint32_t cyc_native_prg_hash = 0x12345678u;
const uint32_t cyc_native_cart_hash = 0xF9A1D004u;
const uint8_t cyc_native_console = 0;
const uint32_t cyc_native_fds_bios_crc32 = 0;
const char* const cyc_native_fds_bios_path = nullptr;
const char* const cyc_native_fds_image_path = nullptr;
const char* const cyc_native_fds_hle = nullptr;
const cyc_ram_view* const cyc_native_ram_views[1] = {nullptr};
const uint32_t cyc_native_ram_view_count = 0;
const cyc_hook_site cyc_native_hook_sites[1] = {};
const uint32_t cyc_native_hook_site_count = 0;
const cyc_native_view VIEWS[CYC_NATIVE_PAGES][CYC_NATIVE_SLOTS] = {};
