// The loading assist has no work of its own at a frame end in this build;
// the disk audio's frame end lives with the audio.
#include "cart/fds_frame.h"

void fds_hle_frame_end() {}
