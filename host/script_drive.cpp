// The drive the disk events act on. This build has no disk system: the drive
// is always empty and has no sides, so every insert and select is refused and
// every eject finds the drive empty.
#include "host/scripts.h"

int32_t host_drive_side() { return -1; }
int32_t host_drive_side_count() { return 0; }
bool host_drive_eject() { return false; }
bool host_drive_insert(int32_t) { return false; }
void host_drive_save_on_eject() {}
