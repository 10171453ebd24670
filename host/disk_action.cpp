// The disk action: one button that shows the drive, flips to the next side
// after a short delay, and waits for a disk write to end before ejecting.
#include "host/disk_action.h"

#include <cstdio>
#include <cstring>

#include "cart/fds_hle.h"
#include "cart/fds_media.h"
#include "host/fds_hle_host.h"
#include "host/fds_save.h"
#include "host/scripts.h"
#include "host/state_chunk.h"
#include "machine/console.h"

namespace {

// Drives a disk swap as a small state machine: presses and choices set a target side, and the
// per-frame step carries the swap out. It reaches the drive through a table of callbacks. A press
// first opens the toast window; a second press inside that window starts the swap, which ejects at
// once or holds back until a write ends, and the frame step inserts the target when its frame
// comes. The lower half binds one shared action to the real drive, logs what happens and maps the
// action to save-state fields. Each entry point that takes a time settles a loaded toast window
// before using the deadline.
constexpr uint32_t PEEK_WINDOW = 3000;
constexpr uint32_t INSERT_DELAY = 30;

// A missing callback reads as an empty drive, so the action treats -1 as "no side in" whatever the
// cause.
int32_t drive_side(const cyc_disk_action* a) { return a->driver.side ? a->driver.side(a->driver.user) : -1; }
uint32_t side_count(const cyc_disk_action* a) { return a->driver.count ? a->driver.count(a->driver.user) : 0; }
bool drive_writing(const cyc_disk_action* a) { return a->driver.writing && a->driver.writing(a->driver.user); }
bool drive_eject(cyc_disk_action* a) { return a->driver.eject && a->driver.eject(a->driver.user); }
bool drive_insert(cyc_disk_action* a, uint32_t side) {
    return a->driver.insert && a->driver.insert(a->driver.user, side);
}

// A toast window brought back by a state load runs on from the first time
// the action sees after it: the clock it was saved under may be another one.
void settle(cyc_disk_action* a, uint64_t now) {
    // The flag is consumed once. With 1200 ms left and a first time of 500, the deadline becomes
    // 1700; later calls leave it alone.
    if (!a->resume) return;
    a->resume = 0;
    a->deadline = now + a->resume_left;
}

// Starts a swap to the action's target: with a side in, remember it and
// eject now, or wait for the drive's write to end.
int start_swap(cyc_disk_action* a, int32_t current) {
    // With the drive already empty there is nothing to eject: the target and insert frame set by
    // the caller are enough for the frame step to insert it.
    if (current < 0) return DISK_ACTION_INSERT;
    // Remembered before the eject, since the drive can no longer tell which side was in; the next
    // side is counted from it while the drive is empty.
    a->last_side = current;
    a->swaps++;
    // Ejecting is put off while a write runs; the frame step asks again on each frame and ejects
    // when the write has ended.
    if (drive_writing(a))
        a->waiting = 1;
    else
        drive_eject(a);
    return DISK_ACTION_SWAP;
}

}  // namespace

// The table is indexed by the DISK_ACTION_ codes, so its order must follow the enum; a code
// outside 0 to 4 gives "none".
const char* cyc_disk_action_name(int code) {
    static const char* const names[] = {"none", "peek", "swap", "next side", "insert"};
    return code >= 0 && code <= 4 ? names[code] : "none";
}

void cyc_disk_action_init(cyc_disk_action* a, const cyc_disk_driver* driver) {
    *a = cyc_disk_action{};
    if (driver) a->driver = *driver;
    a->peek_window = PEEK_WINDOW;
    a->insert_delay = INSERT_DELAY;
    // Zero is a valid side, so "no target" has to be set to -1 after the record is cleared. The
    // driver is copied before this because the next line already asks it for the side.
    a->target = -1;
    a->last_side = drive_side(a);
}

