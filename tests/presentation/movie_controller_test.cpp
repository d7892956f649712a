/*
 * Plays small generated movies through a MovieController and checks the player's status, the
 * texture on the raw image and the end callback. The fixture writes the movie files and puts the
 * image, the middleware's controller and the component on one object. A test starts the sound
 * side, makes the object, steps once so that the component starts, and then calls Play and steps
 * through the movie's time. Status changes are gathered in seen, and the red byte of the frame
 * texture tells which frame is showing.
 */
#include <gtest/gtest.h>

#include "engine/movie/movie.h"
#include "engine/object/game_object.h"
#include "engine/ui/image.h"
#include "presentation/movie/MovieController.h"
#include "sound_fixture.h"

using presentation_test::SoundTest;
namespace movie = engine::movie;

namespace {

// Movies under video/: "intro" and "next" of 3 frames at 10 per second, 2x1 pixels, frame i
// filled with the byte i + 1.
class MovieControllerTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        for (auto name : {"intro", "next"}) {
            std::vector<std::vector<uint8_t>> frames;
            // 2 x 1 pixels of 4 bytes make 8 bytes a frame. Three frames at 10 per second last 0.3
            // s, which the step counts in the tests are based on.
            for (uint8_t i = 0; i < 3; ++i) frames.emplace_back(8, uint8_t(i + 1));
            auto bytes = movie::build_movie({.width = 2, .height = 1, .rate_num = 10, .rate_den = 1, .frame_count = 3}, frames);
            content.write(std::string("video/") + name + ".usm", std::string(bytes.begin(), bytes.end()));
        }
        content.write("video/bad.usm", "MOVF but not a movie");
    }
    // An object with the raw image, the middleware's controller and the component.
    MovieController* make(const std::string& moviePath = "", bool with_controller = true) {
        auto go = engine::GameObject::create("movie", true);
        image = go->add_component<engine::RawImage>();
        // Added before the component, so that it is there when the component starts; one test
        // leaves it out and adds it later.
        if (with_controller) {
            ctrl = go->add_component<movie::UiMovieController>();
            ctrl->player().add_status_callback([this](movie::Status s) { seen.push_back(s); });
        }
        auto* mc = go->add_component<MovieController>();
        // Takes effect because the component starts only at the first step, after this is set.
        mc->MoviePath = moviePath;
        return mc;
    }
    engine::RawImage* image = nullptr;
    movie::UiMovieController* ctrl = nullptr;
    std::vector<movie::Status> seen;
};

// The status goes from play_end to dormant because the component stops the player at the end,
// which also takes the texture off the image.
TEST_F(MovieControllerTest, PlaysTheFileOnTheImageStopsAtTheEndAndCallsBackOnce) {
    start_manager();
    auto* mc = make();
    step();
    int ended = 0;
    mc->Play("intro", false, [&] { ++ended; });
    EXPECT_EQ(ctrl->player().file(), (content.path() / "video/intro.usm").string());
    step(2, 0.05f);
    ASSERT_EQ(ctrl->player().status(), movie::Status::playing);
    ASSERT_TRUE(image->texture());
    EXPECT_EQ(image->texture(), ctrl->frame_texture());
    EXPECT_EQ(ctrl->frame_texture()->pixels32()[0].r, 1);
    // 0.15 s falls in the second frame's time, 0.1 to 0.2 s, so the red byte is 2.
    step(1, 0.15f);
    EXPECT_EQ(ctrl->frame_texture()->pixels32()[0].r, 2);
    step(4, 0.1f);
    using S = movie::Status;
    EXPECT_EQ(seen, (std::vector<S>{S::preparing, S::ready, S::playing, S::play_end, S::dormant}));
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(image->texture());
    // No sound service: full volume, and the service's message.
    EXPECT_FLOAT_EQ(ctrl->player().volume(), 1.0f);
    EXPECT_TRUE(logged_error("SoundManager _instance 没有准备好"));
}

