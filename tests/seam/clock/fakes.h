// Recording stand-ins for the clock's neighbours: every event the clock
// causes is appended to one string, one letter per event.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace clockfake {
extern std::string events;
extern int dma_stalls_left;   // stall cycles the DMA still wants
extern int dots, half_dots;
// What the PPU reports as its quiet dots (0: it never runs behind); owed
// steps run between '[' and ']'.
extern uint32_t quiet_dots;
// The CPU cycle of every PPU step: the clock's count when the step runs in
// step, the cycle the clock gives an owed step when it runs behind.
extern std::vector<uint64_t> step_cycles;
void reset();
}  // namespace clockfake
