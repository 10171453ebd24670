// The Zapper's inputs from outside: pointer positions of the window (any
// float, picture widths of the three views) mapped to the gun's aim, the
// trigger, and the port the gun is attached to; when the input asks, the
// machine runs a frame on the last aim (a frame costs as much as hundreds of
// cases without one).
//
// Checked besides "no crash":
// - an aim is on the 256 x 240 console picture or off screen (-1, -1), never
//   between; the picture position likewise;
// - the gun reports what was set, and its port byte carries the trigger;
// - aimed off screen for a whole frame, the gun senses no light.
#include <cmath>
#include <cstring>

#include "fuzz_check.h"
#include "machine/zapper.h"
#include "nes_rom.h"
#include "window/window_logic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = fuzz_power_on(fuzz_rom_image());
    FUZZ_CHECK(ready);
    if (size < 2) return 0;
    const unsigned port = data[0] % 4;  // 3 is refused
    const int width = 256 + 2 * (data[1] & 0x3F);  // original, wider views
    const int origin = (width - 256) / 2;
    FUZZ_CHECK(cyc_zapper_attach(port) == (port <= 2));
    if (port > 2) return 0;
    FUZZ_CHECK(hw_zapper.port == port && hw_zapper.x == -1 && hw_zapper.y == -1 && !hw_zapper.trigger);

    bool ever_on_screen = false;
    for (size_t at = 2; at + 9 <= size; at += 9) {
        float lx, ly;
        std::memcpy(&lx, data + at, 4);
        std::memcpy(&ly, data + at + 4, 4);
        const uint8_t trigger = data[at + 8] & 1;
        int nx, ny, px, py;
        window_zapper_map(lx, ly, width, 240, origin, &nx, &ny, &px, &py);
        FUZZ_CHECK((nx >= 0 && nx < 256 && ny >= 0 && ny < 240) || (nx == -1 && ny == -1));
        FUZZ_CHECK((px >= 0 && px < width && py >= 0 && py < 240) || (px == -1 && py == -1));
        if (nx >= 0) FUZZ_CHECK(px == nx + origin && py == ny);
        cyc_set_zapper(unsigned(nx), ny, trigger);
        cyc_zapper_info info;
        cyc_zapper_state(&info);
        FUZZ_CHECK(info.port == int32_t(port) && info.x == nx && info.y == ny && info.trigger == trigger);
        ever_on_screen |= nx >= 0;
        uint8_t byte = 0;
        const bool attached = hw_zapper_port_read(int(port) - 1, &byte);
        FUZZ_CHECK(attached == (port != 0));
        if (attached) FUZZ_CHECK(bool(byte & 0x10) == bool(trigger) && (byte & ~0x18) == 0);
    }
    if (!(data[1] & 0x40)) return 0;
    cyc_run_frame();
    if (port && !ever_on_screen) {
        uint8_t byte = 0;
        FUZZ_CHECK(hw_zapper_port_read(int(port) - 1, &byte));
        FUZZ_CHECK(byte & 0x08);
    }
    return 0;
}
