// Zapper light gun on a controller port. (Stand-in until the Zapper lands.)
#pragma once
#include <cstdint>

// When the Zapper is attached to `port`, stores its port byte (trigger bit 4,
// no-light bit 3) in *out and returns true.
bool hw_zapper_port_read(int port, uint8_t* out);