// The order of the tests decides the meaning of a press: no sides, first press ever, swap pending,
// window over, and only then a new swap. For two sides with side 0 in, a press at 1000 ms peeks
// until 4000; a press at 2000 ms on frame 100 targets side 1, and the insert is due at frame 130.
int cyc_disk_action_press(cyc_disk_action* a, uint64_t now, long frame) {
    settle(a, now);
    a->now = now;
    const uint32_t count = side_count(a);
    // A count of zero must leave here, because the side arithmetic below divides by it.
    if (!a->driver.count || count == 0) return DISK_ACTION_NONE;
    a->presses++;
    if (!a->shown) {
        a->shown = 1;
        a->deadline = now + a->peek_window;
        a->peeks++;
        return DISK_ACTION_PEEK;
    }
    // Tested before the deadline, so a press during a pending swap picks another side even when
    // the toast window has run out.
    if (a->target >= 0) {
        a->deadline = now + a->peek_window;
        // Wraps past the last side: with four sides, target 3 becomes 0.
        a->target = int32_t((uint32_t(a->target) + 1) % count);
        // Each further press restarts the delay, giving time to step on. While a write holds the
        // eject back, the frame step sets the insert frame itself.
        if (!a->waiting) a->insert_frame = int32_t(frame + a->insert_delay);
        return DISK_ACTION_NEXT;
    }
    // After the window has ended a press only shows the toast again, so a swap takes a press while
    // it is up.
    if (now >= a->deadline) {
        a->deadline = now + a->peek_window;
        a->peeks++;
        return DISK_ACTION_PEEK;
    }
    const int32_t current = drive_side(a);
    // An empty drive counts on from the side that was last in; if none is known, the target is
    // side 0.
    const int32_t base = current >= 0 ? current : a->last_side;
    a->target = base >= 0 ? int32_t((uint32_t(base) + 1) % count) : 0;
    a->deadline = now + a->peek_window;
    a->insert_frame = int32_t(frame + a->insert_delay);
    return start_swap(a, current);
}

// Picks a side directly, without the peek that a press needs first. A side outside the drive's
// count changes nothing but the clock.
int cyc_disk_action_choose(cyc_disk_action* a, uint64_t now, long frame, int side) {
    settle(a, now);
    a->now = now;
    if (!a->driver.count || side < 0 || uint32_t(side) >= side_count(a)) return DISK_ACTION_NONE;
    a->deadline = now + a->peek_window;
    // A swap already under way is only redirected; it is not started or counted a second time.
    if (a->target >= 0) {
        a->target = side;
        if (!a->waiting) a->insert_frame = int32_t(frame + a->insert_delay);
        return DISK_ACTION_NEXT;
    }
    const int32_t current = drive_side(a);
    // The wanted side is already in: the window was extended above, but no eject follows.
    if (current == side) return DISK_ACTION_PEEK;
    a->target = side;
    a->insert_frame = int32_t(frame + a->insert_delay);
    return start_swap(a, current);
}

// Drops the pending swap but keeps the last side and the toast window. The old insert frame may
// stay, as it is not used without a target.
void cyc_disk_action_cancel(cyc_disk_action* a) {
    a->target = -1;
    a->waiting = 0;
}

// Runs once per frame and moves a pending swap along. It returns true on the frame that runs a
// held-back eject and on the frame an insert succeeds, false otherwise.
bool cyc_disk_action_frame(cyc_disk_action* a, uint64_t now, long frame) {
    settle(a, now);
    a->now = now;
    const int32_t current = drive_side(a);
    if (current >= 0) {
        if (a->waiting) {
            if (drive_writing(a)) return false;
            a->waiting = 0;
            drive_eject(a);
            // The delay counts from the eject, not from the press: an eject on frame 200 sets the
            // insert for frame 230.
            a->insert_frame = int32_t(frame + a->insert_delay);
            return true;
        }
        a->last_side = current;
        // A side went in by other means: the pending target is dropped.
        if (a->target >= 0 && frame >= a->insert_frame) a->target = -1;
        return false;
    }
    // The drive became empty while an eject was still held back, so no eject is needed; the full
    // delay starts from this frame.
    if (a->waiting) {
        a->waiting = 0;
        a->insert_frame = int32_t(frame + a->insert_delay);
        return false;
    }
    if (a->target < 0 || frame < a->insert_frame) return false;
    const int32_t target = a->target;
    // Cleared before the attempt, so a refused insert is given up instead of being tried again on
    // every frame.
    a->target = -1;
    if (!drive_insert(a, uint32_t(target))) return false;
    a->inserts++;
    a->last_side = target;
    a->deadline = now + a->peek_window;
    return true;
}

bool cyc_disk_action_toast(cyc_disk_action* a, uint64_t now, cyc_disk_toast* t) {
    *t = cyc_disk_toast{};
    // Set before the null check, so a null action still yields a toast with no sides in it.
    t->current = t->target = t->next = -1;
    if (!a) return false;
    settle(a, now);
    t->current = drive_side(a);
    t->target = a->target;
    t->waiting = a->waiting;
    t->swap_pending = a->target >= 0;
    t->count = side_count(a);
    if (t->current >= 0 && a->driver.motor) t->motor = a->driver.motor(a->driver.user) ? 1 : 0;
    const char* save = a->driver.save ? a->driver.save(a->driver.user) : nullptr;
    // An empty status becomes null, which makes the text builder leave out the save line.
    t->save_text = save && *save ? save : nullptr;
    // The side the next press would pick is counted from the pending target first, then the side
    // in the drive, then the last known side.
    const int32_t base = a->target >= 0 ? a->target : t->current >= 0 ? t->current : a->last_side;
    t->next = t->count == 0 ? -1 : base >= 0 ? int32_t((uint32_t(base) + 1) % t->count) : 0;
    // A pending or waiting swap keeps the toast up past its deadline.
    t->visible = a->shown && t->count > 0 && (now < a->deadline || a->target >= 0 || a->waiting);
    return t->visible != 0;
}

