// Recording stand-ins for the DMA's bus: every transfer a stolen cycle makes is
// appended to one string as a token ("d" dummy read of the CPU's address,
// "rNN" OAM source read of index NN, "w" $2004 write, "f" DMC fetch).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace dmafake {
extern std::string bus;
extern uint8_t oam_page;
// Called on every bus transfer (address, write) before it is recorded.
extern std::function<void(uint16_t, bool)> on_transfer;
// Called at tick 0 of every cycle, before the APU's step.
extern std::function<void()> on_tick0;
void reset();
}  // namespace dmafake
