// Lines of the text files a user writes for a run: the pad, Zapper and
// virtual-pad scripts and the BIOS's ".toml" side file.
#pragma once
#include <cstddef>
#include <cstdio>

// The longest line kept; the rest of a longer line is dropped.
constexpr size_t TEXT_LINE_MAX_CHARS = 255;

// One line of at most TEXT_LINE_MAX_CHARS characters into line, its line end
// kept; the rest of a longer line is read and dropped, never read as a line
// of its own. False at the end of the file.
// A NUL byte is a character of the line like any other: the line is counted
// by what was read, not by where the first NUL stands (the parsers then stop
// at it).
bool read_text_line(FILE* f, char (&line)[TEXT_LINE_MAX_CHARS + 1]);
