/*
 * Runs the real option parser on made-up command lines and checks its exit code, its message text,
 * the option record and the state it leaves outside that record. Each parse starts the record from
 * its defaults, while the fakes' vectors, two globals and the list of state saves survive until
 * SetUp clears them. Tests that parse more than once therefore call SetUp again between parses
 * when they need a fresh start.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/options.h"
#include "machine/console.h"
#include "native/run.h"
#include "tests/seam/options/fakes.h"

namespace {

class Options : public ::testing::Test {
protected:
    // Owns the text that argv points to. The parser keeps pointers into it, so it must outlive
    // parse(); the next parse() replaces it and leaves pointers from the earlier one stale.
    std::vector<std::string> words;
    std::vector<char*> argv;
    host_options o;
    std::string err;

    // googletest calls this once per test; the tests that loop or parse twice also call it by
    // hand.
    void SetUp() override {
        optfake::reset();
        // The list of state saves lives outside host_options, so host_options_init in parse() does
        // not empty it. Pointer and count are cleared together, or the next parse would append to
        // freed memory.
        std::free(s_state_saves);
        s_state_saves = nullptr;
        s_state_save_count = 0;
    }

    // Parse FerlRuntime followed by the given words; the message lands in err.
    int parse(const std::vector<std::string>& args) {
        // Word 0 stands for the program name, so the first argument of a test is argv[1].
        words = {"FerlRuntime"};
        words.insert(words.end(), args.begin(), args.end());
        argv.clear();
        // Taken only after words is complete: growing the vector could move the strings and leave
        // earlier pointers dangling. No null entry follows the last word, so argc alone marks the
        // end.
        for (auto& w : words) argv.push_back(w.data());
        host_options_init(&o);
        FILE* f = std::tmpfile();
        int code = host_parse_options(static_cast<int>(argv.size()), argv.data(), &o, f);
        // The position after the parse is the length of the message, so err gets its size before
        // the rewind. With no message it is 0 and err becomes empty.
        err.assign(static_cast<size_t>(std::ftell(f)), '\0');
        std::rewind(f);
        EXPECT_EQ(std::fread(err.data(), 1, err.size(), f), err.size());
        std::fclose(f);
        return code;
    }
};

TEST_F(Options, DefaultsWhenNothingIsGiven) {
    ASSERT_EQ(parse({}), 0);
    EXPECT_EQ(o.rom, nullptr);
    EXPECT_EQ(o.headless, 0);
    // frames_given stays 0 here, which tells the default 600 apart from an explicit "--frames
    // 600".
    EXPECT_EQ(o.frames, 600);
    EXPECT_EQ(o.frames_given, 0);
    EXPECT_EQ(o.spam_page, -1);
    EXPECT_EQ(o.spam_seed, 1u);
    EXPECT_EQ(o.barcode_module_cycles, 1000u);
    // -1 marks a port that was not given, because 0 is itself an accepted choice; region and
    // extra_scanlines follow the same rule.
    EXPECT_EQ(o.zapper_port, -1);
    EXPECT_EQ(o.region, -1);
    EXPECT_EQ(o.extra_scanlines, -1);
    EXPECT_EQ(o.trace_frame, -1);
    EXPECT_EQ(o.state_frame, -1);
    EXPECT_EQ(o.mem_frame, -1);
    EXPECT_EQ(o.ring_first, 0);
    // An accepted FIRST:LAST never ends below its start or starts below 0, so a last of -1 cannot
    // come from the command line.
    EXPECT_EQ(o.ring_last, -1);
    EXPECT_EQ(o.frame_log_first, 0);
    EXPECT_EQ(o.frame_log_last, -1);
    EXPECT_EQ(o.fds.boot_side, 0);
    EXPECT_EQ(o.assist[0], -1);
    EXPECT_EQ(o.assist[1], -1);
    EXPECT_EQ(cyc_run_native, 1);
    EXPECT_EQ(err, "");
}

// Every option of the table with a valid value: each is recognised (no ROM
// path, no message), and exactly these make the run headless: --headless,
// --frames, --acccoin, --spam, --input, --barcode, --zapper-input, --hash-out,
// --trace-frame, --trace-out, --screenshot, --shot-every, --state-frame,
// --state-out, --wav-out, --mem-frame, --mem-out, --ring-out, --frame-log,
// --realtime, --save-state, --load-state, --miss-log, --capture-log,
// --ram-view-list.
TEST_F(Options, EveryOptionIsKnownAndOnlyTheHeadlessOnesMakeAHeadlessRun) {
    // The expected headless value belongs to a parse of this row alone; combined rows would hide
    // which option set it.
    struct row {
        std::vector<std::string> args;
        bool headless;
    };
    const row rows[] = {
        {{"--headless"}, true},
        {{"--frames", "5"}, true},
        {{"--acccoin"}, true},
        {{"--spam", "1", "2"}, true},
        {{"--input", "pad.txt"}, true},
        {{"--barcode", "4901234567894"}, true},
        {{"--zapper-input", "z.txt"}, true},
        {{"--hash-out", "h.txt"}, true},
        {{"--trace-frame", "3"}, true},
        {{"--trace-out", "t.txt"}, true},
        {{"--screenshot", "s.png"}, true},
        {{"--shot-every", "2"}, true},
        {{"--state-frame", "4"}, true},
        {{"--state-out", "st.txt"}, true},
        {{"--wav-out", "a.wav"}, true},
        {{"--mem-frame", "4"}, true},
        {{"--mem-out", "m.txt"}, true},
        {{"--ring-out", "r.txt"}, true},
        {{"--frame-log", "f.bin"}, true},
        {{"--realtime"}, true},
        {{"--save-state", "1:x.state"}, true},
        {{"--load-state", "x.state"}, true},
        {{"--miss-log", "miss.txt"}, true},
        {{"--capture-log", "cap.txt"}, true},
        {{"--ram-view-list", "views.txt"}, true},
        {{"--spam-seed", "7"}, false},
        {{"--spam-no-dpad"}, false},
        {{"--window-input", "pad.txt"}, false},
        {{"--datach-save-file", "d.sav"}, false},
        {{"--barcode-frame", "2"}, false},
        {{"--barcode-module-cycles", "900"}, false},
        {{"--save-file", "g.sav"}, false},
        {{"--align", "2"}, false},
        {{"--ram-init", "ones"}, false},
        {{"--scale", "3"}, false},
        {{"--zapper-port", "1"}, false},
        {{"--region", "pal"}, false},
        {{"--extra-scanlines", "20"}, false},
        {{"--console", "nes"}, false},
        {{"--interp-only"}, false},
        {{"--frame-log-at", "mesen"}, false},
        {{"--ring-frames", "1:2"}, false},
        {{"--frame-log-frames", "1:2"}, false},
        {{"--fds-bios", "bios.rom"}, false},
        {{"--fds-boot-disk", "B"}, false},
        {{"--fds-event", "10:eject"}, false},
        {{"--fds-profile", "hardware"}, false},
        {{"--fds-crc", "mesen"}, false},
        {{"--fds-crc-check"}, false},
        {{"--fds-write-protect"}, false},
        {{"--fds-write-at", "mesen"}, false},
        {{"--fds-import-ips", "p.ips"}, false},
        {{"--fds-export-ips", "e.ips"}, false},
        {{"--no-save"}, false},
        {{"--fds-hle", "all"}, false},
        {{"--present-out", "p.png"}, false},
        {{"--present-every", "5"}, false},
        {{"--present-size", "640x480"}, false},
        {{"--mods-root", "mods"}, false},
        {{"--virtual-pad", "v.txt"}, false},
        {{"--exit-after", "9"}, false},
        {{"--config", "c.ini"}, false},
        {{"--tcp", "4370"}, false},
        {{"--hidden"}, false},
        {{"--uncapped"}, false},
        {{"--pause-unfocused"}, false},
    };
    for (const row& r : rows) {
        // Without this, the --save-state and --ram-init rows would leave their list entry or
        // global behind for the rows after them.
        SetUp();
        ASSERT_EQ(parse(r.args), 0) << r.args[0] << ": " << err;
        // A value the option failed to consume would be taken as the first plain word: for
        // "--frames 5" the image would become "5".
        EXPECT_EQ(o.rom, nullptr) << r.args[0];
        EXPECT_EQ(err, "") << r.args[0];
        EXPECT_EQ(o.headless, r.headless ? 1 : 0) << r.args[0];
    }
}

// Option errors: the exact message, exit code 2.
TEST_F(Options, ErrorsPrintTheirMessageAndEndWithTwo) {
    struct row {
        std::vector<std::string> args;
        const char* message;
    };
    // Number rows cover text outside the range, trailing letters and empty text, so these options
    // need the whole word to be a number. The range rows cover a reversed pair, a negative start,
    // a missing end and a trailing letter. The "C" and "9:jump" rows fail because the fakes refuse
    // them: parse_side returns -1 and parse_disk_event_arg wants "10:" in front.
    const row rows[] = {
        // A value option as the last word is no option: an unknown argument.
        {{"--frames"}, "unknown argument: --frames\n"},
        {{"game.nes", "--spam", "1"}, "unknown argument: --spam\n"},
        {{"game.nes", "other.nes"}, "unknown argument: other.nes\n"},
        {{"-x"}, "unknown argument: -x\n"},
        {{"game.nes", "--game-opt"}, "--game-opt needs a value\n"},
        {{"--zapper-port", "12"}, "--zapper-port: 0, 1 or 2\n"},
        {{"--zapper-port", "3"}, "--zapper-port: 0, 1 or 2\n"},
        {{"--zapper-port", ""}, "--zapper-port: 0, 1 or 2\n"},
        {{"--extra-scanlines", "263"}, "--extra-scanlines: 0..262\n"},
        {{"--extra-scanlines", "-1"}, "--extra-scanlines: 0..262\n"},
        {{"--extra-scanlines", "5x"}, "--extra-scanlines: 0..262\n"},
        {{"--extra-scanlines", ""}, "--extra-scanlines: 0..262\n"},
        {{"--ring-frames", "5:4"}, "--ring-frames: expected FIRST:LAST\n"},
        {{"--ring-frames", "-1:3"}, "--ring-frames: expected FIRST:LAST\n"},
        {{"--ring-frames", "5:"}, "--ring-frames: expected FIRST:LAST\n"},
        {{"--frame-log-frames", "5:6x"}, "--frame-log-frames: expected FIRST:LAST\n"},
        {{"--save-state", "10:"}, "--save-state: FRAME:FILE\n"},
        {{"--save-state", "-1:x"}, "--save-state: FRAME:FILE\n"},
        {{"--save-state", ":x"}, "--save-state: FRAME:FILE\n"},
        {{"--present-size", "0x240"}, "--present-size: WxH\n"},
        {{"--present-size", "640x-1"}, "--present-size: WxH\n"},
        {{"--present-size", "640"}, "--present-size: WxH\n"},
        {{"--ram-init", "zero"}, "--ram-init: zeros, ones or pattern\n"},
        {{"--region", "PAL"}, "--region: ntsc or pal\n"},
        {{"--console", "snes"}, "--console: nes, famicom or default\n"},
        {{"--frame-log-at", "end"}, "--frame-log-at: vblank or mesen\n"},
        {{"--fds-boot-disk", "C"}, "--fds-boot-disk: none or a side\n"},
        {{"--fds-event", "9:jump"}, "--fds-event: FRAME:eject, FRAME:insert[=SIDE] or FRAME:select=SIDE\n"},
        {{"--fds-profile", "mesen3"}, "--fds-profile: mesen, mesen2 or hardware\n"},
        {{"--fds-crc", "none"}, "--fds-crc: computed or mesen\n"},
        {{"--fds-write-at", "tail"}, "--fds-write-at: head or mesen\n"},
    };
    for (const row& r : rows) {
        SetUp();
        // The last word labels the row, since the failing value is what sets rows of one option
        // apart. EXPECT lets the remaining rows run after a failure.
        EXPECT_EQ(parse(r.args), 2) << r.args.back();
        EXPECT_EQ(err, r.message) << r.args.back();
    }
}

TEST_F(Options, AnErrorStopsTheParseBeforeLaterWords) {
    // The bad region comes first, so the valid words behind it must leave no trace: no window
    // option, the default frame count and no image.
    EXPECT_EQ(parse({"--region", "x", "--tcp", "5", "--frames", "9", "game.nes"}), 2);
    EXPECT_TRUE(optfake::window_options.empty());
    EXPECT_EQ(o.frames, 600);
    EXPECT_EQ(o.rom, nullptr);
}

// Unlike --extra-scanlines, these options accept trailing text: "3rd" gives 3. A sign is read too,
// so "+4" gives 4 and "-2" stays negative.
TEST_F(Options, NumbersTakeTheirLeadingDigits) {
    ASSERT_EQ(parse({"--frames", "x", "--shot-every", "-5", "--align", "3rd", "--spam", "+4", "-2",
                     "--barcode-module-cycles", "3000000000", "--trace-frame", "99999999999"}),
              0);
    EXPECT_EQ(o.frames, 0);  // no digits: 0 frames are run
    EXPECT_EQ(o.frames_given, 1);
    EXPECT_EQ(o.shot_every, -5);
    EXPECT_EQ(o.align, 3);
    EXPECT_EQ(o.spam_page, 4);
    EXPECT_EQ(o.spam_row, -2);
    // 3000000000 is above the signed 32-bit limit of 2147483647 but fits in 32 unsigned bits, so
    // it must arrive unchanged.
    EXPECT_EQ(o.barcode_module_cycles, 3000000000u);
    // 99999999999 does not fit in 32 bits; it is clamped to the largest value instead of wrapping
    // round.
    EXPECT_EQ(o.trace_frame, INT32_MAX);
}

TEST_F(Options, ChoicesAndTheLastOfAFieldWins) {
    ASSERT_EQ(parse({"--region", "pal", "--region", "ntsc", "--console", "famicom", "--ram-init", "zeros",
                     "--frame-log-at", "mesen", "--zapper-port", "0", "--extra-scanlines", "0", "--interp-only"}),
              0);
    // "pal" was given first and "ntsc" second; 0 is the value for ntsc, so the later word replaced
    // the earlier one.
    EXPECT_EQ(o.region, 0);
    EXPECT_EQ(o.console, 2);
    EXPECT_EQ(o.console_given, 1);
    // "zeros" is stored as 1 and "ones" as 2, which keeps 0 for a run where the option was not
    // given.
    EXPECT_EQ(cyc_ram_init, 1u);
    EXPECT_EQ(o.frame_log_at, 1);
    EXPECT_EQ(o.zapper_port, 0);
    // 0 is the lower bound and differs from the unset value -1.
    EXPECT_EQ(o.extra_scanlines, 0);
    EXPECT_EQ(cyc_run_native, 0);
    SetUp();
    ASSERT_EQ(parse({"--ram-init", "ones", "--console", "default", "--extra-scanlines", "262"}), 0);
    EXPECT_EQ(cyc_ram_init, 2u);
    EXPECT_EQ(o.console, 0);
    // "default" stores console 0, so only console_given shows that the user chose it.
    EXPECT_EQ(o.console_given, 1);
    // 262 is the last accepted value; the error table has 263 refused.
    EXPECT_EQ(o.extra_scanlines, 262);
}

TEST_F(Options, InputScriptFromEitherOptionStaysHeadless) {
    ASSERT_EQ(parse({"--input", "a.txt", "--window-input", "b.txt"}), 0);
    // Both options write the same field, so the later file name wins. The headless flag set by
    // --input stays, because --window-input does not clear it.
    EXPECT_STREQ(o.input, "b.txt");
    EXPECT_EQ(o.headless, 1);
}

TEST_F(Options, RangesSizesAndStateSaves) {
    ASSERT_EQ(parse({"--ring-frames", "5:5", "--frame-log-frames", "10:12", "--present-size", "640x480",
                     "--save-state", "0:a.state", "--save-state", "0:b.state"}),
              0);
    // Equal ends are accepted and name a range of one frame; only a last below the first is
    // refused.
    EXPECT_EQ(o.ring_first, 5);
    EXPECT_EQ(o.ring_last, 5);
    EXPECT_EQ(o.frame_log_first, 10);
    EXPECT_EQ(o.frame_log_last, 12);
    EXPECT_EQ(o.present_w, 640);
    EXPECT_EQ(o.present_h, 480);
    // Two saves for frame 0 stay two entries in command-line order; neither replaces the other.
    // ASSERT stops the test here, since the next lines index both entries.
    ASSERT_EQ(s_state_save_count, 2);
    EXPECT_EQ(s_state_saves[0].frame, 0);
    EXPECT_STREQ(s_state_saves[0].path, "a.state");
    EXPECT_STREQ(s_state_saves[1].path, "b.state");
    // The path points into the argument vector.
    EXPECT_EQ(s_state_saves[1].path, argv[10] + 2);

    int32_t first = 0, last = 0;
    EXPECT_FALSE(parse_range("7:3", &first, &last));
    // A caller must not count on its old values surviving a false return: both ends are written
    // before their order is checked.
    EXPECT_EQ(first, 7);  // stored even though the check fails
    EXPECT_EQ(last, 3);
}

TEST_F(Options, DiskOptionsChangeTheDiskRecord) {
    ASSERT_EQ(parse({"--fds-profile", "mesen2", "--fds-crc", "mesen", "--fds-write-at", "mesen", "--fds-crc-check",
                     "--fds-write-protect", "--fds-boot-disk", "7", "--fds-event", "10:eject", "--fds-event",
                     "10:insert=B", "--no-save", "--fds-hle", "fast-load"}),
              0);
    EXPECT_EQ(o.fds.profile, 1);
    EXPECT_EQ(o.fds.crc_mode, 1);
    EXPECT_EQ(o.fds.write_at, 1);
    EXPECT_EQ(o.fds.crc_check, 1);
    EXPECT_EQ(o.fds.write_protect, 1);
    EXPECT_EQ(o.fds.qd, 0);
    // 7 comes from the fake parse_side, so the parser stores the side it gets without narrowing it
    // to A or B.
    EXPECT_EQ(o.fds.boot_side, 7);
    EXPECT_EQ(optfake::disk_events, (std::vector<std::string>{"10:eject", "10:insert=B"}));
    EXPECT_EQ(o.no_save, 1);
    EXPECT_STREQ(o.fds_hle, "fast-load");
    SetUp();
    ASSERT_EQ(parse({"--fds-boot-disk", "none"}), 0);
    // parse_side also returns -1 for a bad side, so the parser has to recognise "none" itself;
    // otherwise it would look like the "C" error. The default is 0, so -1 here does come from the
    // option.
    EXPECT_EQ(o.fds.boot_side, -1);
}

TEST_F(Options, WindowOptionsAreHandedOnInOrder) {
    ASSERT_EQ(parse({"--tcp", "4370", "--hidden", "--virtual-pad", "v.txt", "--exit-after", "9", "--uncapped",
                     "--config", "c.ini", "--pause-unfocused", "--present-out", "p.png"}),
              0);
    // A flag arrives with an empty value, not a null one, which the recording entry could not turn
    // into a string. --present-out is absent because the parser keeps it in its own record.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"--tcp", "4370"},  {"--hidden", ""},     {"--virtual-pad", "v.txt"},  {"--exit-after", "9"},
        {"--uncapped", ""}, {"--config", "c.ini"}, {"--pause-unfocused", ""},
    };
    EXPECT_EQ(optfake::window_options, want);
    EXPECT_EQ(o.headless, 0);  // --present-out alone leaves a window run
    EXPECT_STREQ(o.present_out, "p.png");
}

TEST_F(Options, TheFirstPlainWordIsTheImageAndGameOptionsGoToTheExtras) {
    ASSERT_EQ(parse({"--game-flag", "game.nes", "--game-opt", "wide", "--frames", "3"}), 0);
    // "--game-flag" stands before the image and is consumed without a value, so it does not
    // swallow "game.nes".
    EXPECT_STREQ(o.rom, "game.nes");
    const std::vector<std::pair<std::string, std::string>> want = {{"--game-flag", ""}, {"--game-opt", "wide"}};
    // "wide" appears as the option's value, which shows that it was not read as a second plain
    // word; that would have ended in an unknown-argument error.
    EXPECT_EQ(optfake::game_options, want);
    EXPECT_EQ(o.frames, 3);  // the parse continues after the consumed value
}

}  // namespace
