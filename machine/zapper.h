// Zapper light gun on a controller port, and the Datach barcode reader's
// code entry.
#pragma once
#include <cstddef>
#include <cstdint>

struct zapper_state {
    uint64_t clock;        // PPU dots counted while a Zapper is attached
    uint64_t light_until;  // the sensor sees light while clock < light_until
    int16_t x;             // aim column 0-255, or -1 off screen
    int16_t y;             // aim row 0-239, or -1 off screen
    uint8_t port;          // 0 none, 1 port 1 ($4016), 2 port 2 ($4017)
    uint8_t trigger;
    uint8_t zero[2];
};
static_assert(sizeof(zapper_state) == 24, "zapper_state is a file format");
static_assert(offsetof(zapper_state, light_until) == 0x08);
static_assert(offsetof(zapper_state, x) == 0x10 && offsetof(zapper_state, y) == 0x12);
static_assert(offsetof(zapper_state, port) == 0x14);
static_assert(offsetof(zapper_state, trigger) == 0x15);
static_assert(offsetof(zapper_state, zero) == 0x16);

extern zapper_state hw_zapper;

// The host's view of the gun.
struct cyc_zapper_info {
    int32_t port;
    int32_t x;
    int32_t y;
    uint8_t trigger;  // 0 or 1
    uint8_t light;    // 0 or 1: light sensed now
};

// When the Zapper is attached to `port`, stores its port byte (trigger bit 4,
// no-light bit 3) in *out and returns true.
bool hw_zapper_port_read(int port, uint8_t* out);
// Every pixel the PPU outputs while a Zapper is attached (x, y, 9-bit colour index).
void hw_zapper_pixel(int x, int y, uint16_t index);

// Attaches the gun to port 1 or 2, or detaches it (0), with timers cleared,
// aim off screen and the trigger released; false for other ports.
bool cyc_zapper_attach(unsigned int port);
// Aims at (x, y), or off screen when outside 256 x 240; stores the trigger.
void cyc_set_zapper(unsigned int x, int y, uint8_t trigger);
void cyc_zapper_state(cyc_zapper_info* out);

// Starts sending an EAN-13, EAN-8 or UPC-A code to the Datach reader, one
// module per `cycles_per_module` CPU cycles from now. False (nothing
// changes) unless the board is the Datach and the code is well formed with a
// valid check digit.
bool cyc_scan_barcode(const char* digits, unsigned int cycles_per_module);
