// Zapper light gun on a controller port.
// (The record and attach are final; light sensing lands with the Zapper work.)
#pragma once
#include <cstddef>
#include <cstdint>

struct zapper_state {
    uint64_t clock;        // PPU dots counted while attached
    uint64_t light_until;  // the sensor sees light while clock < light_until
    int16_t x, y;          // aim, or -1 when off screen
    uint8_t port;          // 0 none, 1 $4016, 2 $4017
    uint8_t trigger;
    uint8_t zero[2];
};
static_assert(sizeof(zapper_state) == 24, "zapper_state is a file format");
static_assert(offsetof(zapper_state, x) == 0x10 && offsetof(zapper_state, port) == 0x14);
static_assert(offsetof(zapper_state, trigger) == 0x15 && offsetof(zapper_state, zero) == 0x16);

extern zapper_state hw_zapper;

// 0 detaches; 1 or 2 attach to that port with the aim off screen.
bool cyc_zapper_attach(unsigned port);

// When the Zapper is attached to `port` (0 or 1), stores its port byte
// (trigger bit 4, no-light bit 3) in *out and returns true.
bool hw_zapper_port_read(int port, uint8_t* out);
