// The disk loading assist core: the ID-request anchor rule, side matching
// and the decision table, the frame-end order of swaps and poll-wait bumps,
// cancels, the state block and the hash.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "cart/cart.h"
#include "cart/fds_adapter.h"
#include "cart/fds_hle.h"
#include "cart/fds_media.h"
#include "machine/bus.h"
#include "machine/loader.h"
#include "machine/ring.h"
#include "tests/unit/fds_images.h"

namespace fds_hle_test {

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint16_t ANCHOR = 0xE445;
constexpr uint16_t EXPECTED_AT = 0x0300;

// A side whose disk-info bytes 15-24 hold id (ten bytes, a four-byte name
// after the maker code, the rest zero).
bytes side_with_id(const char* name) {
    bytes s = fdsimg::side({{1, 0x6000, 0, bytes(16, 0x11)}}, 0, fdsimg::RAW);
    for (int i = 0; i < 10; ++i) s[15 + i] = 0;
    s[15] = 0x01;
    for (int i = 0; i < 4; ++i) s[16 + i] = uint8_t(name[i]);
    return s;
}

void configure(uint8_t auto_swap, uint8_t fast_load = 0, uint16_t anchor = ANCHOR) {
    cyc_fds_hle_config c{auto_swap, fast_load, anchor, 0x00F0};
    cyc_fds_hle_configure(&c);
}

// Loads the sides (side 0 in the drive) with auto-swap on.
void load(const std::vector<const char*>& names, uint8_t auto_swap = 1) {
    std::vector<bytes> sides;
    for (const char* n : names) sides.push_back(side_with_id(n));
    bytes img = fdsimg::image(sides, fdsimg::RAW);
    cyc_fds_options o;
    cyc_fds_default_options(&o);
    bytes bios(8192, 0xEA);
    configure(auto_swap);
    ASSERT_TRUE(cyc_load_fds(bios.data(), bios.size(), img.data(), img.size(), &o));
    cyc_ring_reset();
    cyc_ring_frame = 0;
    hw.ram[0xF0] = uint8_t(EXPECTED_AT);
    hw.ram[0xF1] = uint8_t(EXPECTED_AT >> 8);
}

void expect_id(const char* name, bool all_ff = false) {
    for (int i = 0; i < 10; ++i) hw.ram[EXPECTED_AT + i] = all_ff ? 0xFF : 0;
    if (all_ff) return;
    hw.ram[EXPECTED_AT] = 0x01;
    for (int i = 0; i < 4; ++i) hw.ram[EXPECTED_AT + 1 + i] = uint8_t(name[i]);
}

// The BIOS's anchor instruction: fetch, then its operand read after stalls.
void id_request(uint32_t stalls = 0) {
    hw_dma_stalls = 0;
    fds_hle_snoop(ANCHOR);
    hw.cycles += 1 + stalls;
    hw_dma_stalls = stalls;
    fds_hle_snoop(ANCHOR + 1);
    hw_dma_stalls = 0;
    hw.cycles += 1;
}

void frame_end() {
    fds_hle_frame_end();
    cyc_ring_frame++;
}

struct hle_event {
    uint32_t frame;
    uint16_t sub;
    uint32_t b, extra;
};
std::vector<hle_event> events(unsigned kind = RING_FDS_HLE) {
    std::vector<hle_event> out;
    for (uint64_t i = cyc_ring_oldest(); i < cyc_ring_total(); ++i) {
        ring_event e;
        if (cyc_ring_get(i, &e) && e.kind == kind) out.push_back({e.frame, e.a, e.b, e.extra});
    }
    return out;
}

cyc_fds_hle_report report() {
    cyc_fds_hle_report r;
    cyc_fds_hle_status(&r);
    return r;
}

// Every test leaves the assist unconfigured for the rest of the suite.
class FdsHle : public testing::Test {
protected:
    void TearDown() override {
        const cyc_fds_hle_config off{};
        cyc_fds_hle_configure(&off);
        hw_dma_stalls = 0;
    }
};

TEST_F(FdsHle, StateBlockLayoutIsFixed) {
    EXPECT_EQ(sizeof(fds_hle_state), 80u);
    EXPECT_EQ(offsetof(fds_hle_state, id_check), 2u);
    EXPECT_EQ(offsetof(fds_hle_state, id_pointer), 4u);
    EXPECT_EQ(offsetof(fds_hle_state, anchor_cycle), 8u);
    EXPECT_EQ(offsetof(fds_hle_state, armed), 16u);
    EXPECT_EQ(offsetof(fds_hle_state, activity), 17u);
    EXPECT_EQ(offsetof(fds_hle_state, status_reads), 20u);
    EXPECT_EQ(offsetof(fds_hle_state, rewinding), 24u);
    EXPECT_EQ(offsetof(fds_hle_state, countdown), 28u);
    EXPECT_EQ(offsetof(fds_hle_state, loading), 32u);
    EXPECT_EQ(offsetof(fds_hle_state, span_open), 33u);
    EXPECT_EQ(offsetof(fds_hle_state, span_first), 36u);
    EXPECT_EQ(offsetof(fds_hle_state, span_last), 40u);
    EXPECT_EQ(offsetof(fds_hle_state, span_frames), 44u);
    EXPECT_EQ(offsetof(fds_hle_state, span_idle), 48u);
    EXPECT_EQ(offsetof(fds_hle_state, spans_closed), 52u);
    EXPECT_EQ(offsetof(fds_hle_state, id_requests), 56u);
    EXPECT_EQ(offsetof(fds_hle_state, pending), 60u);
    EXPECT_EQ(offsetof(fds_hle_state, hold), 61u);
    EXPECT_EQ(offsetof(fds_hle_state, target), 62u);
    EXPECT_EQ(offsetof(fds_hle_state, poll_armed), 63u);
    EXPECT_EQ(offsetof(fds_hle_state, attempts), 64u);
    EXPECT_EQ(offsetof(fds_hle_state, user_took_over), 65u);
    EXPECT_EQ(offsetof(fds_hle_state, ejected), 66u);
    EXPECT_EQ(offsetof(fds_hle_state, poll_frames), 68u);
    EXPECT_EQ(offsetof(fds_hle_state, idle_frames), 70u);
    EXPECT_EQ(offsetof(fds_hle_state, swaps), 72u);
    EXPECT_EQ(offsetof(fds_hle_state, bumps), 76u);
    size_t size = 0;
    EXPECT_NE(fds_hle_state_ptr(&size), nullptr);
    EXPECT_EQ(size, 80u);
}

TEST_F(FdsHle, AnchorOperandReadMustFollowTheFetchAfterItsStalls) {
    load({"AAAA", "BBBB"});
    expect_id("AAAA");
    id_request(0);
    EXPECT_EQ(report().id_requests, 1u);
    id_request(3);  // DMA stall cycles between fetch and operand
    EXPECT_EQ(report().id_requests, 2u);

    // One cycle late: no request, and the armed flag stays.
    fds_hle_snoop(ANCHOR);
    hw.cycles += 2;
    fds_hle_snoop(ANCHOR + 1);
    EXPECT_EQ(report().id_requests, 2u);
    size_t size;
    auto* h = static_cast<fds_hle_state*>(fds_hle_state_ptr(&size));
    EXPECT_EQ(h->armed, 1);
    // Stalls counted for this read, but the cycle does not add up.
    hw_dma_stalls = 2;
    fds_hle_snoop(ANCHOR + 1);
    hw_dma_stalls = 0;
    EXPECT_EQ(report().id_requests, 2u);

    // Without an anchor the snoop never fires, and auto-swap reads back off.
    configure(1, 0, 0);
    id_request(0);
    EXPECT_EQ(report().id_requests, 2u);
    EXPECT_EQ(report().auto_swap, 0);
    EXPECT_EQ(report().anchor_known, 0);
}

TEST_F(FdsHle, DecisionTable) {
    struct row {
        std::vector<const char*> sides;
        int drive;  // -1 empty
        const char* wanted;
        bool all_ff;
        uint16_t sub;
        uint32_t matches;
        int target;
    };
    const row rows[] = {
        {{"AAAA", "BBBB", "CCCC"}, 0, "CCCC", false, 3, 4, 2},       // swap to the one match
        {{"AAAA", "BBBB"}, 1, "BBBB", false, 2, 2, -1},               // keep
        {{"AAAA", "BBBB", "BBBB"}, 0, "BBBB", false, 4, 6, -1},       // ambiguous
        {{"AAAA", "BBBB", "CCCC", "DDDD"}, 0, "", true, 2, 15, -1},   // all $FF, drive side among them
        {{"AAAA", "BBBB"}, -1, "", true, 4, 3, -1},                   // all $FF, empty drive
        {{"AAAA", "BBBB"}, 0, "ZZZZ", false, 5, 0, -1},               // nomatch
        {{"AAAA", "BBBB"}, -1, "BBBB", false, 3, 2, 1},               // empty drive still swaps in
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.wanted << " drive " << r.drive << " sub " << r.sub);
        load(r.sides);
        if (r.drive != 0) {
            ASSERT_TRUE(fds_drive_eject(2));
            if (r.drive > 0) {
                ASSERT_TRUE(fds_drive_insert(uint32_t(r.drive), 2));
            }
        }
        expect_id(r.wanted, r.all_ff);
        id_request();
        auto ev = events();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].sub, r.sub);
        if (r.sub == 2 || r.sub == 3) {
            EXPECT_EQ(ev[0].extra, r.matches);
        } else {
            EXPECT_EQ(ev[0].b, r.matches);
            EXPECT_EQ(ev[0].extra, r.drive < 0 ? 255u : uint32_t(r.drive));
        }
        EXPECT_EQ(report().pending_target, r.target);
        auto idreq = events(RING_FDS_IDREQ);
        ASSERT_EQ(idreq.size(), 1u);
        EXPECT_EQ(idreq[0].b, r.matches);
    }
}

