// This build reads no scripts: a pad or Zapper script is refused with a
// message, no disk event can be scheduled, and the window never replays.
// Side names are read all the same, for --fds-boot-disk.
#include "host/scripts.h"

#include <cstdio>

#include "extensions/session.h"
#include "machine/console.h"

uint8_t window_scripted_input = 0;
zapper_step* zapper_steps = nullptr;
int32_t zapper_count = 0;
int32_t zapper_next = 0;
disk_event* disk_events = nullptr;
int32_t disk_event_count = 0;
int32_t disk_event_next = 0;

bool load_input(const char* path) {
    std::fprintf(stderr, "%s: input scripts are not supported in this build\n", path);
    return false;
}

bool load_zapper_input(const char* path) {
    std::fprintf(stderr, "%s: Zapper scripts are not supported in this build\n", path);
    return false;
}

// Without a script every player holds no button; the extras still see the
// bytes before they reach the ports.
void input_tick(long) {
    uint8_t held[4] = {};
    cyc_session_logical_input(held, 4);
    uint8_t pads[2] = {held[0], held[1]};
    cyc_session_input(pads);
    cyc_set_controller(0, pads[0]);
    cyc_set_controller(1, pads[1]);
}

void zapper_tick(long) {}
void disk_tick(long) {}

uint8_t cyc_host_window_replay(uint32_t, uint8_t*, int) { return 0; }

// "A"/"B" are sides 0 and 1, "<disk><A|B>" (disk 1-9) the sides of that
// disk, and a decimal number up to 255 the side index itself.
int parse_side(const char* text) {
    if (!text || !text[0]) return -1;
    char c0 = text[0];
    if (!text[1]) {
        if (c0 == 'A' || c0 == 'a') return 0;
        if (c0 == 'B' || c0 == 'b') return 1;
    }
    if (c0 >= '1' && c0 <= '9' && text[1] && !text[2]) {
        char s = text[1];
        if (s == 'A' || s == 'a') return 2 * (c0 - '1');
        if (s == 'B' || s == 'b') return 2 * (c0 - '1') + 1;
    }
    int value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value > 255) return -1;
    }
    return value;
}

bool parse_disk_event_arg(const char*) { return false; }
