// Input, Zapper and disk-event scripts: the pad script that plays the
// controllers frame by frame (headless, or replayed in the window), the
// Zapper script, the disk-event schedule, and the side names they share.
#pragma once
#include <cstdint>

struct input_step {
    int32_t frame;
    uint8_t player;   // 0-3
    uint8_t buttons;  // bit 7 A, 6 B, 5 Select, 4 Start, 3 Up, 2 Down, 1 Left, 0 Right
};
struct zapper_step {
    int32_t frame, x, y, trigger;
};
struct disk_event {
    int32_t frame;
    uint8_t kind;  // 'E' eject, 'I' insert, 'S' select, 'A' disk button
    int32_t side;  // -1: none given
};

extern input_step* input_steps;
extern int32_t input_count, input_next;
extern uint8_t input_held[4];
extern uint8_t window_scripted_input;  // 1 when a window run replays the pad script
extern zapper_step* zapper_steps;
extern int32_t zapper_count, zapper_next;
extern disk_event* disk_events;
extern int32_t disk_event_count, disk_event_next;
// The last side selected, inserted or ejected; the side an insert without a
// side uses.
extern int32_t disk_selected;

bool load_input(const char* path);
bool load_zapper_input(const char* path);
// Per-frame steps of the headless run.
void input_tick(long frame);
void zapper_tick(long frame);
void disk_tick(long frame);
// Replaces the live controller bytes with the pad script's while one is
// replaying (returns 1); 0 leaves the destination untouched.
uint8_t cyc_host_window_replay(uint32_t frame, uint8_t* destination, int length);

// After any save-state load (headless, window slot, TCP): the pad cursor goes
// back to the start with every player released, so the steps up to the
// restored frame apply again at the next tick; the Zapper and disk cursors
// move to their first step at or after the restored frame.
void scripts_state_loaded(long frame);

// A disk side name to its index, -1 when invalid.
int parse_side(const char* text);
// One --fds-event value FRAME:ACTION[=SIDE] added to the disk schedule.
bool parse_disk_event_arg(const char* text);
// Adds one event (action word, side name or null) to the frame-sorted
// schedule; false when the event is refused.
bool add_disk_event(long frame, const char* action, const char* side);

// The drive as the scripts and the host's save-state chunk see it: the side
// in the drive (-1 empty), the number of sides, eject and insert (true when
// done), and the disk save written after an eject.
int32_t host_drive_side();
int32_t host_drive_side_count();
bool host_drive_eject();
bool host_drive_insert(int32_t side);
void host_drive_save_on_eject();