TEST_F(FdsHle, SideWithoutDiskInfoNeverMatches) {
    load({"AAAA", "BBBB", "CCCC"});
    // Side 1: the first nonzero byte is a $80 mark but not of block code 1.
    uint32_t size = 0;
    const uint8_t* s = cyc_fds_side_stream(1, &size);
    bytes broken(s, s + size);
    uint32_t mark = 0;
    while (broken[mark] == 0) ++mark;
    broken[mark + 1] = 2;
    ASSERT_TRUE(cyc_fds_set_side_stream(1, broken.data(), size));
    // Side 2: a stray byte before the mark.
    s = cyc_fds_side_stream(2, &size);
    bytes stray(s, s + size);
    stray[0] = 0x41;
    ASSERT_TRUE(cyc_fds_set_side_stream(2, stray.data(), size));
    expect_id("", true);
    id_request();
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].sub, 2);  // keep: only side 0 matches, and it is in
    EXPECT_EQ(ev[0].extra, 1u);
}

TEST_F(FdsHle, SwapEjectsAtTheFirstFrameEndAndInsertsAtTheThird) {
    load({"AAAA", "BBBB"});
    expect_id("BBBB");
    id_request();  // during frame 0
    frame_end();   // frame 0: eject, then the first count-down
    EXPECT_EQ(cyc_fds_side(), -1);
    EXPECT_TRUE(cyc_fds_hle_loading());
    frame_end();  // frame 1
    EXPECT_EQ(cyc_fds_side(), -1);
    frame_end();  // frame 2: insert
    EXPECT_EQ(cyc_fds_side(), 1);
    auto ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].sub, 7);
    EXPECT_EQ(ev[1].frame, 0u);
    EXPECT_EQ(ev[1].b, 0u);
    EXPECT_EQ(ev[1].extra, 3u);
    EXPECT_EQ(ev[2].sub, 8);
    EXPECT_EQ(ev[2].frame, 2u);
    EXPECT_EQ(ev[2].b, 1u);
    EXPECT_EQ(report().swaps, 1u);
    EXPECT_EQ(report().bumps, 0u);

    // The 60 frames after the request count as loading, then the span closes
    // on the 31st quiet frame.
    int loading = 3;
    for (int i = 3; i < 200 && cyc_fds_hle_loading(); ++i) {
        frame_end();
        if (cyc_fds_hle_loading()) ++loading;
    }
    EXPECT_EQ(loading, 61);
    // The loop ended on the first quiet frame: 29 more leave the span open.
    for (int i = 0; i < 29; ++i) frame_end();
    EXPECT_TRUE(events(RING_FDS_SPAN).empty());
    frame_end();
    auto span = events(RING_FDS_SPAN);
    ASSERT_EQ(span.size(), 1u);
    EXPECT_EQ(span[0].sub, 61);
    EXPECT_EQ(span[0].b, 0u);
    EXPECT_EQ(span[0].extra, 61u);
    EXPECT_EQ(report().spans, 1u);
}

