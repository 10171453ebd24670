// ===========================================================================
// STAND-INS, TO BE DELETED WHEN THEIR OWNERS LAND.
// Machine-side and host calls the window makes that are not in the tree yet:
// console API (audio switch, controller ports, frame picture, frame period),
// run loop, generated module constant, input-script replay,
// BIOS check, diagnostics error line. The stand-in machine "runs" a frame by
// advancing the frame stamp and putting a frame's worth of silent samples
// through the audio output stage at the enabled rate; the picture is a test
// pattern that moves with the frame.
// ===========================================================================
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host_pending.h"
#include "machine/apu.h"
#include "machine/audio_out.h"
#include "machine/console_pending.h"
#include "machine/ring.h"
#include "machine/zapper.h"
#include "native/module_pending.h"
#include "native/run_pending.h"

namespace {
constexpr double NTSC_FRAME_SECONDS = 0.016639267339780495;
uint32_t s_standin_picture[256 * 240];
int s_standin_rate = 0;
double s_standin_sample_debt = 0;
}  // namespace

// Weak: the run loop and the generated module define these for real. The
// frame stand-in stays until the PPU ends frames (the run loop then replaces it).
__attribute__((weak)) uint64_t cyc_run_native_cycles = 0;
__attribute__((weak)) extern const uint32_t cyc_native_fds_bios_crc32 = 0;

void cyc_run_frame() {
    cyc_ring_frame++;
    if (s_standin_rate > 0 && apu_audio_on()) {
        s_standin_sample_debt += s_standin_rate * NTSC_FRAME_SECONDS;
        int n = (int)s_standin_sample_debt;
        s_standin_sample_debt -= n;
        for (int i = 0; i < n; i++) apu_debug_emit(0.0);
    }
}

bool cyc_audio_enable(int rate) {
    s_standin_rate = rate > 0 ? rate : 0;
    s_standin_sample_debt = 0;
    apu_audio_enable(rate > 0, rate);
    return rate > 0;
}

void cyc_set_controller(int port, uint8_t buttons) { hw_set_controller(port, buttons); }

const uint32_t* cyc_frame_argb() {
    uint32_t f = cyc_ring_frame & 0xFF;
    for (uint32_t y = 0; y < 240; y++)
        for (uint32_t x = 0; x < 256; x++) s_standin_picture[y * 256 + x] = 0xFF000000u | x << 16 | y << 8 | f;
    return s_standin_picture;
}

double cyc_frame_seconds() { return NTSC_FRAME_SECONDS; }

bool cyc_fds_image_file(const char*) { return false; }
uint8_t cyc_host_window_replay(uint32_t, uint8_t*, int) { return 0; }

void cyc_diagnostics_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
