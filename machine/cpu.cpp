// CPU core: power-on, NMI edge detector, interrupt sequence, JAM.
#include "machine/cpu.h"

cpu_state cpu;
uint8_t (*cyc_cpu_ram_read_policy)(uint16_t, uint16_t, uint8_t);
void (*cyc_cpu_rts_observer)();

void cpu_nmi_input(uint8_t level) {
    if (level && !cpu.nmi_line) cpu.nmi_pending = 1;
    cpu.nmi_line = level;
}
