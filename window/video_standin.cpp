// STAND-IN for the width modes and the presentation until they land: the
// presented picture is always the console's own 256 x 240 frame.
#include "extensions/video_pending.h"
#include "machine/console.h"

void cyc_video_window_ready() {}
void cyc_video_window_resized(int, int) {}
bool cyc_video_apply_pending() { return false; }

const uint32_t* cyc_render_present(int* width, int* height) {
    *width = 256;
    *height = 240;
    return cyc_frame_argb();
}

int cyc_render_native_origin(int width) { return width <= 256 ? 0 : (width - 256) / 2; }
