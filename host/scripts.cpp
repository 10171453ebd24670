// Pad, Zapper and disk-event scripts. Scripts are read line by line (at most
// 255 characters; the rest of a longer line is dropped, never read as a line
// of its own), numbers that do not fit are refused, and the arrays grow
// through checked reallocations.
#include "host/scripts.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extensions/session.h"
#include "host/disk_action.h"
#include "host/text_line.h"
#include "machine/console.h"
#include "machine/zapper.h"
#include "platform/file_io.h"

// Turns text scripts into three arrays of steps tagged with a frame number, and plays them back as
// the frame counter advances. Each array has a cursor to its next unplayed step, and a tick plays
// the steps whose frame has been reached, so skipped frames lose nothing. Pad steps change a held
// state that lasts until the player's next step; Zapper and disk steps act once. Loading must come
// before the ticks that should see the steps, and after a state load the cursors have to be set
// again for the restored frame.
input_step* input_steps = nullptr;
int32_t input_count = 0;
int32_t input_next = 0;
uint8_t input_held[4] = {};
// Replay through cyc_host_window_replay happens only while this is exactly 1.
uint8_t window_scripted_input = 0;
zapper_step* zapper_steps = nullptr;
int32_t zapper_count = 0;
int32_t zapper_next = 0;
disk_event* disk_events = nullptr;
int32_t disk_event_count = 0;
int32_t disk_event_next = 0;
// The side an insert without a side number uses. Successful selects, inserts and ejects update it.
int32_t disk_selected = 0;

namespace {

// The largest script read: a step per line for every frame of days of play,
// far below what the steps in memory may take.
constexpr uint64_t SCRIPT_MAX_BYTES = uint64_t(64) << 20;

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// A decimal number with an optional sign that fits in 32 bits; *end is set
// past it. False when there is no number or it does not fit.
bool read_int32(const char* p, long lo, long hi, int32_t* out, const char** end) {
    // A sign counts only with a digit right after it, so a lone "-" is no number. In that case
    // *end is left as the caller set it.
    if (!(std::isdigit(uint8_t(*p)) || ((*p == '-' || *p == '+') && std::isdigit(uint8_t(p[1]))))) return false;
    errno = 0;
    char* stop = nullptr;
    long long v = std::strtoll(p, &stop, 10);
    if (errno == ERANGE || v < lo || v > hi) {
        *end = stop;
        return false;
    }
    *out = int32_t(v);
    *end = stop;
    return true;
}

// Includes the zero character, so scanning for a word's end stops at the end of the text too.
bool is_word_end(char c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The button bits of one name, compared without regard to case; 0 for an
// unknown name.
uint8_t button_bits(const char* word, size_t length) {
    // Each name has its own bit, so the names on one line can be combined with OR: A and RIGHT
    // give 0x80 | 0x01 = 0x81.
    static const struct {
        const char* name;
        uint8_t bits;
    } NAMES[] = {{"A", 0x80},  {"B", 0x40},    {"SELECT", 0x20}, {"START", 0x10},
                 {"UP", 0x08}, {"DOWN", 0x04}, {"LEFT", 0x02},   {"RIGHT", 0x01}};
    for (const auto& n : NAMES) {
        // The word is not zero-terminated, so its length is compared first; this also keeps a
        // prefix such as "SEL" from matching SELECT.
        if (std::strlen(n.name) != length) continue;
        size_t i = 0;
        while (i < length && std::toupper(uint8_t(word[i])) == n.name[i]) ++i;
        if (i == length) return n.bits;
    }
    return 0;
}

// The array starts with room for 64 steps and doubles whenever it is full;
// its capacity follows from the count alone.
bool append_input(int32_t frame, uint8_t player, uint8_t buttons) {
    // A count that is a power of two from 64 up means the array is full: at 64 steps, 64 & 63 is 0
    // and the room grows to 128, while at 65 nothing is allocated. This holds only as long as no
    // other code resizes the array.
    const bool full = input_count == 0 || (input_count >= 64 && (input_count & (input_count - 1)) == 0);
    if (full) {
        if (input_count > INT32_MAX / 2) return false;
        const size_t capacity = input_count ? size_t(input_count) * 2 : 64;
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // valid, and input_steps must keep pointing to it.
        void* grown = std::realloc(input_steps, capacity * sizeof(input_step));
        if (!grown) return false;
        input_steps = static_cast<input_step*>(grown);
    }
    input_steps[input_count++] = input_step{frame, player, buttons};
    return true;
}

// Splits a DISK_ command into its action word and optional side word (each
// at most 31 characters); false when there is no word, a word is longer or
// a third word follows.
bool disk_words(const char* rest, char* action, char* side, bool* has_side) {
    // The words are kept as pointers into the line and copied only after every check has passed,
    // so a refused command leaves the output buffers untouched.
    const char* words[2] = {};
    size_t lengths[2] = {};
    int count = 0;
    const char* p = rest;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (!*p) break;
        const char* start = p;
        while (!is_word_end(*p)) ++p;
        if (count == 2) return false;
        words[count] = start;
        lengths[count++] = size_t(p - start);
    }
    // With the closing zero, 31 characters fill the caller's 32-byte buffers exactly.
    if (count == 0 || lengths[0] > 31 || (count == 2 && lengths[1] > 31)) return false;
    std::memcpy(action, words[0], lengths[0]);
    action[lengths[0]] = 0;
    *has_side = count == 2;
    if (*has_side) {
        std::memcpy(side, words[1], lengths[1]);
        side[lengths[1]] = 0;
    }
    return true;
}

// A script's file, a regular file of at most SCRIPT_MAX_BYTES; else
// "cannot read <what>FILE: reason" on standard error and null.
FILE* open_script(const char* path, const char* what) {
    file_why why;
    // An empty prefix marks the pad script, so the same argument selects both the message text and
    // the role name.
    FILE* f = file_open_read(path, SCRIPT_MAX_BYTES, nullptr, &why, *what ? "the Zapper script" : "the pad script");
    if (!f) std::fprintf(stderr, "cannot read %s%s: %s\n", what, path, why.text);
    return f;
}

// Plays pad steps in file order and stops at the first one not yet due. The steps are not sorted
// on loading, so one for frame 5 written after one for frame 10 takes effect at frame 10.
void apply_due_steps(long frame) {
    while (input_next < input_count && input_steps[input_next].frame <= frame) {
        const input_step& s = input_steps[input_next++];
        // A step replaces the player's whole button byte, so buttons it does not name are
        // released. The mask keeps the index inside the four players.
        input_held[s.player & 3] = s.buttons;
    }
}

}  // namespace

