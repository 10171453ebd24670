// Video width modes: the width and native origin of every mode, fit mode at
// several window shapes and explicit requests; the ring event of each applied
// change; and the deferral while a window is up (run in a child process,
// since a window once up stays up for the process).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extensions/video_modes.h"
#include "machine/ring.h"
#include "tests/unit/child_process.h"

namespace video_modes_test {

namespace {

struct WidthRow {
    const char* name;
    int mode;          // -100: an explicit request of `request` pixels
    int draw_w, draw_h;
    int request;
    int width;         // expected width; mode and native_x0 follow from it
    int expect_mode;
};

void PrintTo(const WidthRow& row, std::ostream* os) { *os << row.name; }

constexpr int REQUEST = -100;

std::vector<ring_event> video_events() {
    std::vector<ring_event> out;
    for (uint64_t i = cyc_ring_oldest(); i < cyc_ring_total(); ++i) {
        ring_event e{};
        if (cyc_ring_get(i, &e) && e.kind == RING_VIDEO) out.push_back(e);
    }
    return out;
}

class VideoWidth : public ::testing::TestWithParam<WidthRow> {};

}  // namespace

TEST_P(VideoWidth, WidthModeAndNativeOrigin) {
    const WidthRow& row = GetParam();
    // Start from stock mode with no window and no drawable size known (an
    // earlier test of this process may have left a window up).
    cyc_video_reset();
    cyc_video_window_resized(row.draw_w, row.draw_h);
    if (row.mode == REQUEST) {
        cyc_video_set_mode(3);
        cyc_video_request_width(row.request);
    } else {
        cyc_video_set_mode(row.mode);
    }
    EXPECT_EQ(cyc_video_width(), row.width);
    EXPECT_EQ(cyc_video_mode(), row.expect_mode);
    EXPECT_EQ(cyc_video_native_x0(), (row.width - 256) / 2);
    EXPECT_GE(cyc_video_width(), 256);
    EXPECT_LE(cyc_video_width(), 864);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VideoWidth,
    ::testing::Values(
        WidthRow{"stock", 0, 0, 0, 0, 256, 0}, WidthRow{"16:9", 1, 0, 0, 0, 426, 1},
        WidthRow{"21:9", 2, 0, 0, 0, 560, 2}, WidthRow{"32:9", 3, 0, 0, 0, 854, 3},
        WidthRow{"fit, size unknown", 4, 0, 0, 0, 256, 4}, WidthRow{"fit, 4:3", 4, 1024, 768, 0, 320, 4},
        WidthRow{"fit, 16:9", 4, 1920, 1080, 0, 426, 4}, WidthRow{"fit, 64:27", 4, 2560, 1080, 0, 568, 4},
        WidthRow{"fit, 3:1", 4, 2400, 800, 0, 720, 4}, WidthRow{"fit, 32:9", 4, 3840, 1080, 0, 854, 4},
        WidthRow{"fit, tall", 4, 600, 800, 0, 256, 4}, WidthRow{"fit, zero height", 4, 800, 0, 0, 256, 4},
        WidthRow{"request 100", REQUEST, 0, 0, 100, 256, 0},
        WidthRow{"request 257", REQUEST, 0, 0, 257, 256, 0},
        WidthRow{"request 427", REQUEST, 0, 0, 427, 426, 0},
        WidthRow{"request 865", REQUEST, 0, 0, 865, 864, 0},
        WidthRow{"request 2000", REQUEST, 0, 0, 2000, 864, 0},
        // Modes outside 0..4 change nothing.
        WidthRow{"mode 5", 5, 0, 0, 0, 256, 0}, WidthRow{"mode -1", -1, 0, 0, 0, 256, 0},
        WidthRow{"mode -2147483648", -2147483647 - 1, 0, 0, 0, 256, 0}),
    [](const ::testing::TestParamInfo<WidthRow>& info) { return "row" + std::to_string(info.index); });

TEST(VideoModes, IgnoredModesLeaveAWideWidthStanding) {
    cyc_video_reset();
    cyc_video_set_mode(2);
    for (int mode : {5, -1, 100, -2147483647 - 1}) {
        cyc_video_set_mode(mode);
        EXPECT_EQ(cyc_video_mode(), 2);
        EXPECT_EQ(cyc_video_width(), 560);
    }
    cyc_video_set_mode(0);
}

TEST(VideoModes, WithoutAWindowEachChangePushesOneEvent) {
    ASSERT_EQ(run_in_child([] {
                  cyc_video_reset();  // no window, whatever an earlier test of this process opened
                  cyc_video_set_mode(0);
                  cyc_video_window_resized(0, 0);
                  cyc_ring_reset();
                  cyc_ring_frame = 0;
                  cyc_video_set_mode(1);                // 426, mode 1
                  cyc_video_set_mode(1);                // same width: nothing
                  cyc_video_window_resized(1024, 768);  // not in fit mode: nothing
                  cyc_video_set_mode(4);                // 320, mode 4, drawable 1024
                  cyc_video_window_resized(1920, 1080); // 426, mode 4, drawable 1920
                  cyc_video_request_width(601);         // 600, mode 0
                  if (cyc_video_apply_pending()) return 1;
                  const std::vector<ring_event> e = video_events();
                  const struct {
                      uint16_t a;
                      uint32_t b, extra;
                  } want[] = {{426, 1, 0}, {320, 4, 1024}, {426, 4, 1920}, {600, 0, 0}};
                  if (e.size() != 4) return 2;
                  for (int i = 0; i < 4; ++i)
                      if (e[i].a != want[i].a || e[i].b != want[i].b || e[i].extra != want[i].extra) return 10 + i;
                  return 0;
              }),
              0);
}

TEST(VideoModes, WithAWindowChangesWaitForTheLoop) {
    ASSERT_EQ(run_in_child([] {
                  cyc_video_set_mode(0);
                  cyc_video_window_resized(0, 0);
                  cyc_ring_reset();
                  cyc_video_window_ready();
                  // Two changes before the apply keep the last.
                  cyc_video_set_mode(1);
                  cyc_video_set_mode(2);
                  if (cyc_video_width() != 256 || !video_events().empty()) return 1;
                  if (!cyc_video_apply_pending() || cyc_video_width() != 560) return 2;
                  if (cyc_video_apply_pending()) return 3;
                  // A change back to the current width applies nothing.
                  cyc_video_set_mode(1);
                  cyc_video_set_mode(2);
                  if (cyc_video_apply_pending() || cyc_video_width() != 560) return 4;
                  // Fit mode follows resizes, applied with the drawable width.
                  cyc_video_window_resized(1024, 768);
                  cyc_video_set_mode(4);
                  cyc_video_window_resized(2400, 800);
                  if (cyc_video_width() != 560) return 5;
                  if (!cyc_video_apply_pending() || cyc_video_width() != 720) return 6;
                  // A request is deferred too.
                  cyc_video_request_width(300);
                  if (cyc_video_width() != 720 || cyc_video_mode() != 0) return 7;
                  if (!cyc_video_apply_pending() || cyc_video_width() != 300) return 8;
                  const std::vector<ring_event> e = video_events();
                  if (e.size() != 3) return 9;
                  if (e[0].a != 560 || e[0].b != 2 || e[0].extra != 0) return 10;
                  if (e[1].a != 720 || e[1].b != 4 || e[1].extra != 2400) return 11;
                  if (e[2].a != 300 || e[2].b != 0 || e[2].extra != 0) return 12;
                  return 0;
              }),
              0);
}

}  // namespace video_modes_test
