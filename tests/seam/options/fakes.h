// Recording stand-ins for the command line's neighbours: the window options,
// the extras' game options and the disk-event schedule.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace optfake {
// (option, value) in the order the window received them.
extern std::vector<std::pair<std::string, std::string>> window_options;
// Game options consumed: "--game-opt" takes a value, "--game-flag" none.
extern std::vector<std::pair<std::string, std::string>> game_options;
// --fds-event values accepted (the fake accepts values beginning "10:").
extern std::vector<std::string> disk_events;
void reset();
}  // namespace optfake
