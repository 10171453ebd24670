// The disk action (the disk-button state machine over the drive), its toast,
// the host's drive driver and entry points, and the per-frame host hooks the
// window calls.
#pragma once
#include <cstddef>
#include <cstdint>

// The drive operations the action works through; any may be missing.
struct cyc_disk_driver {
    void* user;
    int32_t (*side)(void* user);
    uint32_t (*count)(void* user);
    bool (*eject)(void* user);
    bool (*insert)(void* user, uint32_t side);
    bool (*motor)(void* user);
    bool (*writing)(void* user);
    const char* (*save)(void* user);
};

struct cyc_disk_action {
    cyc_disk_driver driver;
    uint32_t peek_window;   // ms a press keeps the toast up
    uint32_t insert_delay;  // frames between eject and insert
    uint64_t deadline;      // ms at which the toast window ends
    uint8_t shown;
    int32_t target;  // side to insert, -1 none
    uint8_t waiting;  // a swap waits for the drive's write to end
    int32_t insert_frame;
    int32_t last_side;
    uint32_t presses, peeks, swaps, inserts;
    uint64_t now;          // ms of the last press, choice or frame
    uint8_t resume;        // a loaded state's toast window waits for the next time
    uint32_t resume_left;  // ms of that window still to run
};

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

// Action codes of presses and choices.
enum : int { DISK_ACTION_NONE = 0, DISK_ACTION_PEEK, DISK_ACTION_SWAP, DISK_ACTION_NEXT, DISK_ACTION_INSERT };
const char* cyc_disk_action_name(int code);

void cyc_disk_action_init(cyc_disk_action* action, const cyc_disk_driver* driver);
int cyc_disk_action_press(cyc_disk_action* action, uint64_t now, long frame);
int cyc_disk_action_choose(cyc_disk_action* action, uint64_t now, long frame, int side);
void cyc_disk_action_cancel(cyc_disk_action* action);
bool cyc_disk_action_frame(cyc_disk_action* action, uint64_t now, long frame);
// Fills the toast; true when it is visible.
bool cyc_disk_action_toast(cyc_disk_action* action, uint64_t now, cyc_disk_toast* toast);
void cyc_disk_toast_text(const cyc_disk_toast* toast, const char* button, char* title, size_t title_size,
                         char* body, size_t body_size);
void cyc_disk_side_name(char* buffer, size_t size, int side);

// The host's action over the drive of the loaded disk program.
cyc_disk_action* cyc_host_disk_action();
int cyc_host_disk_press(uint64_t now, long frame);
int cyc_host_disk_choose(uint64_t now, long frame, int side);
bool cyc_host_disk_frame(uint64_t now, long frame);
bool cyc_host_disk_eject(long frame);
bool cyc_host_disk_insert(long frame, int side);
bool cyc_host_disk_ejected();
int cyc_host_disk_selected();
uint32_t cyc_host_disk_select(int side);

// The window's per-frame hooks: the pacing period, whether the frame runs
// unpaced, and the end of each frame.
double cyc_host_frame_seconds();
bool cyc_host_frame_unpaced();
void cyc_host_frame_done(uint32_t frames);
