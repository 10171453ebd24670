// Numbered output file names: "<name>_<frame>.<ext>" for pictures written
// every N frames.
#pragma once

// Writes the numbered form of path for frame into out (1024 bytes): the name
// is split at the last '.' that follows the last '/' or '\', and the frame is
// put before that dot with at least five digits ("shots/a.png", 12 gives
// "shots/a_00012.png"); a name without an extension gets ".png", so a dot in a
// folder name ("dir.v2/shot") is kept.
void numbered_path(char* out, const char* path, long frame);
