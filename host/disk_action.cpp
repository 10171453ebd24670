// The disk button and its toast are not built yet: the button does nothing,
// the toast never shows, and the window is paced at the console's own frame
// rate. The end of each frame runs the disk-save timer.
#include "host/disk_action.h"

#include "host/fds_save.h"
#include "machine/console.h"

cyc_disk_action* cyc_host_disk_action() { return nullptr; }
int cyc_host_disk_press(uint64_t, long) { return 0; }
bool cyc_host_disk_frame(uint64_t, long) { return false; }

bool cyc_disk_action_toast(cyc_disk_action*, uint64_t, cyc_disk_toast* toast) {
    *toast = cyc_disk_toast{};
    return false;
}

void cyc_disk_toast_text(const cyc_disk_toast*, const char*, char* title, size_t title_size, char* body,
                         size_t body_size) {
    if (title_size) title[0] = 0;
    if (body_size) body[0] = 0;
}

double cyc_host_frame_seconds() { return cyc_frame_seconds(); }
bool cyc_host_frame_unpaced() { return false; }
void cyc_host_frame_done(uint32_t frames) { fds_save_frame(long(frames)); }
