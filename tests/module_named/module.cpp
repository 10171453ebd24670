// A generated module that names its program, for the build-match tests: its
// metadata digest is that of an NROM-256 image with 8 KB CHR ROM and vertical
// mirroring (iNES header), and its PRG hash matches no image.
#include <cstdint>

#include "host/pending.h"

const char* const cyc_native_program_name = "headless_frames";
const char* const cyc_native_display_name = nullptr;
const uint32_t cyc_native_prg_hash = 0x12345678u;
const uint32_t cyc_native_cart_hash = 0xF9A1D004u;
const uint8_t cyc_native_console = 0;
const char* const cyc_native_fds_image_path = nullptr;
const uint32_t cyc_native_ram_view_count = 0;
const uint32_t cyc_native_hook_site_count = 0;
