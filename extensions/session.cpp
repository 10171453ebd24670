// Stand-in until the session layer lands: a build without game extras.
#include "extensions/session.h"

const cyc_extras* cyc_session_extras() { return nullptr; }

// No extras, so no game options.
bool cyc_session_take_option(int, char**, int*, bool*) { return false; }

void cyc_session_print_options(FILE*) {}
