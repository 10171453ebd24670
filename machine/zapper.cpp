// Stand-in Zapper: never attached.
#include "machine/zapper.h"

bool hw_zapper_port_read(int, uint8_t*) { return false; }
