// The host's section of a save state (frame, last selected disk side,
// disk-button state), installed right after power-on.
#pragma once
#include <cstdint>

#include "extensions/state_file.h"

extern const cyc_state_host HOST_STATE;
// The frame restored by the last applied section; the headless run continues
// counting from it.
extern int32_t s_loaded_frame;
