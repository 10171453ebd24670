// The save-state hook table: replacement keeps the validator, id length
// limits, the 32-entry bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "extensions/state_hooks.h"

namespace state_hooks_test {

namespace {

uint32_t save_a(uint8_t*, uint32_t) { return 1; }
uint32_t save_b(uint8_t*, uint32_t) { return 2; }
int load_a(const uint8_t*, uint32_t) { return 1; }
int load_b(const uint8_t*, uint32_t) { return 2; }
int check(const uint8_t*, uint32_t) { return 1; }

int index_of(const char* id) {
    for (int i = 0; i < nes_mod_savestate_hook_count(); ++i)
        if (std::string(nes_mod_savestate_hook_id_at(i)) == id) return i;
    return -1;
}

}  // namespace

// The table lives for the process, so one walk takes it from whatever it
// holds to full.
void registration_rules() {
    EXPECT_EQ(nes_mod_register_savestate_validator("test.none", check), 0);
    EXPECT_EQ(nes_mod_register_savestate_hook(nullptr, save_a, load_a), 0);
    EXPECT_EQ(nes_mod_register_savestate_hook("", save_a, load_a), 0);
    EXPECT_EQ(nes_mod_register_savestate_hook("test.x", nullptr, load_a), 0);
    EXPECT_EQ(nes_mod_register_savestate_hook("test.x", save_a, nullptr), 0);

    int before = nes_mod_savestate_hook_count();
    ASSERT_EQ(nes_mod_register_savestate_hook("test.twice", save_a, load_a), 1);
    ASSERT_EQ(nes_mod_register_savestate_validator("test.twice", check), 1);
    ASSERT_EQ(nes_mod_register_savestate_hook("test.twice", save_b, load_b), 1);
    EXPECT_EQ(nes_mod_savestate_hook_count(), before + 1);
    int at = index_of("test.twice");
    ASSERT_GE(at, 0);
    EXPECT_EQ(nes_mod_savestate_hook_get_at(at), &save_b);
    EXPECT_EQ(nes_mod_savestate_hook_validate_at(at), &check);
    EXPECT_EQ(nes_mod_savestate_hook_find_set("test.twice"), &load_b);
    EXPECT_EQ(nes_mod_savestate_hook_find_set(nullptr), nullptr);

    EXPECT_EQ(nes_mod_register_savestate_hook(std::string(63, 'a').c_str(), save_a, load_a), 1);
    EXPECT_EQ(nes_mod_register_savestate_hook(std::string(64, 'b').c_str(), save_a, load_a), 0);

    for (int i = 0; nes_mod_savestate_hook_count() < NES_MOD_SAVESTATE_HOOKS_MAX; ++i)
        ASSERT_EQ(nes_mod_register_savestate_hook(("test.fill" + std::to_string(i)).c_str(), save_a, load_a), 1);
    EXPECT_EQ(nes_mod_register_savestate_hook("test.one-too-many", save_a, load_a), 0);
    EXPECT_EQ(nes_mod_register_savestate_hook("test.twice", save_a, load_a), 1);
    EXPECT_EQ(nes_mod_savestate_hook_count(), NES_MOD_SAVESTATE_HOOKS_MAX);
    EXPECT_EQ(nes_mod_savestate_hook_id_at(NES_MOD_SAVESTATE_HOOKS_MAX), nullptr);
    EXPECT_EQ(nes_mod_savestate_hook_id_at(-1), nullptr);
    EXPECT_EQ(nes_mod_savestate_hook_get_at(-1), nullptr);
    EXPECT_EQ(nes_mod_savestate_hook_validate_at(NES_MOD_SAVESTATE_HOOKS_MAX), nullptr);
}

// In a child process: the full table would otherwise stay behind for the
// cases that run after this one in the same process (a sanitizer shard runs
// many), and refuse their hooks.
TEST(StateHooks, RegistrationRules) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int before = nes_mod_savestate_hook_count();
    EXPECT_EXIT(
        {
            registration_rules();
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(nes_mod_savestate_hook_count(), before);
}

}  // namespace state_hooks_test
