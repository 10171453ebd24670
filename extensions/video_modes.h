// Video width modes: the width of the presented picture and the window's part
// in changing it. This build has only the console's own 256-pixel width.
#pragma once

// The window is up; from then on width changes are deferred.
void cyc_video_window_ready();
// The window's drawable size.
void cyc_video_window_resized(int width, int height);
// Applies a deferred width change; true when the width changed.
bool cyc_video_apply_pending();
// The presented width in pixels.
int cyc_video_width();
// The width mode: 0 the console's own picture.
int cyc_video_mode();
