// Presentation: the picture the hosts show and write out for each frame.
#pragma once
#include <cstdint>

// How many presented frames were composed, pillarboxed or native.
struct cyc_render_counts {
    uint64_t composed, pillarboxed, native;
};
void cyc_render_stats(cyc_render_counts* out);

// The presented picture: width x 240 ARGB pixels owned by the presentation,
// valid until the next present or frame.
const uint32_t* cyc_render_present(int* width, int* height);
// Left offset of the native picture inside a presented picture of that width.
int cyc_render_native_origin(int width);
// A new frame exists (the next generation of the presented picture).
void cyc_render_frame_done();