// With the last argument true the player is left at play_end instead of being stopped, and frame 3
// stays on the image. Ten steps run well past the end, so the callback must not fire again while
// that status lasts.
TEST_F(MovieControllerTest, KeepsTheLastFrameWhenAskedAndTakesTheVolumeFromTheService) {
    auto& sm = start_service({});
    sm.set_MainVolume(0.3f);
    auto* mc = make();
    step();
    int ended = 0;
    mc->Play("intro", false, [&] { ++ended; }, true);
    EXPECT_TRUE(mc->PauseAtLastFrame);
    EXPECT_FLOAT_EQ(ctrl->player().volume(), 0.3f);
    step(10, 0.1f);
    EXPECT_EQ(ctrl->player().status(), movie::Status::play_end);
    EXPECT_EQ(ended, 1);
    ASSERT_TRUE(image->texture());
    EXPECT_EQ(ctrl->frame_texture()->pixels32()[0].r, 3);
}

// The second Play comes while the first movie is still running and replaces its callback. The
// inner Play is made from inside a callback, so the component must not clear the callback after
// calling it, or "next" would be lost.
TEST_F(MovieControllerTest, ASecondPlayDropsTheFirstCallbackAndAChainedPlayKeepsItsOwn) {
    start_manager();
    auto* mc = make();
    step();
    std::vector<std::string> calls;
    mc->Play("intro", false, [&] { calls.push_back("dropped"); });
    step(1, 0.05f);
    mc->Play("intro", false, [&] {
        calls.push_back("intro");
        mc->Play("next", false, [&] { calls.push_back("next"); });
    });
    step(20, 0.1f);
    EXPECT_EQ(calls, (std::vector<std::string>{"intro", "next"}));
    EXPECT_EQ(ctrl->player().file(), (content.path() / "video/next.usm").string());
}

TEST_F(MovieControllerTest, ALoopingMovieIsNeverStopped) {
    start_manager();
    auto* mc = make();
    step();
    int ended = 0;
    mc->Play("intro", true, [&] { ++ended; });
    // 3 s is ten times the movie's length, and the callback must still not have run.
    step(30, 0.1f);
    EXPECT_EQ(ctrl->player().status(), movie::Status::playing);
    EXPECT_EQ(ended, 0);
    mc->Stop();
    EXPECT_EQ(ctrl->player().status(), movie::Status::dormant);
}

TEST_F(MovieControllerTest, MoviePathPlaysAtStartWithTheControllersLoop) {
    start_manager();
    auto* mc = make("intro");
    // Set on the middleware's controller before the first step; the component takes it over when
    // it starts the movie from MoviePath.
    ctrl->loop = true;
    step(40, 0.1f);
    EXPECT_EQ(ctrl->player().status(), movie::Status::playing);
    EXPECT_TRUE(mc->_loop);
}

// The component has already started without a controller, so it has to look for one again at Play.
TEST_F(MovieControllerTest, AControllerAddedAfterStartIsFoundAtTheNextPlay) {
    start_manager();
    auto* mc = make("", false);
    step();
    mc->Play("intro");  // nothing to drive yet: silently nothing
    ctrl = mc->game_object()->add_component<movie::UiMovieController>();
    mc->Play("intro");
    step(2, 0.05f);
    EXPECT_EQ(ctrl->player().status(), movie::Status::playing);
}

TEST_F(MovieControllerTest, ABadFileEndsInErrorWithoutCallingBack) {
    start_manager();
    auto* mc = make();
    step();
    int ended = 0;
    mc->Play("bad", false, [&] { ++ended; });
    step(5, 0.1f);
    EXPECT_EQ(ctrl->player().status(), movie::Status::error);
    EXPECT_TRUE(logged_error("Movie, "));
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(image->texture());
    // The next play goes on as usual.
    mc->Play("intro", false, [&] { ++ended; });
    step(10, 0.1f);
    // 1 and not 2: the callback of the failed play was dropped and did not run with the new one.
    EXPECT_EQ(ended, 1);
}

}  // namespace
