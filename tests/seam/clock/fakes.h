// Recording stand-ins for the clock's neighbours: every event the clock
// causes is appended to one string, one letter per event.
#pragma once
#include <cstdint>
#include <string>

namespace clockfake {
extern std::string events;
extern int dma_stalls_left;   // stall cycles the DMA still wants
extern int dots, half_dots;
// What the PPU reports as its quiet dots (0: it never runs behind); owed
// steps run between '[' and ']'.
extern uint32_t quiet_dots;
void reset();
}  // namespace clockfake
