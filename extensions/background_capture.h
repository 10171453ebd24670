// Capture of the background layer alone, fed by the PPU at every output pixel:
// the switch, the PPU's background colour pipeline and the per-pixel entry.
#pragma once
#include <cstdint>

extern uint8_t cyc_background_enabled;
// The PPU's background-only colour pipeline, stage 0 newest, stage 3 output.
extern uint8_t cyc_background_pipe[4];
// Called for every output pixel while capture is on (pixel index y * 256 + x).
void cyc_render_background_output(int index, uint8_t emphasis, uint8_t greyscale);
