// STAND-IN until the board framework and the disk system land: the native
// execution gate of the board framework and the disk system's frame-end calls.
#pragma once
#include <cstdint>

// PRG ROM (not RAM, not open bus) is mapped at the address; false below $8000.
bool hw_prg_is_rom(uint16_t address);
// False only while the CPU PRG mapping follows the PPU address bus.
bool hw_prg_is_stable();
// The loaded board is the disk system (board 20).
bool cyc_is_fds();
void fds_audio_frame_end();
void fds_hle_frame_end();
