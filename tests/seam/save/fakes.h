// Stand-ins for the saves' neighbours: save slots held in memory, and an OS
// layer that works on real files but can be told to fail at one step.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace savefake {
enum fault { NONE, CREATE, OPEN_STREAM, WRITE, COMMIT, RENAME, COPY, COPY_NOTHING };
extern fault fail_at;  // WRITE makes the stream a full device
extern bool copy_in;   // the target takes the new content by a copy, not a rename
extern std::string module_path;  // "" : the program's path cannot be had
extern std::vector<std::string> created;  // temporary names created, in order
extern std::vector<uint8_t> slots[2];     // slot contents; size 0 = none
extern bool refuse_import, refuse_export;
extern int imports;
void reset();
}  // namespace savefake
