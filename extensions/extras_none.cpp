// The provider of a build without game extras: no record, so no game
// options, and every session forwarding call does nothing. A game's own
// extras replace this file with a provider that returns their record.
#include "extensions/extras.h"

const cyc_extras* cyc_host_extras() { return nullptr; }
