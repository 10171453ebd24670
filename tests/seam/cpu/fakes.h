// A recording stand-in for the CPU bus: a flat 64 KB memory, one record per
// bus cycle, and scripted interrupt inputs and DMA stalls per cycle number.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cpufake {

struct cycle {
    char kind;       // 'I' idle, 'R' read, 'W' write, 'F' opcode fetch
    uint16_t addr;
    uint8_t value;   // byte read or written
    char poll;       // probe mode: 'p' poll, 'k' NMI latched with a pending IRQ kept, 0 none
    bool last;
    bool traced;     // the instruction trace was reported inside this cycle
};

extern uint8_t mem[0x10000];
extern std::vector<cycle> cycles;

// Cycle numbers count hw_cycle_start calls from 1 since reset().
extern int cycle_number;  // the current cycle's number
// Bracket faults seen: a cycle inside a cycle, a transfer outside its cycle
// or at another address, two transfers in one cycle, a finish without a start.
extern int violations;
extern int irq_from;      // the IRQ line is high from this cycle on (0: never)
extern int irq_until;     // ... and low again from this cycle on (0: never)
extern int nmi_from;      // the NMI input is high from this cycle on (0: never)
extern int stall_at;      // this cycle reports one DMA stall before its transfer (0: never)
// Probe mode: every cycle pretends an NMI edge and a pending IRQ with the line
// low, so the record shows exactly which cycles poll and how; the CPU's real
// interrupt bytes are restored before the data transfer.
extern bool probe;

struct trace_call {
    uint16_t pc;
    uint8_t a, x, y, s, p;
};
extern std::vector<trace_call> traces;

// Clears memory, records and scripts (not the violation count).
void reset();
// The cycles as "F8000 R8001 W0010=05 ..." with 'p'/'k' for polls (probe
// mode) and '!' for the last cycle of an instruction.
std::string render();

}  // namespace cpufake
