// Stand-in for the input scripts until they land: side names are read, but
// there is no disk schedule yet, so every disk event is refused.
#include "host/standins.h"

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
