// ===========================================================================
// STAND-INS, TO BE DELETED WHEN THEIR OWNERS LAND.
// Machine-side and host calls the window makes that are not in the tree yet:
// console API, audio output, controller ports, Zapper, run loop, generated
// module constant, input-script replay, BIOS check, diagnostics error line.
// The stand-in machine "runs" a frame by advancing the frame stamp, drawing a
// test pattern that moves with the frame and producing a frame's worth of
// audio samples at the enabled rate; everything else does nothing.
// ===========================================================================
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "extensions/session_standins.h"
#include "host/host_pending.h"
#include "machine/console_pending.h"
#include "native/module_pending.h"
#include "native/run_pending.h"

namespace {
constexpr double NTSC_FRAME_SECONDS = 0.016639267339780495;
constexpr int RING = 32768;
uint32_t s_standin_picture[256 * 240];
int s_standin_rate = 0;
double s_standin_sample_debt = 0;
int s_standin_pending = 0;
long s_standin_phase = 0;
}  // namespace

uint64_t cyc_run_native_cycles = 0;
extern const uint32_t cyc_native_fds_bios_crc32 = 0;

void cyc_run_frame() {
    cyc_ring_frame++;
    if (s_standin_rate > 0) {
        s_standin_sample_debt += s_standin_rate * NTSC_FRAME_SECONDS;
        int n = (int)s_standin_sample_debt;
        s_standin_sample_debt -= n;
        s_standin_pending = s_standin_pending + n > RING ? RING : s_standin_pending + n;
    }
}

bool cyc_audio_enable(int rate) {
    s_standin_rate = rate > 0 ? rate : 0;
    s_standin_pending = 0;
    s_standin_sample_debt = 0;
    return rate > 0;
}

int cyc_audio_read(int16_t* buffer, int n) {
    if (n > s_standin_pending) n = s_standin_pending;
    for (int i = 0; i < n; i++, s_standin_phase++) buffer[i] = (s_standin_phase / 50) & 1 ? 4000 : -4000;
    s_standin_pending -= n;
    return n;
}

void cyc_set_controller(int, uint8_t) {}

const uint32_t* cyc_frame_argb() {
    uint32_t f = cyc_ring_frame & 0xFF;
    for (uint32_t y = 0; y < 240; y++)
        for (uint32_t x = 0; x < 256; x++) s_standin_picture[y * 256 + x] = 0xFF000000u | x << 16 | y << 8 | f;
    return s_standin_picture;
}

double cyc_frame_seconds() { return NTSC_FRAME_SECONDS; }
bool cyc_is_fds() { return false; }
const char* cyc_ppu_implementation() { return "LLE"; }

void cyc_zapper_state(cyc_zapper_info* out) { *out = cyc_zapper_info{0, -1, -1, 0, 0}; }
void cyc_set_zapper(unsigned, int, uint8_t) {}

bool cyc_fds_image_file(const char*) { return false; }
uint8_t cyc_host_window_replay(uint32_t, uint8_t*, int) { return 0; }

void cyc_diagnostics_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