void cyc_disk_side_name(char* buffer, size_t size, int side) {
    if (!size) return;
    // Two sides make one disk: side 3 gives 3 / 2 + 1 = 2 and an odd remainder, so "DISK 2 SIDE
    // B".
    if (side < 0)
        std::snprintf(buffer, size, "NO DISK");
    else
        std::snprintf(buffer, size, "DISK %d SIDE %c", side / 2 + 1, side % 2 ? 'B' : 'A');
}

void cyc_disk_toast_text(const cyc_disk_toast* t, const char* button, char* title, size_t title_size, char* body,
                         size_t body_size) {
    char current[32], target[32], next[32];
    cyc_disk_side_name(current, sizeof current, t->current);
    cyc_disk_side_name(target, sizeof target, t->target);
    cyc_disk_side_name(next, sizeof next, t->next);
    const bool has_target = t->target >= 0;
    if (title_size) {
        // Waiting is tested before the target, because a waiting swap has a target too; the old
        // side is still in the drive and stays in the title.
        if (t->waiting)
            std::snprintf(title, title_size, "%s", current);
        else if (has_target)
            std::snprintf(title, title_size, "SWAPPING TO %s", target);
        else if (t->current < 0)
            std::snprintf(title, title_size, "DRIVE EMPTY");
        else
            std::snprintf(title, title_size, "%s", current);
    }
    if (!body || !body_size) return;
    if (t->waiting)
        std::snprintf(body, body_size, "WAITING FOR THE DISK WRITE\nTHEN SWAPPING TO %s", target);
    else if (has_target)
        std::snprintf(body, body_size, "DRIVE EMPTY");
    else if (t->current >= 0)
        std::snprintf(body, body_size, "MOTOR %s", t->motor ? "ON" : "OFF");
    else
        std::snprintf(body, body_size, "NO DISK IN THE DRIVE");
    // Further lines are appended at the measured end. The length is taken again with strlen after
    // an append because snprintf returns the untruncated length, which could lie beyond the
    // buffer.
    size_t n = std::strlen(body);
    if (t->save_text && n + 1 < body_size) {
        std::snprintf(body + n, body_size - n, "\nSAVE: %s", t->save_text);
        n = std::strlen(body);
    }
    if (n + 1 < body_size) {
        const char* name = button && *button ? button : "DISK";
        // With a single side the next one is the same side, (0 + 1) % 1 = 0, so the line speaks of
        // reinserting it.
        if (t->count == 1 && t->current >= 0 && !has_target)
            std::snprintf(body + n, body_size - n, "\n%s AGAIN: REINSERT %s", name, current);
        else
            std::snprintf(body + n, body_size - n, "\n%s AGAIN: %s", name, next);
    }
}

// The host: the action over the loaded disk program's drive.
namespace {

cyc_disk_action disk_action;
bool disk_action_ready = false;
// The driver callbacks get no frame number, so the entry points store it here before they run the
// action, for the log lines.
long disk_action_frame_now = 0;

int32_t dd_side(void*) { return cyc_fds_side(); }
// A cartridge reports no sides, which makes presses and choices return DISK_ACTION_NONE.
uint32_t dd_count(void*) { return cyc_is_fds() ? cyc_fds_side_count() : 0; }
bool dd_eject(void*) {
    // Read before the eject, while the side is still in the drive; the selection and the log line
    // both need it.
    const int side = cyc_fds_side();
    if (!cyc_fds_eject()) return false;
    disk_selected = side;
    std::printf("[cyc disk] f=%ld eject side %d (disk action)\n", disk_action_frame_now, side);
    std::fflush(stdout);
    fds_save_flush(2);
    return true;
}
bool dd_insert(void*, uint32_t side) {
    if (!cyc_fds_insert(side)) return false;
    disk_selected = int(side);
    std::printf("[cyc disk] f=%ld insert side %u (disk action)\n", disk_action_frame_now, side);
    return true;
}
bool dd_motor(void*) { return cyc_fds_motor_on(); }
bool dd_writing(void*) { return cyc_fds_writing(); }
const char* dd_save(void*) { return cyc_host_disk_save_status(); }

// Makes the action on first use and keeps it for the rest of the process; the making already asks
// the drive for its side.
cyc_disk_action* host_action() {
    if (!disk_action_ready) {
        const cyc_disk_driver driver{nullptr, dd_side, dd_count, dd_eject, dd_insert, dd_motor, dd_writing, dd_save};
        cyc_disk_action_init(&disk_action, &driver);
        disk_action_ready = true;
    }
    return &disk_action;
}

}  // namespace

