// AccuracyCoin test ROM support for the headless host.
//
// The driver runs the whole test suite unattended: it watches the test ROM's
// RAM, presses Start once the menu is up, waits for the results to settle and
// then reports done. The report reads the ROM's own test tables from its PRG
// ROM and the result bytes from CPU RAM.
//
// The spam mode hammers one pair of result rows: it walks the menu to a page
// and row, then presses A (and moves between the two rows) at random, counting
// every result the ROM writes.
//
// Both modes drive controller port 0 (byte: bit 7 A, 6 B, 5 Select, 4 Start,
// 3 Up, 2 Down, 1 Left, 0 Right) once per frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The --acccoin driver.
struct acccoin_driver {
    int32_t state;   // 0 menu wait, 1 Start, 2 tests starting, 3 running, 4 settle, 5 finished
    int32_t frames;  // frames spent in the current state
    int32_t stable;  // finished-looking frames in a row (state 3)
    uint8_t done;     // the run may stop after this frame
    uint8_t timeout;  // ACCCOIN_TIMEOUT_*: the tests never started, or never finished
    int32_t waited;   // frames spent waiting for the tests to start (states 0-2)
};

// Why the driver gave up; 0 while it has not.
constexpr uint8_t ACCCOIN_TIMEOUT_START = 1;   // no menu, or Start never started the tests
constexpr uint8_t ACCCOIN_TIMEOUT_FINISH = 2;  // the tests never settled
// Frames the driver waits for the menu, and for the tests to start.
constexpr int32_t ACCCOIN_START_FRAMES = 3600;

// The --spam mode.
struct acccoin_spam {
    int32_t state;   // 0 menu wait, 1 find page, 2 wait for a row, 3 reach row, 4 spam
    int32_t frames;  // frames spent in the current state
    int32_t page;    // menu page, 0-based
    int32_t row;     // first of the two rows
    uint32_t rng;    // xorshift32 state, never 0
    uint16_t result[2];  // result addresses of the row and of the next row
    uint8_t last[2];     // the result bytes seen the frame before
    int32_t results;     // results the ROM wrote
    int32_t passes;      // of which passed
    int32_t frame;       // frames ticked
    uint8_t dpad;        // moving between the rows is allowed
};

// Counts of a report; a test whose result byte still holds the ROM's
// "running" mark (3) counts as not run.
struct acccoin_totals {
    int32_t passed, failed, skipped, not_run, total;
};

void acccoin_driver_init(acccoin_driver* driver);
// One frame of the driver; returns the controller byte for port 0.
uint8_t acccoin_driver_tick(acccoin_driver* driver, const uint8_t* ram);

// Result address of entry `index` (0-based) of menu page `page`; 0 when the
// ROM has no such entry.
uint16_t entry_result(const uint8_t* prg, size_t prg_size, int page, int index);

// A seed of 0 is taken as 1.
void acccoin_spam_init(acccoin_spam* spam, const uint8_t* prg, size_t prg_size, int page, int row, uint32_t seed,
                       bool dpad);
// One frame of the spam mode; messages go to `out` when it is not null.
// Returns the controller byte for port 0.
uint8_t acccoin_spam_tick(acccoin_spam* spam, const uint8_t* ram, FILE* out);

// Prints the failed and not-run tests (every test when verbose) and the
// summary line, and fills the totals.
void acccoin_report(acccoin_totals* totals, const uint8_t* prg, size_t prg_size, const uint8_t* ram, FILE* out,
                    int verbose);
// The run's exit code for a report: 1 when a test failed or did not run, or
// when the report saw no test at all (not the AccuracyCoin ROM).
int acccoin_exit_code(const acccoin_totals* totals);
// The end of an --acccoin run: a driver that gave up prints its verdict alone
// (the result bytes of tests that never ran or never settled say nothing,
// and a foreign image's "tables" are noise); otherwise the report. Returns
// the run's exit code.
int acccoin_finish(const acccoin_driver* driver, const uint8_t* prg, size_t prg_size, const uint8_t* ram, FILE* out);
