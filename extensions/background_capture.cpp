// This build has no compositor to feed, so background capture stays off and
// the per-pixel entry stores nothing.
#include "extensions/background_capture.h"

uint8_t cyc_background_enabled;
uint8_t cyc_background_pipe[4];

void cyc_render_background_output(int, uint8_t, uint8_t) {}
