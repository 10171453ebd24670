#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/acccoin.h"

namespace acccoin_test {

namespace {

// ---- Synthetic test-ROM images -------------------------------------------

struct test_entry {
    std::string name;
    uint16_t result;
};
struct test_page {
    std::string title;
    std::vector<test_entry> entries;
};

// PRG ROM (mapped at $8000, mirrored to fill $8000-$FFFF) with the page
// pointer table at $8100 and the pages laid out from `data_at`, by default
// right after the table (the first pointer then gives the page count).
std::vector<uint8_t> make_prg(const std::vector<test_page>& pages, size_t size = 0x8000, uint16_t data_at = 0) {
    std::vector<uint8_t> prg(size, 0x00);
    if (data_at == 0) data_at = static_cast<uint16_t>(0x8100 + 2 * pages.size());
    auto at = [&](uint16_t addr) -> uint8_t& { return prg[static_cast<uint16_t>(addr - 0x8000) & (size - 1)]; };
    uint16_t cursor = data_at;
    auto put = [&](uint8_t b) { at(cursor++) = b; };
    for (size_t p = 0; p < pages.size(); ++p) {
        at(static_cast<uint16_t>(0x8100 + 2 * p)) = static_cast<uint8_t>(cursor);
        at(static_cast<uint16_t>(0x8101 + 2 * p)) = static_cast<uint8_t>(cursor >> 8);
        for (char c : pages[p].title) put(static_cast<uint8_t>(c));
        put(0xFF);
        for (const test_entry& e : pages[p].entries) {
            for (char c : e.name) put(static_cast<uint8_t>(c));
            put(0xFF);
            put(static_cast<uint8_t>(e.result));
            put(static_cast<uint8_t>(e.result >> 8));
            put(0x12);  // the two bytes after the result address
            put(0x34);
        }
        put(0xFF);
    }
    return prg;
}

const std::vector<test_page> TWO_PAGES = {
    {"CPU Behavior", {{"ROM is not Writable", 0x0400}, {"RAM Mirroring", 0x0401}, {"PC Wraparound", 0x0402}}},
    {"Addressing", {{"Absolute Indexed", 0x0410}, {"Zero Page Indexed", 0x0411}, {"Indirect", 0x0412}}},
};

// Runs `fn` with a temporary stream and returns what it wrote.
std::string capture(const std::function<void(FILE*)>& fn) {
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    fn(f);
    std::fflush(f);
    std::rewind(f);
    std::string text;
    int c;
    while ((c = std::fgetc(f)) != EOF) text.push_back(static_cast<char>(c));
    std::fclose(f);
    return text;
}

// ---- Driver --------------------------------------------------------------

// A stand-in for the test ROM's behaviour towards the driver: the menu comes
// up at `ready_at`; Start starts the suite `start_delay` frames after the
// `starts_on`th press (counted by rising edges); the suite runs `run_frames`
// frames. `glitch_at` (frame) shows one running frame after the suite ended.
struct suite_model {
    long ready_at = 50;
    int starts_on = 1;
    long start_delay = 6;
    long run_frames = 540;
    long glitch_at = -1;

    int presses = 0;
    bool held = false;
    long started = -1;