cyc_disk_action* cyc_host_disk_action() { return host_action(); }

int cyc_host_disk_press(uint64_t now, long frame) {
    cyc_disk_action* a = host_action();
    disk_action_frame_now = frame;
    const int code = cyc_disk_action_press(a, now, frame);
    cyc_disk_toast t;
    // The toast is filled only to log the side and target as they stand after the press.
    cyc_disk_action_toast(a, now, &t);
    std::printf("[cyc disk] f=%ld disk action: %s (side %d, target %d)\n", frame, cyc_disk_action_name(code),
                t.current, t.target);
    std::fflush(stdout);
    return code;
}

int cyc_host_disk_choose(uint64_t now, long frame, int side) {
    cyc_disk_action* a = host_action();
    disk_action_frame_now = frame;
    return cyc_disk_action_choose(a, now, frame, side);
}

bool cyc_host_disk_frame(uint64_t now, long frame) {
    cyc_disk_action* a = host_action();
    if (!cyc_is_fds()) return false;
    disk_action_frame_now = frame;
    return cyc_disk_action_frame(a, now, frame);
}

bool cyc_host_disk_eject(long frame) {
    // A pending target must go first, or the frame step would later insert it into the drive
    // emptied here.
    cyc_disk_action_cancel(host_action());
    const int side = cyc_fds_side();
    if (!cyc_fds_eject()) return false;
    disk_selected = side;
    std::printf("[cyc disk] f=%ld eject side %d\n", frame, side);
    std::fflush(stdout);
    fds_save_flush(2);
    return true;
}

bool cyc_host_disk_insert(long frame, int side) {
    // The pending swap is cancelled even when the insert is then refused. A negative side is
    // turned away before the cast to unsigned.
    cyc_disk_action_cancel(host_action());
    if (side < 0 || !cyc_fds_insert(uint32_t(side))) return false;
    disk_selected = side;
    std::printf("[cyc disk] f=%ld insert side %u\n", frame, unsigned(side));
    return true;
}

// The action's fields in the host's save-state chunk. The action is made
// first, so a state can be saved or loaded before the first press. A
// cartridge has no drive: nothing is pending and no side known, whatever a
// disk program run earlier in the process left in the record. The toast
// window goes in as the time it has left after the last time the action saw,
// so that a press after the load swaps as it would have without it.
void host_disk_action_get(host_disk_action_fields* out) {
    cyc_disk_action* a = host_action();
    if (!cyc_is_fds()) {
        *out = host_disk_action_fields{0, -1, -1, 0, 0, 0};
        return;
    }
    // A window loaded but not yet settled is passed on as it was, so loading and saving again at
    // once loses none of it.
    uint32_t left = a->resume ? a->resume_left : 0;
    if (!a->resume && a->deadline > a->now) {
        const uint64_t ms = a->deadline - a->now;
        // With a deadline of 9000 and a last time of 7500, 1500 ms go into the state; more than
        // the peek window is cut to it.
        left = ms < a->peek_window ? uint32_t(ms) : a->peek_window;
    }
    *out = host_disk_action_fields{a->insert_frame, a->target, a->last_side, a->waiting, a->shown, left};
}

void host_disk_action_set(const host_disk_action_fields& fields) {
    cyc_disk_action* a = host_action();
    a->insert_frame = fields.insert_frame;
    a->target = fields.target;
    a->last_side = fields.last;
    a->waiting = fields.waiting ? 1 : 0;
    a->shown = fields.shown ? 1 : 0;
    // The deadline is left unset here: the next call that brings a time works it out from the time
    // left, which is capped at the peek window.
    a->resume = 1;
    a->resume_left = fields.window_left < a->peek_window ? fields.window_left : a->peek_window;
}

bool cyc_host_disk_ejected() {
    host_action();
    return fds_save_flush(2);
}

int cyc_host_disk_selected() {
    host_action();
    return disk_selected;
}

// Changes only the selection, not the drive. A side out of range leaves it as it was, and the
// count is returned either way.
uint32_t cyc_host_disk_select(int side) {
    host_action();
    const uint32_t count = cyc_is_fds() ? cyc_fds_side_count() : 0;
    if (side >= 0 && uint32_t(side) < count) disk_selected = side;
    return count;
}

double cyc_host_frame_seconds() { return cyc_frame_seconds(); }
// Both conditions must hold: the plan's entry is on and a load is in progress.
bool cyc_host_frame_unpaced() { return cyc_host_hle_plan().on[1] && cyc_fds_hle_loading(); }
void cyc_host_frame_done(uint32_t frames) { fds_save_frame(long(frames)); }
