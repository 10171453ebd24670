// Known cartridge dumps whose headers are commonly wrong, searched first row
// to last. Rows are grouped by mapper (210/19, 48/33, 207/80, 185, 152/70,
// 154/88, 78, 16, 159/16, 157/16, 21, 23, 25, 1, 155, 2, 4), ascending crc32
// inside a group. This build carries no dump data, so the header corrections
// that depend on it never match.
#include "machine/ines.h"

namespace {
const known_dump ROWS[1] = {};
}

const known_dump* const nes_known_dumps = ROWS;
const size_t nes_known_dump_count = 0;
