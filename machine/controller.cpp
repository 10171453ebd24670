// The two standard controller ports: $4016 strobe, one 8-bit shift register per
// port, serial reads through $4016/$4017. Loading and shifting follow the APU's
// get/put cycle, so the state lives in the APU record.
#include "machine/apu_internal.h"

void apu_controller_step(bool get) {
    if (apu.strobe) {
        apu.shift_delay[0] = apu.shift_delay[1] = 0;
    } else {
        // A read's shift lands two steps after the read.
        for (int p = 0; p < 2; ++p) {
            if (apu.shift_delay[p] && --apu.shift_delay[p] == 0)
                apu.shift[p] = uint8_t(apu.shift[p] << 1 | 1);
        }
    }
    if (!get) return;
    if (!apu.strobe) {
        apu.strobed = 0;
    } else if (!apu.strobed) {
        apu.strobed = 1;
        apu.shift[0] = apu.buttons[0];
        apu.shift[1] = apu.buttons[1];
    }
}

uint8_t apu_read_controller(int port) {
    port &= 1;
    apu_sync();
    // The shift is made by full steps.
    apu.quiet_steps = 0;
    apu.shift_delay[port] = 2;
    apu.strobed = 0;
    return apu.shift[port] >> 7;
}

void hw_set_controller(int port, uint8_t value) { apu.buttons[port & 1] = value; }
