// ===========================================================================
// STAND-INS, TO BE DELETED WHEN THEIR OWNERS LAND.
// Host calls the window makes that are not in the tree yet: the disk-image
// check, input-script replay and the diagnostics error line.
// ===========================================================================
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host_pending.h"

bool cyc_fds_image_file(const char*) { return false; }
uint8_t cyc_host_window_replay(uint32_t, uint8_t*, int) { return 0; }

void cyc_diagnostics_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
