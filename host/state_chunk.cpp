// This build has no save-state files, so the host's section has nothing to
// save or load: both entries are empty and no frame is ever restored.
#include "host/state_chunk.h"

extern const cyc_state_host HOST_STATE = {nullptr, nullptr};
int32_t s_loaded_frame = 0;
