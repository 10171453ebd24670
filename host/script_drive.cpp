// The drive the disk events and the host's save-state chunk act on: the
// disk program's drive when one is loaded, else an empty drive without
// sides (every insert and select is refused, every eject finds it empty).
// Eject and insert are the host's own, so they tell the loading assist.
#include "cart/fds_media.h"
#include "host/fds_save.h"
#include "host/scripts.h"
#include "machine/console.h"

int32_t host_drive_side() { return cyc_is_fds() ? cyc_fds_side() : -1; }
int32_t host_drive_side_count() { return cyc_is_fds() ? int32_t(cyc_fds_side_count()) : 0; }
bool host_drive_eject() { return cyc_is_fds() && cyc_fds_eject(); }
bool host_drive_insert(int32_t side) { return cyc_is_fds() && side >= 0 && cyc_fds_insert(uint32_t(side)); }
void host_drive_save_on_eject() {
    if (cyc_is_fds()) fds_save_flush(2);
}