TEST_F(FdsHle, HostDiskChangeCancelsThePendingInsert) {
    load({"AAAA", "BBBB"});
    expect_id("BBBB");
    id_request();
    frame_end();  // assist eject
    ASSERT_EQ(cyc_fds_side(), -1);
    ASSERT_TRUE(cyc_fds_insert(0));  // a host insert
    EXPECT_TRUE(cyc_fds_eject());    // and eject again
    for (int i = 0; i < 5; ++i) frame_end();
    EXPECT_EQ(cyc_fds_side(), -1);
    auto ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[2].sub, 9);
    EXPECT_EQ(ev[2].b, 1u);
    EXPECT_EQ(ev[2].extra, 2u);
    EXPECT_EQ(report().pending_target, -1);

    // The user took over: polling with a side in brings no poll-wait swap
    // until the next ID request.
    ASSERT_TRUE(cyc_fds_insert(0));
    fds_hle_data();
    frame_end();
    for (int i = 0; i < 40; ++i) {
        fds_hle_status_read();
        frame_end();
    }
    EXPECT_EQ(cyc_fds_side(), 0);
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(FdsHle, AutoSwapOffBetweenEjectAndInsertInsertsAtOnce) {
    load({"AAAA", "BBBB"});
    expect_id("BBBB");
    id_request();
    frame_end();
    ASSERT_EQ(cyc_fds_side(), -1);
    configure(0);
    EXPECT_EQ(cyc_fds_side(), 1);
    EXPECT_EQ(report().pending_target, -1);
    auto ev = events();
    ASSERT_EQ(ev.back().sub, 1);  // config
    EXPECT_EQ(ev[ev.size() - 2].sub, 8);
}

