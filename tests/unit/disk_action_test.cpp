// The disk action over a fake drive: presses, choices and frames, the toast
// and its texts.
#include <gtest/gtest.h>

#include <string>

#include "host/disk_action.h"

namespace disk_action_test {

namespace {

// Checks the disk action against a fake drive held in plain fields, where side -1 means empty.
// driver_of wraps a fake in the callback table the action calls, so a test changes a field and the
// action meets the new value at its next call. run plays a table of steps through one action and
// compares the drive's side and the action's target after every step, while the toast test presses
// the action directly and compares the texts built from its reports. The table holds the fake's
// address, so the fake has to outlive the action.
struct fake_drive {
    int side = 0;
    uint32_t count = 2;
    bool writing = false;
    bool motor = true;
    const char* save = "";
    int ejects = 0, inserts = 0;
};

// The lambdas capture nothing, so they convert to plain function pointers and reach the fake
// through user.
cyc_disk_driver driver_of(fake_drive* d) {
    cyc_disk_driver dr{};
    dr.user = d;
    dr.side = [](void* u) { return int32_t(static_cast<fake_drive*>(u)->side); };
    dr.count = [](void* u) { return static_cast<fake_drive*>(u)->count; };
    dr.eject = [](void* u) {
        auto* d = static_cast<fake_drive*>(u);
        if (d->side < 0) return false;
        d->side = -1;
        d->ejects++;
        return true;
    };
    dr.insert = [](void* u, uint32_t s) {
        auto* d = static_cast<fake_drive*>(u);
        // A side goes in only when the drive is empty and the index is below the count, so a swap
        // has to eject first. With a count of 2, side 2 is refused.
        if (d->side >= 0 || s >= d->count) return false;
        d->side = int(s);
        d->inserts++;
        return true;
    };
    dr.motor = [](void* u) { return static_cast<fake_drive*>(u)->motor; };
    dr.writing = [](void* u) { return static_cast<fake_drive*>(u)->writing; };
    dr.save = [](void* u) { return static_cast<fake_drive*>(u)->save; };
    return dr;
}

// A step of a sequence: a press ('P'), a choice ('C' with side) or frames
// run ('F' up to frame), then what the drive and action show.
struct step {
    char op;
    // For 'F' this is the last frame to run, inclusive; 'W' and 'I' ignore it.
    long frame;
    uint64_t now;
    // 'W' takes this as the writing flag and 'I' as the side to put in.
    int side;        // for 'C'
    int code;        // expected code for 'P'/'C'
    int drive;       // expected drive side after the step
    int target;      // expected action target after the step
};

void run(fake_drive& d, const std::vector<step>& steps) {
    cyc_disk_action a;
    const cyc_disk_driver dr = driver_of(&d);
    cyc_disk_action_init(&a, &dr);
    long frame = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        if (s.op == 'P') {
            EXPECT_EQ(cyc_disk_action_press(&a, s.now, s.frame), s.code);
            frame = s.frame;
        } else if (s.op == 'C') {
            EXPECT_EQ(cyc_disk_action_choose(&a, s.now, s.frame, s.side), s.code);
            frame = s.frame;
        } else if (s.op == 'W') {
            d.writing = s.side != 0;
        } else if (s.op == 'I') {
            d.side = s.side;  // a scheduled event puts a side in behind the action's back
        } else {
            // Starts at the frame of the last press or choice, so that frame gets its call too,
            // and ends one past s.frame, where the next 'F' resumes: after 'P' at 10, 'F' 39 runs
            // 10 to 39 and 'F' 40 runs just 40. Time advances 16 ms a frame.
            for (; frame <= s.frame; ++frame) cyc_disk_action_frame(&a, uint64_t(frame) * 16, frame);
        }
        EXPECT_EQ(d.side, s.drive);
        EXPECT_EQ(a.target, s.target);
    }
}

TEST(DiskAction, PressChooseAndFrameSequences) {
    {
        SCOPED_TRACE("one side: peek, then reinsert side 0 after 30 frames");
        fake_drive d;
        d.count = 1;
        // The first press only peeks (code 1). The second falls inside the window, so it ejects at
        // frame 10 and targets side 0 again, the only side there is; it goes in at 10 + 30 = 40.
        run(d, {{'P', 0, 0, 0, 1, 0, -1}, {'P', 10, 1000, 0, 2, -1, 0}, {'F', 39, 0, 0, 0, -1, 0},
                {'F', 40, 0, 0, 0, 0, -1}});
        EXPECT_EQ(d.ejects, 1);
        EXPECT_EQ(d.inserts, 1);
    }
    {
        SCOPED_TRACE("four sides, side 1 in: peek, swap to 2, next side 3");
        fake_drive d;
        d.count = 4;
        d.side = 1;
        run(d, {{'P', 0, 0, 0, 1, 1, -1},
                {'P', 5, 500, 0, 2, -1, 2},
                {'P', 9, 900, 0, 3, -1, 3},
                {'F', 38, 0, 0, 0, -1, 3},
                {'F', 39, 0, 0, 0, 3, -1}});
    }
    {
        SCOPED_TRACE("a swap waiting for the write");
        fake_drive d;
        run(d, {{'P', 0, 0, 0, 1, 0, -1},
                {'W', 0, 0, 1, 0, 0, -1},
                {'P', 2, 100, 0, 2, 0, 1},
                {'F', 50, 0, 0, 0, 0, 1},
                {'W', 0, 0, 0, 0, 0, 1},
                {'F', 51, 0, 0, 0, -1, 1},  // ejects when the write ends
                {'F', 80, 0, 0, 0, -1, 1},
                {'F', 81, 0, 0, 0, 1, -1}});
    }
    {
        SCOPED_TRACE("a side put in during the delay drops the target");
        fake_drive d;
        d.count = 3;
        run(d, {{'P', 0, 0, 0, 1, 0, -1},
                {'P', 1, 10, 0, 2, -1, 1},
                {'I', 0, 0, 2, 0, 2, 1},
                {'F', 30, 0, 0, 0, 2, 1},
                {'F', 31, 0, 0, 0, 2, -1}});
    }
    {
        SCOPED_TRACE("a press after the window only peeks again; choices");
        fake_drive d;
        d.count = 4;
        run(d, {{'P', 0, 0, 0, 1, 0, -1},
                {'P', 400, 3000, 0, 1, 0, -1},
                {'C', 401, 3001, 0, 1, 0, -1},   // the side already in
                {'C', 401, 3001, 4, 0, 0, -1},   // beyond the count
                {'C', 402, 3002, 3, 2, -1, 3},   // swap to 3
                {'C', 410, 3100, 2, 3, -1, 2},   // change the target
                {'F', 440, 0, 0, 0, 2, -1}});
    }
    {
        SCOPED_TRACE("empty drive: a press inserts the next side");
        fake_drive d;
        d.side = -1;
        d.count = 2;
        // With nothing to eject the second press returns 4, yet side 0 still waits 30 frames, from
        // 1 to 31.
        run(d, {{'P', 0, 0, 0, 1, -1, -1}, {'P', 1, 10, 0, 4, -1, 0}, {'F', 31, 0, 0, 0, 0, -1}});
    }
    {
        SCOPED_TRACE("no sides: nothing");
        fake_drive d;
        d.count = 0;
        run(d, {{'P', 0, 0, 0, 0, 0, -1}, {'C', 0, 0, 0, 0, 0, -1}});
    }
}

struct toast_texts {
    std::string title, body;
};
toast_texts texts(const cyc_disk_toast& t, const char* button) {
    char title[64], body[256];
    cyc_disk_toast_text(&t, button, title, sizeof title, body, sizeof body);
    return {title, body};
}

TEST(DiskAction, ToastTitlesBodiesAndHints) {
    fake_drive d;
    d.count = 1;
    cyc_disk_action a;
    const cyc_disk_driver dr = driver_of(&d);
    cyc_disk_action_init(&a, &dr);
    cyc_disk_toast t;
    EXPECT_FALSE(cyc_disk_action_toast(&a, 0, &t));  // never shown
    cyc_disk_action_press(&a, 0, 0);
    // The window is half open: a press at 0 shows through 2999 and is gone at 3000.
    ASSERT_TRUE(cyc_disk_action_toast(&a, 2999, &t));
    toast_texts x = texts(t, "F2");
    EXPECT_EQ(x.title, "DISK 1 SIDE A");
    EXPECT_EQ(x.body, "MOTOR ON\nF2 AGAIN: REINSERT DISK 1 SIDE A");
    EXPECT_FALSE(cyc_disk_action_toast(&a, 3000, &t));

    fake_drive d4;
    d4.count = 4;
    d4.side = 1;
    d4.motor = false;
    d4.save = "UNSAVED";
    const cyc_disk_driver dr4 = driver_of(&d4);
    cyc_disk_action_init(&a, &dr4);
    cyc_disk_action_press(&a, 0, 0);
    cyc_disk_action_toast(&a, 10, &t);
    x = texts(t, "");
    EXPECT_EQ(x.title, "DISK 1 SIDE B");
    // Side 1 is the back of the first disk, so the next one, side 2, is DISK 2 SIDE A. An empty
    // button name, like the null one below, reads as DISK.
    EXPECT_EQ(x.body, "MOTOR OFF\nSAVE: UNSAVED\nDISK AGAIN: DISK 2 SIDE A");
    cyc_disk_action_press(&a, 20, 1);
    ASSERT_TRUE(cyc_disk_action_toast(&a, 9000, &t));  // a target keeps it up
    x = texts(t, nullptr);
    EXPECT_EQ(x.title, "SWAPPING TO DISK 2 SIDE A");
    // The hint counts on from the target, side 2, and so names side 3.
    EXPECT_EQ(x.body, "DRIVE EMPTY\nSAVE: UNSAVED\nDISK AGAIN: DISK 2 SIDE B");

    // Waiting for a write.
    d4.save = "";
    // Starting over clears the target left at 2. dr4 still points at d4, so the field changes
    // below need no new driver.
    cyc_disk_action_init(&a, &dr4);
    d4.side = 3;
    d4.writing = true;
    cyc_disk_action_press(&a, 0, 0);
    cyc_disk_action_press(&a, 5, 1);
    cyc_disk_action_toast(&a, 6, &t);
    x = texts(t, "SELECT");
    EXPECT_EQ(x.title, "DISK 2 SIDE B");
    // Side 3 is still in, so the title names it; the target wraps past the last side to 0 and the
    // hint goes on to 1.
    EXPECT_EQ(x.body, "WAITING FOR THE DISK WRITE\nTHEN SWAPPING TO DISK 1 SIDE A\nSELECT AGAIN: DISK 1 SIDE B");

    // An empty drive and no target.
    cyc_disk_toast empty{};
    empty.current = -1;
    empty.target = -1;
    empty.next = 0;
    empty.count = 2;
    x = texts(empty, "D");
    EXPECT_EQ(x.title, "DRIVE EMPTY");
    EXPECT_EQ(x.body, "NO DISK IN THE DRIVE\nD AGAIN: DISK 1 SIDE A");

    // A small body buffer: no hint when there is no room.
    char title[8], body[9];
    cyc_disk_toast_text(&empty, "D", title, sizeof title, body, sizeof body);
    // Each text is cut to its buffer size less one for the terminator, here 7 and 8 characters.
    EXPECT_STREQ(title, "DRIVE E");
    EXPECT_STREQ(body, "NO DISK ");

    char name[32];
    cyc_disk_side_name(name, sizeof name, -1);
    EXPECT_STREQ(name, "NO DISK");
    // Two sides make a disk: 5 / 2 + 1 = 3, and an odd side is B.
    cyc_disk_side_name(name, sizeof name, 5);
    EXPECT_STREQ(name, "DISK 3 SIDE B");
}

}  // namespace

}  // namespace disk_action_test
