// Stand-in for the run loop's native-execution switch until the run loop
// lands.
#include "host/standins.h"

uint8_t cyc_run_native = 1;
