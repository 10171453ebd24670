// Recording stand-ins for the session layer's neighbours (hook sites,
// presentation, diagnostics, ring, console and mod API): every call is
// appended to one log.
#pragma once
#include <string>

namespace sessionfake {
extern std::string log;
extern bool hooks_valid;
extern bool diagnostics_active;
void reset();
}  // namespace sessionfake
