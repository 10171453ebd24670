// This build has one width mode, the console's own 256-pixel picture: a
// window size never changes it and there is never a deferred change.
#include "extensions/video_modes.h"

void cyc_video_window_ready() {}
void cyc_video_window_resized(int, int) {}
bool cyc_video_apply_pending() { return false; }
int cyc_video_width() { return 256; }
int cyc_video_mode() { return 0; }
