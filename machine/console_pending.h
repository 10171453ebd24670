// PENDING: console-API and PPU calls the window makes that are not in
// the tree yet. Declarations under the owners' names and
// signatures; their definitions are stand-ins in window/standins_pending.cpp.
// When the owners land, their headers take over and this file goes.
#pragma once
#include <cstdint>

#include "machine/zapper.h"  // the light gun as the hosts see it

// Audio output on at `rate` Hz when rate > 0, else off; returns rate > 0.
bool cyc_audio_enable(int rate);
// Controller port 0 or 1: bit 7 A, 6 B, 5 Select, 4 Start, 3 Up, 2 Down, 1 Left, 0 Right.
void cyc_set_controller(int port, uint8_t buttons);
// The last frame as 256 x 240 ARGB pixels.
const uint32_t* cyc_frame_argb();
// Frame period of the running region in seconds.
double cyc_frame_seconds();
// PPU model name printed by the hosts.
const char* cyc_ppu_implementation();
