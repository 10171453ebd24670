// The provider of a build with this game's extras (in place of the build
// without extras).
#include "extensions/game/ferl_extras.h"

const cyc_extras* cyc_host_extras() { return &ferl_game::EXTRAS; }
