// PENDING: width modes and presentation entry points the window calls
// (stand-ins in window/video_standin.cpp until they land).
#pragma once
#include <cstdint>

// The window is up; from now on width changes are deferred.
void cyc_video_window_ready();
// The window's drawable size.
void cyc_video_window_resized(int width, int height);
// Applies a deferred width change; true when the width changed.
bool cyc_video_apply_pending();

// The presented picture: width x 240 ARGB pixels owned by the presentation.
const uint32_t* cyc_render_present(int* width, int* height);
// Left offset of the native picture inside a presented picture of that width.
int cyc_render_native_origin(int width);
