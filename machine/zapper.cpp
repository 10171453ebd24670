#include "machine/zapper.h"

#include <cstring>

zapper_state hw_zapper;

bool cyc_zapper_attach(unsigned port) {
    if (port > 2) return false;
    std::memset(&hw_zapper, 0, sizeof hw_zapper);
    hw_zapper.x = hw_zapper.y = -1;
    hw_zapper.port = uint8_t(port);
    return true;
}

bool hw_zapper_port_read(int port, uint8_t* out) {
    if (hw_zapper.port == 0 || hw_zapper.port != port + 1) return false;
    bool light = hw_zapper.clock < hw_zapper.light_until;
    *out = uint8_t((hw_zapper.trigger ? 0x10 : 0) | (light ? 0 : 0x08));
    return true;
}