// A program polling $4032 while nothing happens: a bump of the same side,
// then the next side, wrapping to side 0.
TEST_F(FdsHle, PollWaitBumpsThenMovesOnWrapping) {
    load({"AAAA", "BBBB", "CCCC"});
    ASSERT_TRUE(fds_drive_eject(2));
    ASSERT_TRUE(fds_drive_insert(2, 2));
    fds_hle_data();
    frame_end();  // busy: poll-wait armed
    auto poll_until_wait = [&]() {
        for (int i = 0; i < 40; ++i) {
            fds_hle_status_read();
            frame_end();
            if (cyc_fds_side() < 0) return i + 1;
        }
        return -1;
    };
    const int expected_sides[] = {2, 0, 1};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(poll_until_wait(), 20);
        const uint32_t eject_frame = cyc_ring_frame - 1;
        for (int i = 0; i < 9; ++i) frame_end();
        EXPECT_EQ(cyc_fds_side(), -1);
        frame_end();  // the tenth frame end after the eject
        EXPECT_EQ(cyc_fds_side(), expected_sides[round]);
        auto ev = events();
        EXPECT_EQ(ev[ev.size() - 3].sub, 6);
        EXPECT_EQ(ev[ev.size() - 2].sub, 7);
        EXPECT_EQ(ev[ev.size() - 2].frame, eject_frame);
        EXPECT_EQ(ev.back().sub, 8);
        EXPECT_EQ(ev.back().frame, eject_frame + 10);
        // Re-arm: the drive is busy for a frame.
        fds_hle_data();
        frame_end();
    }
    EXPECT_EQ(report().bumps, 1u);
    EXPECT_EQ(report().swaps, 2u);
}

TEST_F(FdsHle, HashFollowsTheSwapStateOnlyWithAutoSwap) {
    load({"AAAA", "BBBB"}, 0);
    const uint64_t off = fds_state_hash(7);
    fds_hle_data();
    fds_hle_rewind();
    frame_end();
    EXPECT_EQ(fds_state_hash(7), off);  // the assist adds nothing while off

    load({"AAAA", "BBBB"}, 1);
    const uint64_t on = fds_state_hash(7);
    EXPECT_NE(on, off);
    expect_id("BBBB");
    id_request();
    EXPECT_NE(fds_state_hash(7), on);
}

TEST_F(FdsHle, StateBlockKeepsTheHostConfiguration) {
    load({"AAAA", "BBBB"});
    expect_id("BBBB");
    id_request();
    frame_end();
    uint8_t block[FDS_HLE_BLOCK_SIZE];
    ASSERT_EQ(fds_hle_serialize(block, sizeof block), 80u);
    EXPECT_EQ(block[60], 2);  // insert due
    EXPECT_EQ(block[62], 1);  // target

    load({"AAAA", "BBBB"});
    configure(0, 1);
    EXPECT_FALSE(fds_hle_deserialize(block, 79, true));
    EXPECT_EQ(report().pending_target, -1);
    ASSERT_TRUE(fds_hle_deserialize(block, sizeof block, true));
    EXPECT_EQ(report().pending_target, 1);
    EXPECT_EQ(report().auto_swap, 0);
    EXPECT_EQ(report().fast_load, 1);
    configure(1, 1);
}

}  // namespace

}  // namespace fds_hle_test
