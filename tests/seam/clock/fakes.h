// Recording stand-ins for the clock's neighbours: every event the clock
// causes is appended to one string, one letter per event.
#pragma once
#include <string>

namespace clockfake {
extern std::string events;
extern int dma_stalls_left;   // stall cycles the DMA still wants
extern int dots, half_dots;
void reset();
}  // namespace clockfake
