// This build has no compositor: the presented picture is always the
// console's own 256 x 240 frame, centred when a wider picture is shown, and
// no frame is counted as composed, pillarboxed or native.
#include "extensions/presentation.h"

#include "machine/console.h"

void cyc_render_stats(cyc_render_counts* out) { *out = cyc_render_counts{}; }

const uint32_t* cyc_render_present(int* width, int* height) {
    *width = 256;
    *height = 240;
    return cyc_frame_argb();
}

int cyc_render_native_origin(int width) { return width <= 256 ? 0 : (width - 256) / 2; }

void cyc_render_frame_done() {}
