/*
 * Checks in which order the session layer calls its neighbours at start, frame end, state load and
 * mod start. The callbacks here and the fakes write to the same log, so one string shows the order
 * across both. SetUp registers the callbacks and hands over one option before each test.
 */
#include <gtest/gtest.h>

#include "extensions/session.h"
#include "tests/seam/session/fakes.h"

namespace {

using sessionfake::log;

void power_on(void*) { log += "power_on; "; }
void frame_end(void*) { log += "frame_end; "; }
void state_loaded(void*) { log += "state_loaded; "; }
bool take(void*, const char* name, const char*) {
    log += std::string("option ") + name + "; ";
    return true;
}

const cyc_extras_option OPTIONS[] = {{"--ferl-video", 1, nullptr}};

class SessionSeam : public ::testing::Test {
protected:
    cyc_extras x{};
    void SetUp() override {
        x.power_on = power_on;
        x.frame_end = frame_end;
        x.state_loaded = state_loaded;
        x.options = OPTIONS;
        x.option_count = 1;
        x.option = take;
        cyc_session_reset(&x);
        const char* words[] = {"prog", "--ferl-video", "wide"};
        // Points at the option, past the program name.
        int i = 1;
        bool missing = false;
        cyc_session_take_option(3, const_cast<char**>(words), &i, &missing);
        // Comes last, so whatever the setup logged is dropped and each test starts with an empty
        // log.
        sessionfake::reset();
    }
};

TEST_F(SessionSeam, StartValidatesHooksThenOptionsThenPowerOnThenNewFrame) {
    EXPECT_TRUE(cyc_session_start());
    // The option taken in SetUp reaches its callback only now, after the hooks are validated and
    // before power_on.
    EXPECT_EQ(log, "validate; option --ferl-video; power_on; render; ");
}

TEST_F(SessionSeam, StartStopsAtInvalidHookSites) {
    sessionfake::hooks_valid = false;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cyc_session_start());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[cyc hooks] a mod plugin is registered for a hook site this program does not declare; "
              "fix game.toml [[mod_function_hook]] or the plugin\n");
    // Neither the option nor power_on may be reached after a failed validation.
    EXPECT_EQ(log, "validate; ");
}

TEST_F(SessionSeam, FrameEndOrder) {
    cyc_session_frame_end();
    EXPECT_EQ(log, "render; frame_end; mod_frame_end; ");
    log.clear();
    sessionfake::diagnostics_active = true;
    cyc_session_frame_end();
    // The numbers are the fixed answers of the fakes; the entry comes before the render.
    EXPECT_EQ(log, "diag 299 123456 C123; render; frame_end; mod_frame_end; ");
}

TEST_F(SessionSeam, StateLoadedThenNewFrame) {
    cyc_session_state_loaded();
    EXPECT_EQ(log, "state_loaded; render; ");
}

TEST_F(SessionSeam, ModsStartOpensDiagnosticsAndNotes) {
    EXPECT_TRUE(cyc_session_mods_start("game.nes", nullptr, 0));
    EXPECT_EQ(log, "sync; note starting selected mod plugins; ");
    // Cleared so that the second comparison sees the reapply alone, which syncs but adds no note.
    log.clear();
    cyc_session_mods_reapply();
    EXPECT_EQ(log, "sync; ");
}

}  // namespace