    void before_frame(long f, uint8_t* ram) {
        ram[0xEC] = f >= ready_at ? 10 : 3;
        bool running = started >= 0 && f >= started && f < started + run_frames;
        ram[0x35] = running || f == glitch_at ? 1 : 0;
    }
    void after_frame(long f, uint8_t pad) {
        bool start = pad & 0x10;
        if (start && !held && ++presses == starts_on) started = f + start_delay;
        held = start;
    }
};

struct driver_run {
    std::vector<long> start_frames;  // frames on which Start was returned
    long done_at = -1;
    acccoin_driver driver;
    bool other_buttons = false;
};

driver_run run_driver(suite_model model, long limit) {
    driver_run r;
    uint8_t ram[0x800] = {};
    acccoin_driver_init(&r.driver);
    for (long f = 0; f < limit; ++f) {
        model.before_frame(f, ram);
        uint8_t pad = acccoin_driver_tick(&r.driver, ram);
        if (pad & 0x10) r.start_frames.push_back(f);
        if (pad & ~0x10) r.other_buttons = true;
        model.after_frame(f, pad);
        if (r.driver.done) {
            r.done_at = f;
            break;
        }
    }
    return r;
}

std::vector<long> span(long first, long last) {
    std::vector<long> v;
    for (long f = first; f <= last; ++f) v.push_back(f);
    return v;
}

TEST(AccCoinDriver, InitClearsEverything) {
    acccoin_driver d;
    d.state = 4;
    d.frames = 9;
    d.stable = 3;
    d.done = d.timeout = 1;
    d.waited = 7;
    acccoin_driver_init(&d);
    EXPECT_EQ(d.state, 0);
    EXPECT_EQ(d.frames, 0);
    EXPECT_EQ(d.stable, 0);
    EXPECT_EQ(d.done, 0);
    EXPECT_EQ(d.timeout, 0);
    EXPECT_EQ(d.waited, 0);
}

TEST(AccCoinDriver, PressesStartOnceMenuIsUpAndFinishesAfterResultsSettle) {
    // Menu ready at frame 50 (the state has lasted 30 frames by then): Start on
    // frames 51-54. The suite starts at 57 (first press at 51, +6) and is seen
    // at once; it runs 57..596, so frames 597..656 are the 60 stable frames,
    // then 120 frames of settling: done on frame 777.
    driver_run r = run_driver(suite_model{}, 100000);
    EXPECT_EQ(r.start_frames, span(51, 54));
    EXPECT_FALSE(r.other_buttons);
    EXPECT_EQ(r.done_at, 777);
    EXPECT_EQ(r.driver.timeout, 0);
    EXPECT_EQ(r.driver.state, 5);
}

TEST(AccCoinDriver, WaitsThirtyFramesEvenWhenMenuIsReadyAtOnce) {
    suite_model m;
    m.ready_at = 0;
    driver_run r = run_driver(m, 100000);
    EXPECT_EQ(r.start_frames, span(31, 34));
}

TEST(AccCoinDriver, PressesStartAgainWhenTheSuiteDoesNotStart) {
    // The first press is missed; state 2 lasts frames 55..175 and at its
    // 121st frame (175) the driver goes back to pressing Start.
    suite_model m;
    m.starts_on = 2;
    driver_run r = run_driver(m, 100000);
    std::vector<long> expected = span(51, 54);
    for (long f : span(176, 179)) expected.push_back(f);
    EXPECT_EQ(r.start_frames, expected);
    // Suite runs 182..721, stable 722..781, settle to 902.
    EXPECT_EQ(r.done_at, 902);
    EXPECT_EQ(r.driver.timeout, 0);
}

TEST(AccCoinDriver, OneBusyFrameRestartsTheStableCount) {
    suite_model m;
    m.glitch_at = 620;  // the suite ended at 597
    driver_run r = run_driver(m, 100000);
    // Stable again from 621: the 60th stable frame is 680, then 121 frames of
    // settling.
    EXPECT_EQ(r.done_at, 801);
}

TEST(AccCoinDriver, MenuNeverReadyTimesOut) {
    suite_model m;
    m.ready_at = 1L << 30;
    driver_run r = run_driver(m, 100000);
    EXPECT_TRUE(r.start_frames.empty());
    EXPECT_EQ(r.done_at, 3600);
    EXPECT_EQ(r.driver.timeout, ACCCOIN_TIMEOUT_START);
    EXPECT_EQ(r.driver.state, 5);
    // Finished: nothing more is pressed and nothing changes.
    uint8_t ram[0x800] = {};
    ram[0xEC] = 10;
    EXPECT_EQ(acccoin_driver_tick(&r.driver, ram), 0);
    EXPECT_EQ(r.driver.state, 5);
}

TEST(AccCoinDriver, SuiteThatNeverEndsTimesOutThenSettles) {
    suite_model m;
    m.run_frames = 1L << 30;
    driver_run r = run_driver(m, 200000);
    // Running state entered at 57: it counts 0 on frame 58 and gives up at
    // 72000 (frame 72058); settling counts 0..120 over 72059..72179.
    EXPECT_EQ(r.done_at, 72179);
    EXPECT_EQ(r.driver.timeout, ACCCOIN_TIMEOUT_FINISH);
}

TEST(AccCoinDriver, StartThatNeverStartsTheTestsTimesOut) {
    // An image whose RAM looks like a ready menu but never runs tests: Start
    // is pressed again every 124 frames until the wait, counted from the
    // first frame, reaches 3600 frames.
    suite_model m;
    m.starts_on = 1 << 30;
    driver_run r = run_driver(m, 100000);
    EXPECT_EQ(r.done_at, 3600);
    EXPECT_EQ(r.driver.timeout, ACCCOIN_TIMEOUT_START);
    EXPECT_EQ(r.driver.state, 5);
    ASSERT_FALSE(r.start_frames.empty());
    EXPECT_LT(r.start_frames.back(), 3600);
    EXPECT_GT(r.start_frames.size(), 4u * 20);
}

// ---- Test tables ---------------------------------------------------------

TEST(AccCoinTables, EntryResultWalksPagesAndEntries) {
    std::vector<uint8_t> prg = make_prg(TWO_PAGES);
    struct {
        int page, index;
        uint16_t want;
    } cases[] = {
        {0, 0, 0x0400}, {0, 2, 0x0402}, {1, 0, 0x0410}, {1, 2, 0x0412},
        {0, 3, 0},  // past the page's last entry
        {1, 9, 0},  {2, 0, 0},  // no third page
        {-1, 0, 0}, {0, -1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entry_result(prg.data(), prg.size(), c.page, c.index), c.want) << c.page << "," << c.index;
}

TEST(AccCoinTables, AbsentTableHasNoEntries) {
    // First pointer below $8102: no table.
    std::vector<uint8_t> prg(0x8000, 0);
    prg[0x100] = 0x01;
    prg[0x101] = 0x81;
    EXPECT_EQ(entry_result(prg.data(), prg.size(), 0, 0), 0);
    EXPECT_EQ(entry_result(nullptr, 0, 0, 0), 0);
}

TEST(AccCoinTables, SixteenKilobyteRomIsMirroredAndWalksWrapAtTopOfAddressSpace) {
    // 16 KB: $C200 is the same byte as $8200.
    std::vector<uint8_t> small = make_prg(TWO_PAGES, 0x4000, 0xC200);
    EXPECT_EQ(entry_result(small.data(), small.size(), 1, 1), 0x0411);

    // A page starting at $FFF8 runs across $FFFF into $0000, which the walk
    // reads as $8000 again.
    std::vector<test_page> one = {{"Wrapped", {{"First", 0x0420}, {"Second", 0x0421}}}};
    std::vector<uint8_t> prg = make_prg(one, 0x8000, 0xFFF8);
    EXPECT_EQ(entry_result(prg.data(), prg.size(), 0, 0), 0x0420);
    EXPECT_EQ(entry_result(prg.data(), prg.size(), 0, 1), 0x0421);
}

TEST(AccCoinTables, WalksWithoutTerminatorsEnd) {
    // Page pointer fine, but not one $FF anywhere else in the ROM.
    std::vector<uint8_t> prg(0x8000, 0x41);
    prg[0x100] = 0x02;
    prg[0x101] = 0x82;
    EXPECT_EQ(entry_result(prg.data(), prg.size(), 0, 0), 0);
    acccoin_totals t;
    uint8_t ram[0x800] = {};
    std::string text = capture([&](FILE* f) { acccoin_report(&t, prg.data(), prg.size(), ram, f, 1); });
    EXPECT_EQ(t.total, 0);
    EXPECT_NE(text.find("AccuracyCoin: 0/0 passed"), std::string::npos);
}

// ---- Report --------------------------------------------------------------

TEST(AccCoinReport, ListsFailedAndNotRunTestsAndCountsAll) {
    std::vector<test_page> pages = {
        {"CPU Behavior",
         {{"Plain pass", 0x0400},
          {"Pass with code", 0x0401},
          {"Pass letter code", 0x0402},
          {"Fail", 0x0403},
          {"Fail with code", 0x0404},
          {"Skipped", 0x0405},
          {"Never ran", 0x0406},
          {"Menu item", 0x0300}}},
        {"Mirrored RAM", {{"High address", 0x0C10}}},
    };
    std::vector<uint8_t> prg = make_prg(pages);
    uint8_t ram[0x800] = {};
    ram[0x400] = 0x01;
    ram[0x401] = 0x05;  // pass, code 1
    ram[0x402] = 0x29;  // pass, code 'A' (41 >> 2 = 10)
    ram[0x403] = 0x02;  // fail, error 0
    ram[0x404] = 0x0E;  // fail, error 3
    ram[0x405] = 0xFF;
    ram[0x406] = 0x00;
    ram[0x300] = 0x02;  // would fail if it counted
    ram[0x410] = 0x32;  // $0C10 AND $7FF: fail, error 'C' (0x32 >> 2 = 12)

    acccoin_totals t;
    std::string quiet = capture([&](FILE* f) { acccoin_report(&t, prg.data(), prg.size(), ram, f, 0); });
    EXPECT_EQ(quiet,
              "  [FAIL] Fail                         $403=02 (error 0)\n"
              "  [FAIL] Fail with code               $404=0E (error 3)\n"
              "  [----] Never ran                    $406=00\n"
              "  [FAIL] High address                 $C10=32 (error C)\n"
              "AccuracyCoin: 3/8 passed, 3 failed, 1 skipped, 1 not run\n");
    EXPECT_EQ(t.passed, 3);
    EXPECT_EQ(t.failed, 3);
    EXPECT_EQ(t.skipped, 1);
    EXPECT_EQ(t.not_run, 1);
    EXPECT_EQ(t.total, 8);
    EXPECT_EQ(acccoin_exit_code(&t), 1);

    std::string verbose = capture([&](FILE* f) { acccoin_report(&t, prg.data(), prg.size(), ram, f, 1); });
    EXPECT_EQ(verbose,
              "Page 1: CPU Behavior\n"
              "  [PASS] Plain pass                   $400=01\n"
              "  [PASS] Pass with code               $401=05 (code 1)\n"
              "  [PASS] Pass letter code             $402=29 (code A)\n"
              "  [FAIL] Fail                         $403=02 (error 0)\n"
              "  [FAIL] Fail with code               $404=0E (error 3)\n"
              "  [SKIP] Skipped                      $405=FF\n"
              "  [----] Never ran                    $406=00\n"
              "Page 2: Mirrored RAM\n"
              "  [FAIL] High address                 $C10=32 (error C)\n"
              "AccuracyCoin: 3/8 passed, 3 failed, 1 skipped, 1 not run\n");
    // The totals are cleared, not added to.
    EXPECT_EQ(t.total, 8);
}

TEST(AccCoinReport, ExitCodeIsOneOnlyForFailedOrNotRunTests) {
    std::vector<uint8_t> prg = make_prg(TWO_PAGES);
    struct {
        uint8_t a, b;
        int code;
    } cases[] = {
        {0x01, 0x05, 0}, {0x01, 0xFF, 0}, {0xFF, 0xFF, 0},  // passed and skipped only
        {0x01, 0x02, 1}, {0x01, 0x00, 1}, {0x06, 0x01, 1},
        {0x01, 0x03, 1}, {0x03, 0x03, 1},  // 3: the ROM's mark of a test still running
    };
    for (const auto& c : cases) {
        uint8_t ram[0x800] = {};
        for (int i = 0; i < 3; ++i) ram[0x400 + i] = ram[0x410 + i] = c.a;
        ram[0x412] = c.b;
        acccoin_totals t;
        capture([&](FILE* f) { acccoin_report(&t, prg.data(), prg.size(), ram, f, 0); });
        EXPECT_EQ(t.total, 6);
        EXPECT_EQ(acccoin_exit_code(&t), c.code) << int(c.a) << " " << int(c.b);
    }
}

TEST(AccCoinReport, RomWithoutTablePrintsOnlySummary) {
    std::vector<uint8_t> prg(0x8000, 0xEA);
    prg[0x100] = 0x00;  // first pointer $8100
    prg[0x101] = 0x81;
    uint8_t ram[0x800] = {};
    acccoin_totals t{1, 2, 3, 4, 5};
    std::string text = capture([&](FILE* f) { acccoin_report(&t, prg.data(), prg.size(), ram, f, 1); });
    EXPECT_EQ(text, "AccuracyCoin: 0/0 passed, 0 failed, 0 skipped, 0 not run\n");
    EXPECT_EQ(t.passed + t.failed + t.skipped + t.not_run + t.total, 0);
    // A report that observed no test is no pass.
    EXPECT_EQ(acccoin_exit_code(&t), 1);
}

// A driver that gave up prints its verdict alone: no per-test line and no
// summary from result bytes that mean nothing; otherwise the report.
TEST(AccCoinReport, FinishDecidesTheTimeoutBeforeAnyTestLine) {
    std::vector<test_entry> noise;
    for (int i = 0; i < 200; ++i) {
        std::string name = "T";
        name += std::to_string(i);
        noise.push_back({name, uint16_t(0x0400 + i)});
    }
    const std::vector<uint8_t> prg = make_prg({{"P", noise}});
    uint8_t ram[0x800] = {};
    const struct {
        uint8_t timeout;
        std::string out;
        int code;
    } cases[] = {
        {ACCCOIN_TIMEOUT_START, "AccuracyCoin: the tests never started (is this the AccuracyCoin ROM?)\n", 1},
        {ACCCOIN_TIMEOUT_FINISH, "AccuracyCoin: the tests did not finish in time\n", 1},
    };
    for (const auto& c : cases) {
        acccoin_driver driver{};
        driver.done = 1;
        driver.timeout = c.timeout;
        int code = -1;
        EXPECT_EQ(capture([&](FILE* f) { code = acccoin_finish(&driver, prg.data(), prg.size(), ram, f); }), c.out);
        EXPECT_EQ(code, c.code);
    }
    // Settled: the report as it stands, its exit code with it.
    acccoin_driver settled{};
    settled.done = 1;
    std::memset(ram + 0x400, 0x01, 200);
    int code = -1;
    EXPECT_EQ(capture([&](FILE* f) { code = acccoin_finish(&settled, prg.data(), prg.size(), ram, f); }),
              "AccuracyCoin: 200/200 passed, 0 failed, 0 skipped, 0 not run\n");
    EXPECT_EQ(code, 0);
    ram[0x400 + 7] = 0x02;
    const std::string failed = capture([&](FILE* f) { code = acccoin_finish(&settled, prg.data(), prg.size(), ram, f); });
    EXPECT_NE(failed.find("  [FAIL] T7 "), std::string::npos) << failed;
    EXPECT_EQ(code, 1);
}

TEST(AccCoinReport, NamesAreCleanedAndCut) {
    std::string long_name(120, 'N');
    std::vector<test_page> pages = {{std::string("Ti\x01tle\x7F"), {{long_name, 0x0400}, {"a\x1F" "b", 0x0401}}}};
    std::vector<uint8_t> prg = make_prg(pages);
    uint8_t ram[0x800] = {};
    acccoin_totals t;
    std::string text = capture([&](FILE* f) { acccoin_report(&t, prg.data(), prg.size(), ram, f, 1); });
    EXPECT_EQ(text,
              "Page 1: Ti?tle?\n"
              "  [----] " + std::string(95, 'N') + " $400=00\n"
              "  [----] a?b                          $401=00\n"
              "AccuracyCoin: 0/2 passed, 0 failed, 0 skipped, 2 not run\n");
}

// ---- Spam mode -----------------------------------------------------------

// The test ROM's menu as the spam mode sees it: Right moves to the next page
// (and clears the row), Down and Up move the row; A on a row marks its result
// "running" (3) for two frames and then writes the result the row's script
// gives next.
struct menu_model {
    int pages = 4;
    int rows = 6;
    uint16_t results[6] = {0x400, 0x401, 0x402, 0x403, 0x404, 0x405};
    std::vector<uint8_t> outcomes = {0x01, 0x0A, 0x05, 0x01, 0x12};  // cycled per result
    size_t next_outcome = 0;
    int pending_row = -1;
    int pending_frames = 0;

    void start(uint8_t* ram) {
        ram[0xEC] = 10;
        ram[0x14] = 0;
        ram[0x16] = 0xFF;
    }
    void react(uint8_t pad, uint8_t* ram) {
        bool written = false;
        if (pending_row >= 0 && --pending_frames == 0) {
            ram[results[pending_row] & 0x7FF] = outcomes[next_outcome++ % outcomes.size()];
            pending_row = -1;
            written = true;  // the outcome stays on screen for at least a frame
        }
        if (pad & 0x01) {
            ram[0x14] = static_cast<uint8_t>((ram[0x14] + 1) % pages);
            ram[0x16] = 0xFF;
        }
        if (pad & 0x04) ram[0x16] = ram[0x16] == 0xFF ? 0 : static_cast<uint8_t>(std::min(ram[0x16] + 1, rows - 1));
        if ((pad & 0x08) && ram[0x16] != 0xFF && ram[0x16] > 0) --ram[0x16];
        if ((pad & 0x80) && !written && pending_row < 0 && ram[0x16] != 0xFF) {
            pending_row = ram[0x16];
            ram[results[pending_row] & 0x7FF] = 3;
            pending_frames = 3;
        }
    }
};

std::vector<test_page> menu_pages() {
    std::vector<test_page> pages;
    for (int p = 0; p < 4; ++p) {
        test_page page{"Page " + std::to_string(p), {}};
        for (int r = 0; r < 6; ++r)
            page.entries.push_back({"Test " + std::to_string(r), static_cast<uint16_t>(0x400 + 0x10 * p + r)});
        pages.push_back(page);
    }
    return pages;
}

struct spam_run {
    std::vector<uint8_t> pads;
    std::string text;
    acccoin_spam spam;
};

spam_run run_spam(int page, int row, uint32_t seed, bool dpad, int frames) {
    std::vector<uint8_t> prg = make_prg(menu_pages());
    spam_run r;
    acccoin_spam_init(&r.spam, prg.data(), prg.size(), page, row, seed, dpad);
    menu_model m;
    for (int i = 0; i < 6; ++i) m.results[i] = static_cast<uint16_t>(0x400 + 0x10 * page + i);
    uint8_t ram[0x800] = {};
    m.start(ram);
    r.text = capture([&](FILE* f) {
        for (int i = 0; i < frames; ++i) {
            uint8_t pad = acccoin_spam_tick(&r.spam, ram, f);
            r.pads.push_back(pad);
            m.react(pad, ram);
        }
    });
    return r;
}

TEST(AccCoinSpam, InitKeepsSettingsAndFindsBothRows) {
    std::vector<uint8_t> prg = make_prg(menu_pages());
    acccoin_spam s;
    acccoin_spam_init(&s, prg.data(), prg.size(), 2, 3, 0, true);
    EXPECT_EQ(s.page, 2);
    EXPECT_EQ(s.row, 3);
    EXPECT_EQ(s.rng, 1u);  // seed 0 is taken as 1
    EXPECT_EQ(s.dpad, 1);
    EXPECT_EQ(s.result[0], 0x423);
    EXPECT_EQ(s.result[1], 0x424);
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.results + s.passes + s.frame + s.frames, 0);

    // The last row has no next row: its result address is 0 ($0000 is watched).
    acccoin_spam_init(&s, prg.data(), prg.size(), 1, 5, 9, false);
    EXPECT_EQ(s.result[0], 0x415);
    EXPECT_EQ(s.result[1], 0);
    EXPECT_EQ(s.rng, 9u);
    EXPECT_EQ(s.dpad, 0);
}

TEST(AccCoinSpam, PagesAreSearchedWithTheXorshiftSequence) {
    // Menu ready from the start: the 30th frame moves to the page search. The
    // page is never reached, so every later frame presses Right exactly when
    // bit 0 of the next xorshift32 value (seed 1) is set.
    std::vector<uint8_t> prg = make_prg(menu_pages());
    acccoin_spam s;
    acccoin_spam_init(&s, prg.data(), prg.size(), 9, 0, 1, true);
    uint8_t ram[0x800] = {};
    ram[0xEC] = 10;
    ram[0x16] = 0xFF;
    for (int i = 0; i < 30; ++i) EXPECT_EQ(acccoin_spam_tick(&s, ram, nullptr), 0);
    EXPECT_EQ(s.state, 1);
    const int bits[16] = {1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1};
    for (int bit : bits) EXPECT_EQ(acccoin_spam_tick(&s, ram, nullptr), bit ? 0x01 : 0x00);
    EXPECT_EQ(s.frame, 46);
}

TEST(AccCoinSpam, WaitsForMenuBeforeNavigating) {
    std::vector<uint8_t> prg = make_prg(menu_pages());
    acccoin_spam s;
    acccoin_spam_init(&s, prg.data(), prg.size(), 1, 0, 1, true);
    uint8_t ram[0x800] = {};
    ram[0xEC] = 9;
    for (int i = 0; i < 200; ++i) EXPECT_EQ(acccoin_spam_tick(&s, ram, nullptr), 0);
    EXPECT_EQ(s.state, 0);
}

TEST(AccCoinSpam, NavigatesToRowAndCountsResults) {
    spam_run r = run_spam(2, 3, 1234, true, 3000);
    EXPECT_EQ(r.spam.state, 4);
    // The page line comes first, then one line per failed result.
    EXPECT_EQ(r.text.rfind("spam: page 3 row 3, results $423 and $424\n", 0), 0u) << r.text;
    EXPECT_GT(r.spam.results, 20);
    // Outcomes cycle pass, fail, pass, pass, fail.
    int fails = r.spam.results - r.spam.passes;
    EXPECT_GE(fails, r.spam.results * 2 / 5 - 1);
    EXPECT_LE(fails, r.spam.results * 2 / 5 + 1);
    size_t fail_lines = 0;
    for (size_t at = r.text.find("FAIL"); at != std::string::npos; at = r.text.find("FAIL", at + 1)) ++fail_lines;
    EXPECT_EQ(fail_lines, static_cast<size_t>(fails));
    // Both rows were pressed: the d-pad moved between them.
    bool up = false, down = false;
    for (size_t i = 0; i < r.pads.size(); ++i) {
        up |= (r.pads[i] & 0x08) != 0;
        down |= (r.pads[i] & 0x04) != 0;
    }
    EXPECT_TRUE(up);
    EXPECT_TRUE(down);
    EXPECT_NE(r.text.find(" row 3 FAIL"), std::string::npos);
    EXPECT_NE(r.text.find(" row 4 FAIL"), std::string::npos);
}

TEST(AccCoinSpam, SameSeedGivesSameRunAndSeedZeroIsSeedOne) {
    spam_run a = run_spam(1, 2, 77, true, 2000);
    spam_run b = run_spam(1, 2, 77, true, 2000);
    EXPECT_EQ(a.pads, b.pads);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.spam.results, b.spam.results);
    EXPECT_EQ(a.spam.passes, b.spam.passes);

