// Capture of the background layer alone, fed by the PPU at every output pixel
// while it is on, and kept in save states under the hook "cyc.background" as a
// "BG01" record: the magic, the four pipeline bytes (each below 64) and the
// 256 x 240 colour indices (each below 512), little-endian.
#pragma once
#include <cstdint>

// cyc_background_enabled and the PPU's colour pipeline cyc_background_pipe.
#include "machine/ppu.h"

// The captured background: 9-bit colour indices like hw_frame_index.
extern uint16_t background_frame[256 * 240];

inline constexpr uint32_t CYC_BACKGROUND_RECORD_BYTES = 8 + 256 * 240 * 2;  // 122888

// Switches capture on or off; the first switch-on registers the save-state
// hook (a failed registration ends the process with exit code 2). Either way
// the pipeline and the captured frame are cleared.
void cyc_render_capture_background(bool on);
// Called for every output pixel while capture is on (pixel index y * 256 + x;
// emphasis the pixel's three bits in the frame's red, green, blue order).
void cyc_render_background_output(int index, uint8_t emphasis, uint8_t greyscale);
// The captured background as 256 x 240 ARGB pixels; false (nothing written)
// while capture is off.
bool cyc_render_background(uint32_t* out);

// The save-state hook. Save: 0 with capture off, the record's size when it
// fits in capacity, else 0xFFFFFFFF (does not fit). Load: with capture off
// only an empty payload is accepted; otherwise a whole valid record, taken
// over only when every check passed. Validate: load's checks alone.
uint32_t cyc_background_state_save(uint8_t* buffer, uint32_t capacity);
int cyc_background_state_load(const uint8_t* data, uint32_t length);
int cyc_background_state_validate(const uint8_t* data, uint32_t length);
