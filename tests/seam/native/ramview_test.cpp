// A RAM view of a routine the program copies to $0300 and patches: it is
// validated, run, reset by writes to its folded bytes, rejected while they
// differ, and reports a run during which its own code changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cart/cart.h"
#include "machine/bus.h"
#include "machine/ring.h"
#include "native/module.h"
#include "native/ramview.h"
#include "native/run.h"
#include "seam/native/machine_fake.h"

namespace {

class RamView : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fake::load(FERL_TESTPROG_DIR "/native_ramview.nes")); }
};

struct event {
    unsigned kind;
    uint16_t a;
    uint32_t b;
    bool operator==(const event&) const = default;
};

std::vector<event> view_events(uint64_t from) {
    std::vector<event> out;
    ring_event e;
    for (uint64_t k = from; cyc_ring_get(k, &e); ++k)
        if (e.kind >= 16 && e.kind <= 19) out.push_back({e.kind, e.a, e.b});
    return out;
}

}  // namespace

TEST_F(RamView, ValidatesRunsResetsRejectsAndReportsSelfModification) {
    uint64_t from = cyc_ring_total();
    fake::result n = fake::run(fake::config{}, true, 1);
    ASSERT_EQ(n.ram[0xF0], 0xA5) << "the program finished";
    // In order: valid, (live patch: nothing), valid stays, reset by the
    // store, rejected, valid again, reset during the run, exit.
    std::vector<event> seen = view_events(from);
    ASSERT_EQ(seen.size(), 6u);
    // view.exit names the pc after the run: back in ROM after the RTS.
    EXPECT_EQ(seen[5].kind, 19u);
    EXPECT_GE(seen[5].a, 0x8000);
    seen[5].a = 0;
    std::vector<event> expected = {
        {16, 0x0300, 0}, {18, 0x0304, 0}, {17, 0x0300, 0}, {16, 0x0300, 0}, {18, 0x0304, 0}, {19, 0, 0},
    };
    EXPECT_EQ(seen, expected);
    // Each call is two runs: the live immediate ends the first.
    EXPECT_EQ(cyc_ramview_stats[RAMVIEW_RUNS], 8u);
    EXPECT_EQ(cyc_ramview_stats[RAMVIEW_VALID], 2u);
    EXPECT_EQ(cyc_ramview_stats[RAMVIEW_REJECT], 1u);
    EXPECT_EQ(cyc_ramview_stats[RAMVIEW_RESETS], 2u);
    EXPECT_EQ(cyc_ramview_stats[RAMVIEW_CODE_MODIFIED], 1u);
    EXPECT_EQ(cyc_ramview_stats[RAMVIEW_INTERP], 5u);  // the rejected call, on the interpreter
    EXPECT_GT(cyc_ramview_stats[RAMVIEW_CYCLES], 0u);
    EXPECT_EQ(cyc_ring_kind_total(21), 1u);  // one frame with view activity
    EXPECT_EQ(n.ram[0x400], 0x12);
    EXPECT_EQ(n.ram[0x600], 0x12);

    fake::result i = fake::run(fake::config{}, false, 1);
    EXPECT_EQ(n.trace_hash, i.trace_hash);
    EXPECT_EQ(n.cycles, i.cycles);
    EXPECT_EQ(n.ram, i.ram);
    EXPECT_EQ(0, std::memcmp(&n.cpu, &i.cpu, sizeof n.cpu));
}

TEST_F(RamView, TablesAndStatesAtPowerOn) {
    fake::power_on(fake::config{});
    cyc_run_power_on();
    EXPECT_EQ(cyc_ramview_count(), 1u);
    EXPECT_EQ(cyc_ramview_validity_size(), 1u);
    EXPECT_EQ(hw_code_watch[0x0300], 1);
    EXPECT_EQ(hw_code_watch[0x0301], 0);  // live operand: not watched
    EXPECT_EQ(hw_code_watch[0x030E], 1);
    EXPECT_EQ(hw_code_watch[0x030F], 0);
    // RAM does not hold the routine yet: rejected, then unknown again after
    // any change of a watched byte.
    EXPECT_EQ(cyc_ramview_find(0x0300), -1);
    uint8_t state;
    cyc_ramview_validity_get(&state);
    EXPECT_EQ(state, VIEW_INVALID);
    EXPECT_EQ(cyc_ramview_find(0x0301), -1);  // not an entry
    EXPECT_EQ(cyc_ramview_find(0x0800), -1);  // a mirror has no index
    EXPECT_EQ(cyc_ramview_find(0x6000), -1);  // cartridge RAM has no index on this board
    // A write of the value a byte already holds does not call the watch.
    std::memcpy(&hw.ram[0x300], hw_cart.prg_data + 0x1000, 15);
    cyc_ramview_revalidate();
    EXPECT_EQ(cyc_ramview_find(0x0302), 0);
    cyc_ramview_validity_get(&state);
    EXPECT_EQ(state, VIEW_VALID);
    // A state load makes it unknown again; the snapshot copy round-trips.
    cyc_ram_code_dirty = 1;
    cyc_ramview_revalidate();
    cyc_ramview_validity_get(&state);
    EXPECT_EQ(state, VIEW_UNKNOWN);
    EXPECT_EQ(cyc_ram_code_dirty, 0);
    uint8_t valid = VIEW_VALID;
    cyc_ramview_validity_set(&valid);
    EXPECT_EQ(cyc_ramview_find(0x0300), 0);
}

TEST_F(RamView, ListNamesTheViewAndItsState) {
    fake::run(fake::config{}, true, 1);
    char buffer[512] = {};
    FILE* f = fmemopen(buffer, sizeof buffer - 1, "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cyc_ramview_list(f), 1u);
    std::fclose(f);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "# RAM views: index hash first-last entries folded-bytes runs state\n"
                  "view 0 %08X 0300-030E 7 14 2 unknown\n",
                  cyc_native_ram_views[0]->hash);
    EXPECT_STREQ(buffer, expected);
}
