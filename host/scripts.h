// Input, Zapper and disk-event scripts: the pad script that plays the
// controllers frame by frame (headless, or replayed in the window), the
// Zapper script, the disk-event schedule, and the side names they share.
#pragma once
#include <cstdint>

struct zapper_step {
    int32_t frame, x, y, trigger;
};
struct disk_event {
    int32_t frame;
    uint8_t kind;  // 'E' eject, 'I' insert, 'S' select, 'A' disk button
    int32_t side;  // -1: none given
};

extern uint8_t window_scripted_input;  // 1 when a window run replays the pad script
extern zapper_step* zapper_steps;
extern int32_t zapper_count, zapper_next;
extern disk_event* disk_events;
extern int32_t disk_event_count, disk_event_next;

bool load_input(const char* path);
bool load_zapper_input(const char* path);
// Per-frame steps of the headless run.
void input_tick(long frame);
void zapper_tick(long frame);
void disk_tick(long frame);
// Replaces the live controller bytes with the pad script's while one is
// replaying (returns 1); 0 leaves the destination untouched.
uint8_t cyc_host_window_replay(uint32_t frame, uint8_t* destination, int length);

// A disk side name to its index, -1 when invalid.
int parse_side(const char* text);
// One --fds-event value FRAME:ACTION[=SIDE] added to the disk schedule.
bool parse_disk_event_arg(const char* text);
