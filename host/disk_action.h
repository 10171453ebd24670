// The disk action (the disk-button state machine over the drive), its toast,
// and the per-frame host hooks the window calls.
#pragma once
#include <cstddef>
#include <cstdint>

struct cyc_disk_action;

// What the toast shows.
struct cyc_disk_toast {
    uint8_t visible;
    uint8_t swap_pending;
    uint8_t waiting;
    int32_t current;
    int32_t target;
    int32_t next;
    uint32_t count;
    uint8_t motor;
    const char* save_text;
};

// The host's disk action, or null when there is no drive to act on.
cyc_disk_action* cyc_host_disk_action();
int cyc_host_disk_press(uint64_t now, long frame);
bool cyc_host_disk_frame(uint64_t now, long frame);
// Fills the toast; true when it is visible.
bool cyc_disk_action_toast(cyc_disk_action* action, uint64_t now, cyc_disk_toast* toast);
void cyc_disk_toast_text(const cyc_disk_toast* toast, const char* button, char* title, size_t title_size,
                         char* body, size_t body_size);

// The window's per-frame hooks: the pacing period, whether the frame runs
// unpaced, and the end of each frame.
double cyc_host_frame_seconds();
bool cyc_host_frame_unpaced();
void cyc_host_frame_done(uint32_t frames);
