// This build has no disk system (disk images are refused when loaded), so no
// disk program ever runs and neither frame end has anything to do.
#include "cart/fds_frame.h"

void fds_audio_frame_end() {}
void fds_hle_frame_end() {}
