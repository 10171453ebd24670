// The front-ends record, filled by the program's main.
#include "host/front_end.h"

host_front_ends cyc_host_front;