bool load_input(const char* path) {
    FILE* f = open_script(path, "");
    if (!f) return false;
    char line[TEXT_LINE_MAX_CHARS + 1];
    while (read_text_line(f, line)) {
        const char* p = skip_blanks(line);
        if (*p == 0 || *p == '\r' || *p == '\n' || *p == '#') continue;
        int32_t frame = 0;
        const char* end = p;
        // Lines that do not start with a number are skipped without a message. The test matches
        // the one in read_int32, so a failure there can only mean a number out of range.
        if (!std::isdigit(uint8_t(*p)) && !((*p == '-' || *p == '+') && std::isdigit(uint8_t(p[1])))) continue;
        if (!read_int32(p, INT32_MIN, INT32_MAX, &frame, &end)) {
            std::fprintf(stderr, "%s: frame number out of range: %s", path, p);
            std::fclose(f);
            return false;
        }
        p = skip_blanks(end);
        if (std::strncmp(p, "DISK_", 5) == 0) {
            char action[32], side[32];
            bool has_side = false;
            // The whole word with its DISK_ prefix is passed on, since add_disk_event knows that
            // spelling as well as the short one.
            if (!disk_words(p, action, side, &has_side) || !add_disk_event(frame, action, has_side ? side : nullptr)) {
                std::fprintf(stderr, "%s: bad disk command: %s", path, p);
                std::fclose(f);
                return false;
            }
            continue;
        }
        uint8_t player = 0;
        // The prefix "1:" to "4:" picks players 0 to 3; without it the step is for player 0. For
        // example, "120 2:A+RIGHT" gives frame 120, player 1 and buttons 0x81.
        if (*p >= '1' && *p <= '4' && p[1] == ':') {
            player = uint8_t(*p - '1');
            p += 2;
        }
        uint8_t buttons = 0;
        // A dash in place of the names releases everything. Otherwise blanks and plus signs both
        // separate names, and an unknown name adds no bits.
        if (*p != '-') {
            while (*p && *p != '\r' && *p != '\n') {
                while (*p == ' ' || *p == '\t' || *p == '+') ++p;
                const char* start = p;
                while (*p && *p != ' ' && *p != '\t' && *p != '+' && *p != '\r' && *p != '\n') ++p;
                if (p > start) buttons = uint8_t(buttons | button_bits(start, size_t(p - start)));
            }
        }
        if (!append_input(frame, player, buttons)) {
            std::fprintf(stderr, "%s: no memory for more input steps\n", path);
            std::fclose(f);
            return false;
        }
    }
    std::fclose(f);
    std::printf("input: %d steps, %d disk events from %s\n", int(input_count), int(disk_event_count), path);
    return true;
}