    spam_run zero = run_spam(1, 2, 0, true, 2000);
    spam_run one = run_spam(1, 2, 1, true, 2000);
    EXPECT_EQ(zero.pads, one.pads);
    EXPECT_EQ(zero.text, one.text);

    spam_run other = run_spam(1, 2, 78, true, 2000);
    EXPECT_NE(other.pads, a.pads);
}

TEST(AccCoinSpam, WithoutDpadOnlyAIsPressedOnceSpamming) {
    spam_run r = run_spam(0, 1, 5, false, 1500);
    ASSERT_EQ(r.spam.state, 4);
    size_t spam_from = r.pads.size();
    // The spam state starts after the navigation; find it by replaying.
    {
        std::vector<uint8_t> prg = make_prg(menu_pages());
        acccoin_spam s;
        acccoin_spam_init(&s, prg.data(), prg.size(), 0, 1, 5, false);
        menu_model m;
        uint8_t ram[0x800] = {};
        m.start(ram);
        for (size_t i = 0; i < r.pads.size(); ++i) {
            if (s.state == 4) {
                spam_from = i;
                break;
            }
            m.react(acccoin_spam_tick(&s, ram, nullptr), ram);
        }
    }
    ASSERT_LT(spam_from, r.pads.size());
    int a_presses = 0;
    for (size_t i = spam_from; i < r.pads.size(); ++i) {
        EXPECT_EQ(r.pads[i] & ~0x80, 0) << i;
        a_presses += r.pads[i] == 0x80;
    }
    EXPECT_GT(a_presses, 100);
    // Only the first row ever ran.
    EXPECT_EQ(r.text.find(" row 2 FAIL"), std::string::npos);
    EXPECT_GT(r.spam.results, 0);
}

TEST(AccCoinSpam, ResultIsAChangeFromRunningToAnOutcome) {
    std::vector<uint8_t> prg = make_prg(menu_pages());
    acccoin_spam s;
    acccoin_spam_init(&s, prg.data(), prg.size(), 0, 2, 1, false);
    s.state = 4;  // already on the row
    s.frame = 100;
    uint8_t ram[0x800] = {};
    ram[0x16] = 2;
    // Bytes of the row's result ($402) frame by frame.
    const uint8_t row_bytes[] = {0x00, 0x03, 0x03, 0x01, 0x01, 0x03, 0x0A, 0x03, 0x00, 0x03, 0x03, 0x05, 0x02, 0x03, 0xFE};
    std::string text = capture([&](FILE* f) {
        for (uint8_t v : row_bytes) {
            ram[0x402] = v;
            acccoin_spam_tick(&s, ram, f);
        }
    });
    // 3->1 pass, 3->0A fail, 3->0 not a result, 3->5 pass, 3->FE fail.
    EXPECT_EQ(s.results, 4);
    EXPECT_EQ(s.passes, 2);
    EXPECT_EQ(text,
              "frame 107: row 2 FAIL error 2 ($402=0A) after 2 results\n"
              "frame 115: row 2 FAIL error 63 ($402=FE) after 4 results\n");

    // The next row counts into the same totals; without a stream nothing is
    // printed and the counting is the same.
    ram[0x403] = 3;
    acccoin_spam_tick(&s, ram, nullptr);
    ram[0x403] = 0x06;
    acccoin_spam_tick(&s, ram, nullptr);
    EXPECT_EQ(s.results, 5);
    EXPECT_EQ(s.passes, 2);
}

}  // namespace

}  // namespace acccoin_test
