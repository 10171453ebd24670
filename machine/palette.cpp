// Stand-in palette until the palette synthesis lands: the table the Zapper
// and the frame conversion read, left black.
#include "machine/palette.h"

uint32_t hw_palette_argb[512];
