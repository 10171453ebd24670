// The disk system's work at the end of every frame of a disk program, called
// by the run loop: the disk audio's report and the loading assist's step.
#pragma once

void fds_audio_frame_end();
void fds_hle_frame_end();