bool load_zapper_input(const char* path) {
    FILE* f = open_script(path, "Zapper input ");
    if (!f) return false;
    char line[TEXT_LINE_MAX_CHARS + 1];
    bool ok = true;
    // Starts below every permitted frame, so the first step may be at frame 0.
    int32_t previous = -1;
    while (ok && read_text_line(f, line)) {
        if (char* hash = std::strchr(line, '#')) *hash = 0;
        const char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (!*p) continue;
        int32_t v[4] = {};
        for (int i = 0; ok && i < 4; ++i) {
            while (std::isspace(uint8_t(*p))) ++p;
            // Set beforehand because read_int32 leaves end alone when it finds no number, and p is
            // taken from it either way.
            const char* end = p;
            ok = read_int32(p, INT32_MIN, INT32_MAX, &v[i], &end);
            p = end;
        }
        while (ok && std::isspace(uint8_t(*p))) ++p;
        // Nothing may follow the fourth number, and frames may repeat but not go back, which lets
        // zapper_tick stop at the first step still to come.
        ok = ok && *p == 0 && v[0] >= 0 && v[0] >= previous && (v[3] == 0 || v[3] == 1);
        if (!ok) break;
        void* grown = std::realloc(zapper_steps, size_t(zapper_count + 1) * sizeof(zapper_step));
        if (!grown) {
            ok = false;
            break;
        }
        zapper_steps = static_cast<zapper_step*>(grown);
        zapper_steps[zapper_count++] = zapper_step{v[0], v[1], v[2], v[3]};
        previous = v[0];
    }
    std::fclose(f);
    if (!ok) std::fprintf(stderr, "%s: Zapper input is ordered lines of FRAME X Y TRIGGER(0|1)\n", path);
    return ok;
}

// Reads a side as a letter, a disk digit with a letter, or a plain number counted from 0; -1 means
// invalid. "B" gives 1, "2B" gives 2 * 1 + 1 = 3, and "3" also gives 3.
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
        // Checked after every digit, so a long run of digits is refused before the value can
        // overflow.
        if (value > 255) return -1;
    }
    return value;
}

// Adds one event from a script line or an argument, keeping the array sorted by frame. Select
// needs a side, insert may have one, and the disk button takes none. A refused event leaves the
// array's contents unchanged.
bool add_disk_event(long frame, const char* action, const char* side) {
    if (!action || frame < INT32_MIN || frame > INT32_MAX) return false;
    uint8_t kind;
    if (!std::strcmp(action, "eject") || !std::strcmp(action, "DISK_EJECT")) kind = 'E';
    else if (!std::strcmp(action, "insert") || !std::strcmp(action, "DISK_INSERT")) kind = 'I';
    else if (!std::strcmp(action, "select") || !std::strcmp(action, "DISK_SELECT")) kind = 'S';
    else if (!std::strcmp(action, "action") || !std::strcmp(action, "DISK_ACTION")) kind = 'A';
    else return false;
    int32_t number = -1;
    if (side) {
        if (kind == 'A') return false;
        number = parse_side(side);
        if (number < 0) return false;
    } else if (kind == 'S') {
        return false;
    }
    // An eject's side is checked but not used.
    if (kind == 'E') number = -1;

    void* grown = std::realloc(disk_events, size_t(disk_event_count + 1) * sizeof(disk_event));
    if (!grown) return false;
    disk_events = static_cast<disk_event*>(grown);
    int32_t at = disk_event_count;
    while (at > 0 && disk_events[at - 1].frame > frame) --at;
    // Only events with a later frame move up, so events on the same frame keep the order they were
    // added in. With frames 10, 20, 20, a new 20 goes to index 3 and a new 15 to index 1.
    std::memmove(disk_events + at + 1, disk_events + at, size_t(disk_event_count - at) * sizeof(disk_event));
    disk_events[at] = disk_event{int32_t(frame), kind, number};
    ++disk_event_count;
    return true;
}

