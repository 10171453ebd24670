// STAND-IN until the disk system's audio and loading assist land: their
// frame-end calls, made by the run loop for disk programs.
#pragma once

void fds_audio_frame_end();
void fds_hle_frame_end();
