// File names of numbered pictures: "shots/a.png" at frame 12 becomes
// "shots/a_00012.png".
#pragma once
#include <cstddef>

// Writes into out (1024 bytes) the path with "_" and the frame index (at least
// five digits) inserted before its extension. The extension is the part from
// the last "." after the last "/" or "\"; a name without one gets ".png".
void numbered_path(char* out, const char* path, long frame);

// The two parts numbered_path puts around "_" and the frame index: the first
// *stem_length bytes of path, and the extension (the path's own, or ".png").
void numbered_parts(const char* path, size_t* stem_length, const char** extension);