// Reads FRAME:ACTION or FRAME:ACTION=SIDE, as in "600:insert=2B" for side 3 at frame 600. The text
// is copied because it is cut at the equals sign.
bool parse_disk_event_arg(const char* text) {
    if (!text) return false;
    char value[64];
    const size_t length = std::strlen(text);
    if (length >= sizeof value) return false;
    std::memcpy(value, text, length + 1);
    char* colon = std::strchr(value, ':');
    if (!colon || colon == value) return false;
    long long frame = 0;
    for (const char* p = value; p < colon; ++p) {
        if (*p < '0' || *p > '9') return false;
        frame = frame * 10 + (*p - '0');
        if (frame > INT32_MAX) return false;
    }
    char* action = colon + 1;
    char* side = std::strchr(action, '=');
    // An equals sign with nothing after it leaves an empty side, which parse_side refuses.
    if (side) *side++ = 0;
    return add_disk_event(long(frame), action, side);
}

void input_tick(long frame) {
    apply_due_steps(frame);
    cyc_session_logical_input(input_held, 4);
    // The ports get a copy, so whatever the session call does to these bytes does not carry over
    // into the held state of later frames.
    uint8_t pads[2] = {input_held[0], input_held[1]};
    cyc_session_input(pads);
    cyc_set_controller(0, pads[0]);
    cyc_set_controller(1, pads[1]);
}

void zapper_tick(long frame) {
    while (zapper_next < zapper_count && zapper_steps[zapper_next].frame <= frame) {
        const zapper_step& s = zapper_steps[zapper_next++];
        cyc_set_zapper(unsigned(s.x), s.y, s.trigger != 0);
    }
}

void disk_tick(long frame) {
    if (disk_event_count == 0) return;
    while (disk_event_next < disk_event_count && disk_events[disk_event_next].frame <= frame) {
        const disk_event e = disk_events[disk_event_next++];
        // The time comes from the frame number and not from a clock, so a replay passes the same
        // value each run: frame 600 gives 9983.
        const uint64_t now = uint64_t(double(frame) * 1000.0 / 60.0988);
        switch (e.kind) {
        case 'A': cyc_host_disk_press(now, frame); break;
        case 'S': {
            // A negative side from the drive means it is empty, which a select requires.
            const bool ok = host_drive_side() < 0 && e.side < host_drive_side_count();
            if (ok) disk_selected = e.side;
            std::printf("[cyc disk] f=%ld select side %d%s\n", frame, int(e.side),
                        ok ? "" : " (refused: drive not empty or no such side)");
            break;
        }
        case 'E': {
            // Read before the eject, while the drive still reports its side, so that a later
            // insert without a number puts the same side back.
            const int32_t side = host_drive_side();
            if (host_drive_eject()) {
                disk_selected = side;
                std::printf("[cyc disk] f=%ld eject\n", frame);
                host_drive_save_on_eject();
            } else {
                std::printf("[cyc disk] f=%ld eject (drive already empty)\n", frame);
            }
            break;
        }
        case 'I': {
            // An insert without a side carries -1 and falls back to the remembered side, which is
            // 0 at the start.
            const int32_t side = e.side >= 0 ? e.side : disk_selected;
            const bool ok = host_drive_insert(side);
            if (ok) disk_selected = side;
            std::printf("[cyc disk] f=%ld insert side %u%s\n", frame, unsigned(side),
                        ok ? "" : " (refused: drive not empty or no such side)");
            break;
        }
        default: break;
        }
    }
}

// Plays the script for a window frame: copies up to four players' held buttons to the destination
// and runs the due disk events. Returns 0 with nothing touched when no replay is on. It shares its
// cursors with input_tick and disk_tick, so a step played by one is not played again by the other.
uint8_t cyc_host_window_replay(uint32_t frame, uint8_t* destination, int length) {
    if (window_scripted_input != 1) return 0;
    apply_due_steps(long(frame));
    const int n = length < 4 ? length : 4;
    for (int i = 0; i < n; ++i) destination[i] = input_held[i];
    if (disk_event_count > 0) disk_tick(long(frame));
    return 1;
}

void scripts_state_loaded(long frame) {
    // Pad steps restart from the beginning with nothing held; the next tick runs through all due
    // steps at once and so rebuilds the buttons held at this frame.
    input_next = 0;
    std::memset(input_held, 0, sizeof input_held);
    // Zapper and disk steps before the frame are skipped, not replayed, since each would act
    // again. After loading frame 100, a step at 99 is passed over and one at 100 is still due.
    zapper_next = 0;
    while (zapper_next < zapper_count && zapper_steps[zapper_next].frame < frame) ++zapper_next;
    disk_event_next = 0;
    while (disk_event_next < disk_event_count && disk_events[disk_event_next].frame < frame) ++disk_event_next;
}
