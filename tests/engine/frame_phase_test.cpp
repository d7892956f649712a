#include <gtest/gtest.h>

#include <string>

#include "app_fixture.h"

namespace {

using FramePhaseTest = testing_support::AppTest;

// The engine's own work runs at fixed places of the frame: physics after each fixed step's
// updates, layout and rendering after the late updates and before end-of-frame routines.
TEST_F(FramePhaseTest, HooksRunAtTheirPlaceInTheFrame) {
    // Hooks outlive the test (they stay across init), so what they touch must too.
    static std::string trace;
    static bool active = true;
    auto& a = engine::App::get();
    a.time().fixed_delta_time = 0.02f;
    a.add_frame_hook(engine::App::Phase::frame_start, [] { if (active) trace += "S"; });
    a.add_frame_hook(engine::App::Phase::fixed_step, [] { if (active) trace += "F"; });
    a.add_frame_hook(engine::App::Phase::before_render, [] { if (active) trace += "R"; });
    step(1, 0.04f);
    step(1, 0.01f);
    active = false;
    EXPECT_EQ(trace, "SFFRSR");
}

}  // namespace
