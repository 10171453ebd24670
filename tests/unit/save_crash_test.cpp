// Saves under a crash: a child process writes a battery save and then the
// settings file, and is killed with SIGKILL at every system call of that
// sequence in turn (entry and exit, counted through ptrace, so each point
// is hit exactly and the test does not depend on timing). After every kill
// each file holds either its previous contents or its new contents, whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/save.h"
#include "machine/console.h"
#include "machine/loader.h"
#include "tests/unit/ines_images.h"
#include "tests/unit/kill_rig.h"
#include "window/settings.h"

namespace save_crash_test {

using namespace kill_rig;

namespace {

class SaveCrash : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/ferl_crash_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

TEST_F(SaveCrash, KilledAtEverySystemCallLeavesOldOrNewFilesWhole) {
    // A battery-backed MMC1 cartridge: 32 KB of PRG NVRAM.
    std::vector<uint8_t> image = ines_image(ines_hdr{.prg_kb = 32, .chr_kb = 0, .mapper = 1, .flags = 2});
    ASSERT_TRUE(cyc_load_ines(image.data(), image.size()));
    cyc_power_on(0);
    const size_t size = cyc_nvram_size(0);
    ASSERT_EQ(size, 32768u);
    std::vector<uint8_t> old_ram(size, 0x11), new_ram(size);
    for (size_t i = 0; i < size; ++i) new_ram[i] = uint8_t(i * 13 + 7);

    const std::string battery = dir + "/game.sav", settings = dir + "/config.ini";
    cyc_settings old_set, new_set;
    cyc_settings_default(&old_set);
    cyc_settings_default(&new_set);
    old_set.window_scale = 2;
    new_set.window_scale = 5;
    std::memset(new_set.player_name, 'n', sizeof new_set.player_name - 1);
    ASSERT_TRUE(cyc_settings_save(&new_set, (dir + "/new.ini").c_str(), nullptr));
    const std::string new_settings_text = slurp(dir + "/new.ini");
    std::remove((dir + "/new.ini").c_str());
    const std::string old_battery_text(old_ram.begin(), old_ram.end());
    const std::string new_battery_text(new_ram.begin(), new_ram.end());

    auto reset_files = [&] {
        ASSERT_TRUE(save_atomic(battery.c_str(), old_ram.data(), old_ram.size()));
        ASSERT_TRUE(cyc_settings_save(&old_set, settings.c_str(), nullptr));
    };
    reset_files();
    const std::string old_settings_text = slurp(settings);
    ASSERT_NE(old_settings_text, new_settings_text);

    ASSERT_TRUE(cyc_nvram_import(0, new_ram.data(), new_ram.size()));
    auto write_both = [&] { return save_write(battery.c_str(), 0) && cyc_settings_save(&new_set, settings.c_str(), nullptr); };

    int killed = 0, battery_new = 0, settings_new = 0, with_temp = 0;
    bool finished = false;
    for (int stops = 0; !finished && stops < 4000; ++stops) {
        reset_files();
        const child_end end = run_and_kill(stops, write_both);
        if (!end.traced) GTEST_SKIP() << "this system does not let a test trace its child (ptrace)";
        finished = end.finished;
        const std::string b = slurp(battery), s = slurp(settings);
        SCOPED_TRACE("killed after " + std::to_string(stops) + " system-call stops");
        ASSERT_TRUE(b == old_battery_text || b == new_battery_text) << "battery save torn: " << b.size() << " bytes";
        ASSERT_TRUE(s == old_settings_text || s == new_settings_text) << "settings file torn: " << s.size() << " bytes";
        // The settings file is written after the save.
        if (s == new_settings_text) {
            ASSERT_EQ(b, new_battery_text);
        }

        // Besides the two files, only the killed writer's own temporary files.
        const std::string battery_tmp = "game.sav.tmp-" + std::to_string(end.pid) + "-0";
        const std::string settings_tmp = "config.ini.tmp-" + std::to_string(end.pid) + "-0";
        std::set<std::string> extra = entries(dir);
        extra.erase("game.sav");
        extra.erase("config.ini");
        for (const std::string& name : extra)
            ASSERT_TRUE(!finished && (name == battery_tmp || name == settings_tmp)) << name;
        if (!finished) {
            killed++;
            battery_new += b == new_battery_text;
            settings_new += s == new_settings_text;
            with_temp += !extra.empty();
        } else {
            ASSERT_EQ(b, new_battery_text);
            ASSERT_EQ(s, new_settings_text);
        }
        // A crashed writer's leftovers never block the next write.
        ASSERT_TRUE(save_atomic(battery.c_str(), old_ram.data(), old_ram.size()));
        for (const std::string& name : extra) std::remove((dir + "/" + name).c_str());
    }
    ASSERT_TRUE(finished) << "the writes never finished";
    // The kills landed before, inside and after each write.
    EXPECT_GT(with_temp, 0);
    EXPECT_GT(battery_new, settings_new);
    EXPECT_GT(settings_new, 0);
    EXPECT_LT(battery_new, killed);
}

}  // namespace

}  // namespace save_crash_test
