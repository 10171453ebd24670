// Save states under a crash: a child process writes a save state over an
// earlier one and is killed with SIGKILL at every system call of the write in
// turn. After every kill the file holds the earlier state or the new one,
// whole, and loads; besides it only the killed writer's own temporary file
// may remain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "extensions/state_file.h"
#include "platform/save_atomic.h"
#include "tests/unit/kill_rig.h"
#include "unit/state_rig.h"

namespace state_crash_test {

using namespace kill_rig;
using namespace state_rig;

namespace {

TEST(StateCrash, KilledAtEverySystemCallLeavesTheOldOrTheNewStateWhole) {
    char tmpl[] = "/tmp/ferl_state_crash_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/slot.state";
    char error[256] = "";

    ASSERT_TRUE(boot(busy_image(4)));
    run_frames(2);
    ASSERT_TRUE(cyc_state_save_file(path.c_str(), error, sizeof error)) << error;
    const std::string old_state = slurp(path);
    run_frames(3);
    ASSERT_TRUE(cyc_state_save_file((dir + "/new.state").c_str(), error, sizeof error)) << error;
    const std::string new_state = slurp(dir + "/new.state");
    std::remove((dir + "/new.state").c_str());
    ASSERT_NE(old_state, new_state);
    const frame_hash at_new = hash_now();

    auto reset_file = [&] { ASSERT_TRUE(save_atomic(path.c_str(), old_state.data(), old_state.size())); };
    auto write = [&] { return cyc_state_save_file(path.c_str(), nullptr, 0); };

    int killed = 0, became_new = 0, with_temp = 0;
    bool finished = false;
    for (int stops = 0; !finished && stops < 4000; ++stops) {
        reset_file();
        const child_end end = run_and_kill(stops, write);
        if (!end.traced) {
            std::system(("rm -rf '" + dir + "'").c_str());
            GTEST_SKIP() << "this system does not let a test trace its child (ptrace)";
        }
        finished = end.finished;
        SCOPED_TRACE("killed after " + std::to_string(stops) + " system-call stops");
        const std::string now = slurp(path);
        ASSERT_TRUE(now == old_state || now == new_state) << "save state torn: " << now.size() << " bytes";
        std::set<std::string> extra = entries(dir);
        extra.erase("slot.state");
        const std::string temp = "slot.state.tmp-" + std::to_string(end.pid) + "-0";
        for (const std::string& name : extra) ASSERT_TRUE(!finished && name == temp) << name;
        if (finished) {
            ASSERT_EQ(now, new_state);
        } else {
            killed++;
            became_new += now == new_state;
            with_temp += !extra.empty();
        }
        for (const std::string& name : extra) std::remove((dir + "/" + name).c_str());
    }
    ASSERT_TRUE(finished) << "the write never finished";
    // The kills landed before, inside and after the write.
    EXPECT_GT(with_temp, 0);
    EXPECT_GT(became_new, 0);
    EXPECT_LT(became_new, killed);
    // What a killed writer left loads.
    ASSERT_TRUE(cyc_state_load_file(path.c_str(), error, sizeof error)) << error;
    EXPECT_EQ(hash_now(), at_new);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

}  // namespace state_crash_test
