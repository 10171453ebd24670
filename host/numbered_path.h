// File names of numbered pictures: "shots/a.png" at frame 12 becomes
// "shots/a_00012.png".
#pragma once

// Writes into out (1024 bytes) the path with "_" and the frame index (at least
// five digits) inserted before its extension. The extension is the part from
// the last "." after the last "/" or "\"; a name without one gets ".png".
void numbered_path(char* out, const char* path, long frame);
