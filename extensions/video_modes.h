// Video width modes: the width of the presented picture (always 240 lines
// high) and the mode it came from: the console's own 256 pixels, three fixed
// aspect ratios, fit-to-window, or an explicit width the game extras ask for.
// While a window is up, changes wait until the window loop applies them
// between frames; every applied change is a "video" event in the event ring.
#pragma once

// Width modes.
enum : int {
    CYC_VIDEO_STOCK = 0,
    CYC_VIDEO_16_9 = 1,
    CYC_VIDEO_21_9 = 2,
    CYC_VIDEO_32_9 = 3,
    CYC_VIDEO_FIT = 4,
};
inline constexpr int CYC_VIDEO_MIN_WIDTH = 256;
inline constexpr int CYC_VIDEO_MAX_WIDTH = 864;

// Sets the mode and recomputes the width; modes outside 0..4 are ignored.
void cyc_video_set_mode(int mode);
// An explicit width (mode 0): clamped to 256..864 and rounded down to even.
void cyc_video_request_width(int pixels);
// The window is up; from then on width changes are deferred.
void cyc_video_window_ready();
// The window's drawable size; in fit mode the width follows it.
void cyc_video_window_resized(int width, int height);
// Applies a deferred width change; true when the width changed.
bool cyc_video_apply_pending();
// The presented width in pixels.
int cyc_video_width();
// The width mode (0 also for explicit widths).
int cyc_video_mode();
// Left offset of the centred native picture: (width - 256) / 2.
int cyc_video_native_x0();
// Test seam: every value back to its start (stock mode, 256, no window).
void cyc_video_reset();
