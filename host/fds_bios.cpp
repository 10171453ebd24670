// This build has no disk system (disk images are refused when loaded), so no
// file is taken for a disk image and no BIOS is ever looked for.
#include "host/fds_bios.h"

bool cyc_fds_image_file(const char*) { return false; }
