// Stand-in for the window front-end until it lands: options are accepted and
// ignored, the pre-launch step goes on, no box is shown and the window cannot
// be opened.
#include <cstdio>

#include "window/sdl_entry.h"

void cyc_sdl_option(const char*, const char*) {}

int cyc_sdl_prelaunch(const char**, const char*, uint16_t* assist, const char** bios) {
    if (assist) *assist = 0xFFFF;
    if (bios) *bios = nullptr;
    return 0;
}

bool cyc_sdl_error_box(const char*, const char*) { return false; }

void cyc_sdl_present_out(const char*, int32_t) {}

void cyc_sdl_image_path(const char*) {}

int cyc_sdl_main(const char*, int32_t) {
    std::fprintf(stderr, "the window front-end is not part of this build\n");
    return 1;
}
