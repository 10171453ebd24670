// Save states with generated code that has a RAM view: saved after some
// frames of native running, the state loads and the next frames run natively
// again with the same hash lines as the run that was saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "extensions/state_file.h"
#include "native/module.h"
#include "native/ramview.h"
#include "tests/unit/mod_rig.h"

using namespace modrig;

namespace {

std::vector<uint8_t> save_now() {
    uint8_t* data = nullptr;
    size_t size = 0;
    char error[256] = "";
    EXPECT_TRUE(cyc_state_save(&data, &size, error, sizeof error)) << error;
    std::vector<uint8_t> bytes(data, data + size);
    std::free(data);
    return bytes;
}

TEST(NativeState, RoundTripWithARamViewGivesTheSameHashLines) {
    ASSERT_EQ(cyc_native_ram_view_count, 1u);
    ASSERT_TRUE(boot(board{"nrom", 0, 0, 32, 8}));
    cyc_run_native = 1;
    hash_lines(4, [] {});
    const std::vector<uint8_t> state = save_now();
    const uint64_t native_before = cyc_run_native_cycles;
    const std::string first = hash_lines(6, [] {});
    EXPECT_GT(cyc_run_native_cycles, native_before);

    char error[256] = "";
    ASSERT_TRUE(cyc_state_load(state.data(), state.size(), error, sizeof error)) << error;
    const uint64_t native_after_load = cyc_run_native_cycles;
    const uint64_t view_runs = cyc_ramview_stats[RAMVIEW_RUNS];
    const std::string second = hash_lines(6, [] {});
    EXPECT_GT(cyc_run_native_cycles, native_after_load);
    EXPECT_GT(cyc_ramview_stats[RAMVIEW_RUNS], view_runs) << "the RAM view ran after the load";
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(second, first);
}

}  // namespace
