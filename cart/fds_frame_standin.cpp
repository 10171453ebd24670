// STAND-IN: see fds_frame_standin.h. Weak, do-nothing definitions.
#include "cart/fds_frame_standin.h"

__attribute__((weak)) void fds_audio_frame_end() {}
__attribute__((weak)) void fds_hle_frame_end() {}
