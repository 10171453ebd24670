/*
 * Drives the cyc_session_* functions through a small extras record whose callbacks write what they
 * receive into a recorder. The fixture installs that record before each test, and the tests then
 * offer command-line words, start the session or call the frame, input, event and audio functions,
 * and compare the log, the changed buffers or the error output. The functions take no session
 * handle, so the installed record, the stored options and the logical input are shared state.
 * TearDown therefore has to put the host's record back and clear the input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "extensions/session.h"

namespace session_test {

namespace {

// What the test extras saw; the record's user pointer points here, so a
// callback that got the wrong user pointer records nothing.
struct recorder {
    std::string log;
    // Makes take() refuse options without a value, which carry no text that could be "bogus".
    bool refuse_flags = false;
    // Starts at -1 so that a mix call with a count of 0 would still differ from no call at all.
    int mix_count = -1;
};

recorder* rec(void* user) { return static_cast<recorder*>(user); }

// Logs before it decides, so a refused option also shows up in the log. A null value means the row
// is a flag.
bool take(void* user, const char* name, const char* value) {
    rec(user)->log += std::string("option ") + name + "=" + (value ? value : "(none)") + "; ";
    if (!value) return !rec(user)->refuse_flags;
    return std::string(value) != "bogus";
}
void power_on(void* user) { rec(user)->log += "power_on; "; }
void frame_begin(void* user) { rec(user)->log += "frame_begin; "; }
void frame_end(void* user) { rec(user)->log += "frame_end; "; }
void state_loaded(void* user) { rec(user)->log += "state_loaded; "; }
// Presses A on pad 1 and releases everything on pad 2.
void input(void*, uint8_t* pads) {
    // The OR keeps the bits already set (0x10 becomes 0x90), while the assignment below drops
    // whatever pad 2 held.
    pads[0] |= 0x80;
    pads[1] = 0;
}
void event(void* user, const SDL_Event* e, int player) {
    char text[64];
    std::snprintf(text, sizeof text, "event %p %d; ", static_cast<const void*>(e), player);
    rec(user)->log += text;
}
void mix(void* user, int16_t* samples, int count) {
    rec(user)->mix_count = count;
    for (int i = 0; i < count; ++i) samples[i] = int16_t(samples[i] + 100);
}

// Each row holds the name, whether a value follows, and the help text, which may be null. SetUp
// passes the row count by hand as 2, so a new row needs that number changed too.
const cyc_extras_option OPTIONS[] = {
    {"--ferl-video", 1, "original, stretch or wide"},
    {"--quiet-extras", 0, nullptr},
};

std::string printed_options() {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    cyc_session_print_options(f);
    // The stream sets text and size reliably only once it is flushed or closed, so the close comes
    // before the copy. The buffer is then ours to free.
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return out;
}

// Offers argv[index] as a game option.
struct offer {
    bool taken;
    // Where the index stands after the call: on the last word consumed, or unchanged if the word
    // was not taken.
    int index;
    bool missing;
};
offer offer_word(std::vector<const char*> words, int index) {
    int i = index;
    bool missing = false;
    bool taken = cyc_session_take_option(int(words.size()), const_cast<char**>(words.data()), &i, &missing);
    return {taken, i, missing};
}

class Session : public ::testing::Test {
protected:
    recorder r;
    // The braces zero the record, so a slot that SetUp does not fill is null.
    cyc_extras x{};

    void SetUp() override {
        x.user = &r;
        x.power_on = power_on;
        x.frame_begin = frame_begin;
        x.frame_end = frame_end;
        x.options = OPTIONS;
        x.option_count = 2;
        x.option = take;
        x.input = input;
        x.event = event;
        x.audio_rate = 32000;
        x.audio_mix = mix;
        x.state_loaded = state_loaded;
        cyc_session_reset(&x);
    }
    void TearDown() override {
        // Takes the session off the fixture's record before r and x are destroyed.
        cyc_session_reset(cyc_host_extras());
        cyc_session_logical_input(nullptr, 0);
    }
    // Takes every word after the program name as a game option, then starts.
    bool start_with(std::vector<const char*> words) {
        words.insert(words.begin(), "prog");
        // The call moves i onto an option's value and the loop then steps past it: with
        // "--ferl-video original --quiet-extras", i goes from 1 to 2, and the next round starts at
        // 3.
        for (int i = 1; i < int(words.size()); ++i) {
            bool missing = false;
            EXPECT_TRUE(cyc_session_take_option(int(words.size()), const_cast<char**>(words.data()), &i, &missing));
            EXPECT_FALSE(missing);
        }
        return cyc_session_start();
    }
};

// A name must match in full: neither a shortened name nor the "--name=value" form is taken. A
// value option at the end of the line is taken but reported as missing its value, and a flag
// leaves the following "x" alone.
TEST_F(Session, TakeOptionConsumesOnlyExactNames) {
    struct row {
        std::vector<const char*> words;
        offer expected;
        const char* passed_at_start;
    } rows[] = {
        {{"prog", "--ferl-video", "wide"}, {true, 2, false}, "option --ferl-video=wide; power_on; "},
        {{"prog", "--ferl-video"}, {true, 1, true}, "power_on; "},  // no value: nothing stored
        {{"prog", "--quiet-extras", "x"}, {true, 1, false}, "option --quiet-extras=(none); power_on; "},
        {{"prog", "--ferl-vide", "wide"}, {false, 1, false}, "power_on; "},
        {{"prog", "--ferl-video=wide"}, {false, 1, false}, "power_on; "},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.words[1]);
        // Without a fresh session and an empty log, the previous row's option could appear in this
        // row's result.
        cyc_session_reset(&x);
        r.log.clear();
        offer got = offer_word(c.words, 1);
        EXPECT_EQ(got.taken, c.expected.taken);
        EXPECT_EQ(got.index, c.expected.index);
        EXPECT_EQ(got.missing, c.expected.missing);
        EXPECT_TRUE(cyc_session_start());
        EXPECT_EQ(r.log, c.passed_at_start);
    }
}

// Repeated options are not merged: both --ferl-video values arrive, in order, so the callback
// decides which one wins.
TEST_F(Session, StartPassesOptionsInCommandLineOrderBeforePowerOn) {
    EXPECT_TRUE(start_with({"--ferl-video", "original", "--quiet-extras", "--ferl-video", "wide"}));
    EXPECT_EQ(r.log,
              "option --ferl-video=original; option --quiet-extras=(none); "
              "option --ferl-video=wide; power_on; ");
}

TEST_F(Session, RefusedOptionStopsStart) {
    // With options listed but no callback to receive them, a stored option counts as refused and
    // start fails.
    cyc_extras no_slot = x;
    no_slot.option = nullptr;
    struct row {
        const cyc_extras* record;
        bool refuse_flags;
        std::vector<const char*> words;
        const char* message;
        const char* passed;
    } rows[] = {
        {&x, false, {"--ferl-video", "bogus", "--ferl-video", "wide"}, "--ferl-video: invalid value bogus\n",
         "option --ferl-video=bogus; "},
        {&x, true, {"--quiet-extras", "--ferl-video", "wide"}, "--quiet-extras: invalid value\n",
         "option --quiet-extras=(none); "},
        {&no_slot, false, {"--ferl-video", "wide"}, "--ferl-video: invalid value wide\n", ""},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.message);
        cyc_session_reset(c.record);
        r.log.clear();
        // Set for each row, so the true of the second row does not carry over into the third.
        r.refuse_flags = c.refuse_flags;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(start_with(c.words));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(r.log, c.passed);  // later pairs and the power-on never run
    }
}

// The flag row has a null help text, which prints as nothing after the two separating spaces.
TEST_F(Session, PrintOptionsListsEveryRow) {
    EXPECT_EQ(printed_options(),
              "       game options:\n"
              "         --ferl-video VALUE  original, stretch or wide\n"
              "         --quiet-extras  \n");
}

TEST_F(Session, FrameAndStateHooksReachTheExtras) {
    cyc_session_frame_begin();
    cyc_session_frame_end();
    cyc_session_frame_begin();
    cyc_session_state_loaded();
    cyc_session_frame_end();
    EXPECT_EQ(r.log, "frame_begin; frame_end; frame_begin; state_loaded; frame_end; ");
}

// cyc_session_input stores the pad bytes in seats 1 and 2 before the extras change them, so seat 1
// reads 0x10 while the port gets 0x90. Seats 0 and 5 are outside the range and read 0.
TEST_F(Session, InputKeepsLogicalBytesAndLetsTheExtrasOverride) {
    const uint8_t all[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    cyc_session_logical_input(all, 6);
    uint8_t pads[2] = {0x10, 0x08};
    cyc_session_input(pads);
    EXPECT_EQ(pads[0], 0x90);  // what reaches the ports
    EXPECT_EQ(pads[1], 0x00);
    // Seats hold the bytes as the player gave them; 3 and 4 are untouched.
    const uint8_t seats[6] = {0, 0x10, 0x08, 0x33, 0x44, 0};
    for (int seat = 0; seat <= 5; ++seat) EXPECT_EQ(nes_input_seat(seat), seats[seat]) << seat;

    // A shorter array clears the seats it does not cover: 3 and 4 drop from 0x33 and 0x44 to 0.
    cyc_session_logical_input(all, 2);
    EXPECT_EQ(nes_input_seat(2), 0x22);
    EXPECT_EQ(nes_input_seat(3), 0);
    EXPECT_EQ(nes_input_seat(4), 0);
    // A null array clears the seats even though the count is 4.
    cyc_session_logical_input(nullptr, 4);
    EXPECT_EQ(nes_input_seat(1), 0);
}

TEST_F(Session, AudioAndEventsReachTheExtras) {
    EXPECT_EQ(cyc_session_audio_rate(48000), 32000);
    int16_t block[3] = {-5, 0, 32000};
    cyc_session_audio_mix(block, 2);
    EXPECT_EQ(r.mix_count, 2);
    EXPECT_EQ(block[0], 95);
    EXPECT_EQ(block[1], 100);
    EXPECT_EQ(block[2], 32000);  // beyond the count

    int token = 0;
    // Only the address matters here, because the callback prints the pointer without reading
    // through it.
    const SDL_Event* e = reinterpret_cast<const SDL_Event*>(&token);
    cyc_session_event(e, -1);
    char expected[64];
    std::snprintf(expected, sizeof expected, "event %p -1; ", static_cast<const void*>(e));
    EXPECT_EQ(r.log, expected);

    cyc_extras default_rate = x;
    // A rate of 0 means the extras have no preference, so the rate passed in comes back.
    default_rate.audio_rate = 0;
    cyc_session_reset(&default_rate);
    EXPECT_EQ(cyc_session_audio_rate(48000), 48000);
}

TEST_F(Session, WithoutExtrasEverythingIsANoOp) {
    cyc_session_reset(nullptr);
    EXPECT_EQ(cyc_session_extras(), nullptr);
    EXPECT_FALSE(offer_word({"prog", "--ferl-video", "wide"}, 1).taken);
    EXPECT_EQ(printed_options(), "");
    EXPECT_TRUE(cyc_session_start());
    cyc_session_frame_begin();
    cyc_session_frame_end();
    cyc_session_state_loaded();
    cyc_session_event(nullptr, 0);
    uint8_t pads[2] = {0x10, 0x08};
    cyc_session_input(pads);
    EXPECT_EQ(pads[0], 0x10);
    EXPECT_EQ(pads[1], 0x08);
    // The logical input is kept even with no extras installed.
    EXPECT_EQ(nes_input_seat(1), 0x10);
    int16_t block[2] = {7, -7};
    cyc_session_audio_mix(block, 2);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[1], -7);
    EXPECT_EQ(cyc_session_audio_rate(48000), 48000);
    EXPECT_EQ(r.log, "");

    // A record without option rows has no game options either.
    cyc_extras no_rows = x;
    // The options pointer is still set; the count alone decides that there are no rows.
    no_rows.option_count = 0;
    cyc_session_reset(&no_rows);
    EXPECT_FALSE(offer_word({"prog", "--ferl-video", "wide"}, 1).taken);
    EXPECT_EQ(printed_options(), "");
}

TEST(SessionMods, ReportTheFolderIsNotReadAndSucceed) {
    // Must still read "unset" at the end, since successful calls leave the error buffer alone.
    // Only the call with a folder prints the notice; the null folder, start and reapply stay
    // silent.
    char error[8] = "unset";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cyc_session_mods_init("/games/mods", error, sizeof error));
    EXPECT_TRUE(cyc_session_mods_init(nullptr, error, sizeof error));
    EXPECT_TRUE(cyc_session_mods_start("game.nes", error, sizeof error));
    cyc_session_mods_reapply();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[mods] this program is built without mod support; /games/mods is not read\n");
    EXPECT_STREQ(error, "unset");
    EXPECT_EQ(cyc_session_mods_provider(), nullptr);
    EXPECT_FALSE(cyc_session_mods_enabled());
}

}  // namespace

}  // namespace session_test
