// Video width modes: the presented width, the mode it came from and the
// deferral of changes while a window is up.
#include "extensions/video_modes.h"

#include <cmath>
#include <cstdint>

#include "machine/ring.h"

namespace {

// Turns mode choices, explicit widths and window sizes into one even picture width. Requests end
// in commit, which applies the width at once while no window is up and otherwise parks it in
// s_pending_width. The window loop then calls cyc_video_apply_pending between frames to take it
// over. s_mode changes at once even when the width waits, so mode and width can differ until then.
int32_t s_mode = CYC_VIDEO_STOCK;
int32_t s_width = CYC_VIDEO_MIN_WIDTH;
int32_t s_pending_width = CYC_VIDEO_MIN_WIDTH;
uint8_t s_pending = 0;
uint8_t s_window = 0;
int32_t s_draw_w = 0;
int32_t s_draw_h = 0;

constexpr double ASPECT_MIN = 16.0 / 15.0;
constexpr double ASPECT_MAX = 32.0 / 9.0;

int clamp_width(int w) {
    return w < CYC_VIDEO_MIN_WIDTH ? CYC_VIDEO_MIN_WIDTH : w > CYC_VIDEO_MAX_WIDTH ? CYC_VIDEO_MAX_WIDTH : w;
}

int mode_width(int mode) {
    double aspect;
    switch (mode) {
        case CYC_VIDEO_16_9: aspect = 16.0 / 9.0; break;
        case CYC_VIDEO_21_9: aspect = 21.0 / 9.0; break;
        case CYC_VIDEO_32_9: aspect = ASPECT_MAX; break;
        case CYC_VIDEO_FIT:
            if (s_draw_w < 1 || s_draw_h < 1) {
                aspect = ASPECT_MIN;
            } else {
                aspect = double(s_draw_w) / double(s_draw_h);
                aspect = aspect < ASPECT_MIN ? ASPECT_MIN : aspect > ASPECT_MAX ? ASPECT_MAX : aspect;
            }
            break;
        default: return CYC_VIDEO_MIN_WIDTH;
    }
    // Rounding half the width and doubling it keeps the result even: 16:9 gives 213.33, so 213 and
    // a width of 426; 32:9 gives 426.67, so 427 and 854.
    return clamp_width(2 * int(std::floor(aspect * 240.0 * 0.5 + 0.5)));
}

// The ring event's extra: the drawable width behind a fit-mode width.
uint32_t drawable_extra() { return s_mode == CYC_VIDEO_FIT && s_draw_w > 0 ? uint32_t(s_draw_w) : 0; }

void push_event(int width, int mode) {
    cyc_ring_push_len(RING_VIDEO, uint16_t(width), uint32_t(mode), drawable_extra());
}

// `mode` is what the event names: the mode, or 0 for an explicit request.
void commit(int w, int mode) {
    if (s_window) {
        s_pending_width = w;
        // Only the latest request counts, and asking for the current width again cancels a waiting
        // change.
        s_pending = w != s_width;
        return;
    }
    if (w != s_width) {
        s_width = w;
        push_event(w, mode);
    }
    s_pending = 0;
}

}  // namespace

void cyc_video_set_mode(int mode) {
    if (mode < CYC_VIDEO_STOCK || mode > CYC_VIDEO_FIT) return;
    s_mode = mode;
    commit(mode_width(mode), mode);
}

void cyc_video_request_width(int pixels) {
    s_mode = CYC_VIDEO_STOCK;
    // Clearing the low bit cannot go below the minimum, as 256 is even; 427 becomes 426.
    commit(clamp_width(pixels) & ~1, 0);
}

void cyc_video_window_ready() { s_window = 1; }

void cyc_video_window_resized(int width, int height) {
    s_draw_w = width;
    s_draw_h = height;
    if (s_mode == CYC_VIDEO_FIT) commit(mode_width(CYC_VIDEO_FIT), CYC_VIDEO_FIT);
}

bool cyc_video_apply_pending() {
    if (!s_pending) return false;
    s_pending = 0;
    if (s_pending_width == s_width) return false;
    s_width = s_pending_width;
    // s_mode belongs to the latest request and is 0 after an explicit width, so the event carries
    // what commit would have pushed.
    push_event(s_width, s_mode);
    return true;
}

int cyc_video_width() { return s_width; }

int cyc_video_mode() { return s_mode; }

int cyc_video_native_x0() { return (s_width - CYC_VIDEO_MIN_WIDTH) / 2; }

void cyc_video_reset() {
    s_mode = CYC_VIDEO_STOCK;
    s_width = s_pending_width = CYC_VIDEO_MIN_WIDTH;
    s_pending = 0;
    s_window = 0;
    s_draw_w = s_draw_h = 0;
}
