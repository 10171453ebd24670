// Pad, Zapper and disk-event scripts, side names, the cursors after a state
// load, and the host's save-state chunk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cart/cart.h"
#include "cart/fds_media.h"
#include "host/disk_action.h"
#include "host/scripts.h"
#include "host/state_chunk.h"
#include "machine/loader.h"
#include "machine/ring.h"
#include "tests/unit/fds_images.h"

namespace scripts_test {

namespace {

void clear_scripts() {
    std::free(input_steps);
    input_steps = nullptr;
    input_count = input_next = 0;
    std::memset(input_held, 0, sizeof input_held);
    std::free(zapper_steps);
    zapper_steps = nullptr;
    zapper_count = zapper_next = 0;
    std::free(disk_events);
    disk_events = nullptr;
    disk_event_count = disk_event_next = 0;
    disk_selected = 0;
    window_scripted_input = 0;
}

class Scripts : public testing::Test {
protected:
    void SetUp() override {
        clear_scripts();
        char name[] = "/tmp/ferl_scriptXXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override {
        std::remove(path.c_str());
        clear_scripts();
    }
    void write(const std::string& text) const {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string path;
};

struct step {
    int32_t frame;
    int player, buttons;
    bool operator==(const step&) const = default;
};
std::ostream& operator<<(std::ostream& o, const step& s) {
    return o << "{" << s.frame << ", " << s.player << ", " << s.buttons << "}";
}

std::vector<step> steps() {
    std::vector<step> out;
    for (int i = 0; i < input_count; ++i)
        out.push_back({input_steps[i].frame, input_steps[i].player, input_steps[i].buttons});
    return out;
}

}  // namespace

TEST_F(Scripts, PadLines) {
    const struct {
        const char* line;
        std::vector<step> expected;
    } cases[] = {
        {"120 2:A+RIGHT\n", {{120, 1, 0x81}}},
        {"300 -\n", {{300, 0, 0}}},
        {"300\n", {{300, 0, 0}}},
        {"10 a start\n", {{10, 0, 0x90}}},
        {"  \t10 4:select\tDown+left+up+b\r\n", {{10, 3, 0x20 | 0x04 | 0x02 | 0x08 | 0x40}}},
        {"5 A JUMP B\n", {{5, 0, 0xC0}}},
        {"# comment\n\nnot a number\n7 START\n", {{7, 0, 0x10}}},
        {"5 5:A\n", {{5, 0, 0}}},  // not a player prefix, and an unknown word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        clear_scripts();
        write(c.line);
        ASSERT_TRUE(load_input(path.c_str()));
        EXPECT_EQ(steps(), c.expected);
    }
}

// The tail of a line over 255 characters is dropped, not read as a line; a
// line that fills the 255 with its line end is whole, and the next line is
// read; a NUL byte counts as a character of its line, so it hides no line
// end.
TEST_F(Scripts, LongLinesHaveNoPhantomSteps) {
    const std::string nul(1, '\0');
    // "10 A" filled with spaces to `length` characters, its line end, then a
    // line of its own.
    auto line_of = [](size_t length, const char* end) {
        return "10 A" + std::string(length - 4, ' ') + end + "20 START\n";
    };
    const std::vector<step> both = {{10, 0, 0x80}, {20, 0, 0x10}};
    const struct {
        const char* name;
        std::string text;
        std::vector<step> expected;
    } cases[] = {
        {"line of 253", line_of(253, "\n"), both},
        {"line of 254", line_of(254, "\n"), both},
        {"line of 255", line_of(255, "\n"), both},
        {"line of 253, CR LF", line_of(253, "\r\n"), both},
        {"line of 254, CR LF", line_of(254, "\r\n"), both},
        {"line of 255, CR LF", line_of(255, "\r\n"), both},
        {"long line", "10 A" + std::string(296, ' ') + "20 B\n30 START\n", {{10, 0, 0x80}, {30, 0, 0x10}}},
        {"NUL in a long line", "10 A" + nul + std::string(295, ' ') + "20 B\n30 START\n",
         {{10, 0, 0x80}, {30, 0, 0x10}}},
        {"NUL in a line of 255", "10 A" + nul + std::string(250, ' ') + "\n20 START\n",
         {{10, 0, 0x80}, {20, 0, 0x10}}},
        {"NULs only", std::string(300, '\0') + "20 B\n30 START\n", {{30, 0, 0x10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_scripts();
        write(c.text);
        ASSERT_TRUE(load_input(path.c_str()));
        EXPECT_EQ(steps(), c.expected);
    }

    // The Zapper script reads its lines the same way.
    clear_scripts();
    write("10 100 120 1" + nul + std::string(290, ' ') + "20 5 5 0\n30 7 7 0\n");
    ASSERT_TRUE(load_zapper_input(path.c_str()));
    ASSERT_EQ(zapper_count, 2);
    EXPECT_EQ(zapper_steps[0].frame, 10);
    EXPECT_EQ(zapper_steps[1].frame, 30);
}

TEST_F(Scripts, PadScriptRefusals) {
    const char* bad[] = {
        "50 DISK_SELECT\n",             // select needs a side
        "50 DISK_JUMP A\n",             // no such command
        "50 DISK_ACTION A\n",           // the button takes no side
        "50 DISK_INSERT 10A\n",         // no such side
        "50 DISK_INSERT A B\n",         // a third word
        "99999999999 A\n",              // a frame that does not fit
        "-99999999999 A\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        clear_scripts();
        write(std::string("1 A\n") + text + "200 B\n");
        EXPECT_FALSE(load_input(path.c_str()));
        EXPECT_EQ(input_count, 1) << "steps before the bad line stay";
    }
    EXPECT_FALSE(load_input("/nonexistent/script.txt"));
}

TEST_F(Scripts, DiskCommandsAndEvents) {
    ASSERT_TRUE(parse_disk_event_arg("200:eject"));
    ASSERT_TRUE(parse_disk_event_arg("200:insert=B"));
    ASSERT_TRUE(parse_disk_event_arg("100:insert"));
    write("50 DISK_SELECT 2A\n200 DISK_ACTION\n10 DISK_EJECT\n");
    ASSERT_TRUE(load_input(path.c_str()));
    const struct {
        int32_t frame;
        uint8_t kind;
        int32_t side;
    } expected[] = {{10, 'E', -1}, {50, 'S', 2}, {100, 'I', -1}, {200, 'E', -1}, {200, 'I', 1}, {200, 'A', -1}};
    ASSERT_EQ(disk_event_count, 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(disk_events[i].frame, expected[i].frame);
        EXPECT_EQ(disk_events[i].kind, expected[i].kind);
        EXPECT_EQ(disk_events[i].side, expected[i].side);
    }

    const char* refused[] = {"100:select", "100:action=1", "100:jump", "100:insert=", "x:eject", ":eject",
                             "-5:eject",   "100",          "99999999999:eject",
                             "100:insert=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
    for (const char* arg : refused) EXPECT_FALSE(parse_disk_event_arg(arg)) << arg;
    // A value of more than 63 characters is refused, not cut to a valid one.
    std::string long_value = "100:eject=A" + std::string(60, ' ');
    EXPECT_FALSE(parse_disk_event_arg(long_value.c_str()));
    EXPECT_EQ(disk_event_count, 6);
}

// With a cartridge (no disk program, whatever earlier tests of the process
// loaded): inserts and selects are refused and ejects find the drive empty;
// disk_selected stays.
TEST_F(Scripts, DiskTickOnAnEmptyDrive) {
    const uint16_t board = hw_cart.board;
    hw_cart.board = 0;
    disk_selected = 1;
    ASSERT_TRUE(parse_disk_event_arg("3:insert"));
    ASSERT_TRUE(parse_disk_event_arg("4:select=B"));
    ASSERT_TRUE(parse_disk_event_arg("5:eject"));
    disk_tick(2);
    EXPECT_EQ(disk_event_next, 0);
    disk_tick(5);
    hw_cart.board = board;
    EXPECT_EQ(disk_event_next, 3);
    EXPECT_EQ(disk_selected, 1);
}

TEST_F(Scripts, SideNames) {
    const struct {
        const char* text;
        int side;
    } cases[] = {{"A", 0},   {"b", 1},    {"1A", 0},  {"1B", 1},  {"2a", 2},  {"9B", 17}, {"10A", -1},
                 {"255", 255}, {"256", -1}, {"0", 0},   {"", -1},   {"C", -1},  {"1C", -1}, {"0A", -1},
                 {"1AB", -1}, {"-1", -1}};
    for (const auto& c : cases) EXPECT_EQ(parse_side(c.text), c.side) << c.text;
    EXPECT_EQ(parse_side(nullptr), -1);
}

TEST_F(Scripts, ZapperScripts) {
    const struct {
        const char* text;
        bool ok;
        int count;
    } cases[] = {
        {"10 100 120 1\n20 5 6 0 # aim\n\n# note\n", true, 2},
        {"10 100 120 1\n5 0 0 0\n", false, 1},
        {"10 100 120 2\n", false, 0},
        {"10 100 120\n", false, 0},
        {"10 100 120 1 7\n", false, 0},
        {"10 100 120 1x\n", false, 0},
        {"-1 0 0 0\n", false, 0},
        {"99999999999 0 0 0\n", false, 0},
        {"10 99999999999 0 0\n", false, 0},
        {"  10\t-1 -1 0\r\n", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clear_scripts();
        write(c.text);
        EXPECT_EQ(load_zapper_input(path.c_str()), c.ok);
        if (c.ok) {
            EXPECT_EQ(zapper_count, c.count);
        }
    }
    EXPECT_FALSE(load_zapper_input("/nonexistent/zapper.txt"));
}

// After a load the pad cursor starts over with every player released, and
// the Zapper and disk cursors point at their first step at or after the
// restored frame, also when that frame is earlier than the current one.
TEST_F(Scripts, CursorsAfterAStateLoad) {
    write("10 A\n20 B\n30 2:START\n");
    ASSERT_TRUE(load_input(path.c_str()));
    const char zapper[] = "5 1 1 0\n15 2 2 1\n25 3 3 0\n";
    write(zapper);
    ASSERT_TRUE(load_zapper_input(path.c_str()));
    ASSERT_TRUE(parse_disk_event_arg("12:eject"));
    ASSERT_TRUE(parse_disk_event_arg("22:insert"));

    input_tick(30);
    zapper_tick(30);
    EXPECT_EQ(input_held[0], 0x40);
    EXPECT_EQ(input_held[1], 0x10);
    scripts_state_loaded(15);
    EXPECT_EQ(input_next, 0);
    EXPECT_EQ(input_held[1], 0);
    EXPECT_EQ(zapper_next, 1);
    EXPECT_EQ(disk_event_next, 1);
    input_tick(15);
    EXPECT_EQ(input_held[0], 0x80) << "the step of frame 10 applies again, not the later ones";
    EXPECT_EQ(input_held[1], 0);

    window_scripted_input = 1;
    uint8_t pads[2] = {0xFF, 0xFF};
    EXPECT_EQ(cyc_host_window_replay(25, pads, 2), 1);
    EXPECT_EQ(pads[0], 0x40);
    EXPECT_EQ(pads[1], 0);
    window_scripted_input = 0;
    EXPECT_EQ(cyc_host_window_replay(40, pads, 2), 0);
    EXPECT_EQ(pads[0], 0x40);
}

TEST(HostStateChunk, SavesAndChecks) {
    uint8_t chunk[48] = {};
    EXPECT_EQ(host_state_save(nullptr, 0), 40u);
    EXPECT_EQ(host_state_save(chunk, 39), 40u);
    EXPECT_EQ(chunk[0], 0) << "a small buffer gets nothing";
    const uint32_t frame = cyc_ring_frame;
    const uint16_t board = hw_cart.board;  // a cartridge, whatever ran before
    hw_cart.board = 0;
    cyc_ring_frame = 1234;
    disk_selected = 0;
    const size_t saved_size = host_state_save(chunk, sizeof chunk);
    cyc_ring_frame = frame;
    hw_cart.board = board;
    ASSERT_EQ(saved_size, 40u);
    int64_t saved;
    std::memcpy(&saved, chunk + 8, 8);
    EXPECT_EQ(saved, 1234);
    EXPECT_EQ(chunk[0], 1);
    int32_t target, last;
    std::memcpy(&target, chunk + 24, 4);
    std::memcpy(&last, chunk + 28, 4);
    EXPECT_EQ(target, -1);
    EXPECT_EQ(last, -1);

    EXPECT_TRUE(host_state_load(chunk, 40, false));
    EXPECT_FALSE(host_state_load(chunk, 39, false));
    EXPECT_FALSE(host_state_load(chunk, 41, false));
    s_loaded_frame = 0;
    ASSERT_TRUE(host_state_load(chunk, 40, true));
    EXPECT_EQ(s_loaded_frame, 1234);
    // Bytes 33-39 never make a chunk invalid.
    chunk[35] = 9;
    EXPECT_TRUE(host_state_load(chunk, 40, false));
}

namespace {

// A three-side disk in the drive (side 0), no program run.
void load_three_sides() {
    static std::vector<uint8_t> image;  // the loaded disk keeps pointing at it
    image = fdsimg::image({fdsimg::side({}, 0, fdsimg::RAW), fdsimg::side({}, 0, fdsimg::RAW, 1),
                           fdsimg::side({}, 0, fdsimg::RAW, 2)},
                          fdsimg::HEADER);
    std::vector<uint8_t> bios(8192, 0xEA);
    cyc_fds_options options;
    cyc_fds_default_options(&options);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), image.data(), image.size(), &options));
    ASSERT_EQ(cyc_fds_side(), 0);
}

}  // namespace

// The disk button's fields go through the chunk as they are, a negative
// insert frame included (sign-extended to 64 bits and back).
TEST(HostStateChunk, DiskActionFieldsComeBack) {
    load_three_sides();
    const host_disk_action_fields cases[] = {
        {131, 1, 0, 0, 0, 0},
        {-20, 2, 1, 0, 1, 1500},
        {INT32_MIN, -1, 2, 1, 0, 0},
        {INT32_MAX, 0, -1, 1, 1, 3000},
    };
    for (const host_disk_action_fields& c : cases) {
        SCOPED_TRACE(c.insert_frame);
        host_disk_action_set(c);
        uint8_t chunk[40];
        ASSERT_EQ(host_state_save(chunk, sizeof chunk), 40u);
        int64_t stored;
        std::memcpy(&stored, chunk + 16, 8);
        EXPECT_EQ(stored, int64_t(c.insert_frame));
        host_disk_action_set({7, -1, -1, 0, 0, 0});
        ASSERT_TRUE(host_state_load(chunk, 40, true));
        host_disk_action_fields back{};
        host_disk_action_get(&back);
        EXPECT_EQ(back.insert_frame, c.insert_frame);
        EXPECT_EQ(back.target, c.target);
        EXPECT_EQ(back.last, c.last);
        EXPECT_EQ(back.waiting, c.waiting);
        EXPECT_EQ(back.shown, c.shown);
        EXPECT_EQ(back.window_left, c.window_left);
    }
    cyc_disk_action_cancel(cyc_host_disk_action());
    disk_selected = 0;
}

// A chunk saved while the disk button's delayed insert is pending brings the
// insert back at the stored frame, not earlier, whatever happened in between.
TEST(HostStateChunk, PendingInsertComesBackAtItsFrame) {
    load_three_sides();
    cyc_disk_action* a = cyc_host_disk_action();
    cyc_disk_action_cancel(a);
    const uint64_t now = 50000000;
    testing::internal::CaptureStdout();
    cyc_host_disk_press(now, 100);  // peek
    ASSERT_EQ(cyc_host_disk_press(now + 10, 101), DISK_ACTION_SWAP);
    ASSERT_EQ(cyc_fds_side(), -1);
    uint8_t chunk[40];
    ASSERT_EQ(host_state_save(chunk, sizeof chunk), 40u);
    // The run goes on: side 1 goes in at frame 131, and a later swap takes
    // it out again for side 2 at frame 171 (the drive empty, as the state's
    // machine has it).
    EXPECT_FALSE(cyc_host_disk_frame(now + 20, 130));
    EXPECT_TRUE(cyc_host_disk_frame(now + 30, 131));
    EXPECT_EQ(cyc_fds_side(), 1);
    cyc_host_disk_press(now + 100000, 140);  // peek
    ASSERT_EQ(cyc_host_disk_press(now + 100010, 141), DISK_ACTION_SWAP);
    ASSERT_EQ(cyc_fds_side(), -1);

    ASSERT_TRUE(host_state_load(chunk, 40, true));
    for (long frame = 102; frame < 131; ++frame) {
        EXPECT_FALSE(cyc_host_disk_frame(now + 50, frame)) << frame;
        EXPECT_EQ(cyc_fds_side(), -1) << frame;
    }
    EXPECT_TRUE(cyc_host_disk_frame(now + 60, 131));
    EXPECT_EQ(cyc_fds_side(), 1);
    testing::internal::GetCapturedStdout();
    cyc_disk_action_cancel(a);
    disk_selected = 0;  // as a cartridge program's host chunk has it
}

// Bytes 33-37 carry the disk button's toast window: whether it was shown and
// the ms it had left, counted on from the first time the action sees after
// the load. A chunk written before they existed holds zeros there: a toast
// never shown. Bytes 38-39 are not looked at.
TEST(HostStateChunk, TheToastWindowGoesAcrossALoadAndOlderChunksStillLoad) {
    uint8_t chunk[40] = {};
    const uint32_t frame = cyc_ring_frame;
    const uint16_t board = hw_cart.board;
    hw_cart.board = 0;
    disk_selected = 0;
    ASSERT_EQ(host_state_save(chunk, sizeof chunk), 40u);
    cyc_ring_frame = frame;
    hw_cart.board = board;
    for (int i = 33; i < 40; ++i) EXPECT_EQ(chunk[i], 0) << "a cartridge has no toast: " << i;

    cyc_disk_action* a = cyc_host_disk_action();
    struct row {
        uint8_t shown;
        uint32_t left;
        uint8_t spare;
        uint8_t want_shown;
        uint64_t want_deadline;  // after the first time seen, 50000
    };
    for (const row& c : {row{0, 0, 0, 0, 50000}, row{1, 2000, 0, 1, 52000}, row{7, 100000, 9, 1, 53000},
                         row{1, 0, 0, 1, 50000}}) {
        SCOPED_TRACE(c.left);
        chunk[33] = c.shown;
        for (int i = 0; i < 4; ++i) chunk[34 + i] = uint8_t(c.left >> (8 * i));
        chunk[38] = c.spare;
        a->shown = uint8_t(1 - c.want_shown);
        ASSERT_TRUE(host_state_load(chunk, 40, true));
        EXPECT_EQ(a->shown, c.want_shown);
        cyc_disk_toast toast;
        cyc_disk_action_toast(a, 50000, &toast);
        EXPECT_EQ(a->deadline, c.want_deadline);  // at most the 3 s window
        cyc_disk_action_toast(a, 60000, &toast);
        EXPECT_EQ(a->deadline, c.want_deadline) << "counted on once";
    }
    a->shown = 0;
}

}  // namespace scripts_test
