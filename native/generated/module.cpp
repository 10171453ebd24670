// The generated module that names no program: every symbol of the module
// contract, no translated unit, no RAM view and no hook site. With it the
// runtime runs any image, everything on the interpreter.
#include "native/module.h"
#include "native/native_entry.h"

const char* const cyc_native_program_name = nullptr;
const char* const cyc_native_display_name = nullptr;
const uint32_t cyc_native_prg_hash = 0;
const uint32_t cyc_native_cart_hash = 0;
const uint8_t cyc_native_console = 0;
const uint32_t cyc_native_fds_bios_crc32 = 0;
const char* const cyc_native_fds_bios_path = nullptr;
const char* const cyc_native_fds_image_path = nullptr;
const char* const cyc_native_fds_hle = nullptr;

const cyc_ram_view* const cyc_native_ram_views[1] = {nullptr};
const uint32_t cyc_native_ram_view_count = 0;

// One all-zero row; it is not a site.
const cyc_hook_site cyc_native_hook_sites[1] = {};
const uint32_t cyc_native_hook_site_count = 0;

const cyc_native_view VIEWS[CYC_NATIVE_PAGES][CYC_NATIVE_SLOTS] = {};
