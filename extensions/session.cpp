// Stand-in until the session layer lands: a build without game extras.
#include "extensions/session.h"

const cyc_extras* cyc_session_extras() { return nullptr; }
