/*
 * Steps the app frame by frame and compares the callbacks that Recorder components write, as
 * "tag.callback", to one shared journal. Tests usually step once to get the start entries over,
 * clear the journal, then act and compare the exact order. Destruction is deferred to the end of a
 * frame, while activation and pause take effect inside the call. The last tests count fixed steps
 * against scaled time and read the app's clock.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "test_components.h"

using namespace engine;
using engine_test::journal;
using engine_test::Recorder;

namespace {

class Lifecycle : public testing_support::AppTest {
protected:
    // The journal is shared between tests, so entries of an earlier one must be dropped here.
    void SetUp() override {
        AppTest::SetUp();
        engine_test::register_test_types();
        journal().clear();
    }
    // On an active object awake and enable run before the tag is set and are journalled under "r";
    // on an inactive or detached one they come later and carry the tag.
    Recorder* add(GameObject* go, std::string tag) {
        auto* r = go->add_component<Recorder>();
        r->tag = std::move(tag);
        return r;
    }
};

using Strings = std::vector<std::string>;

TEST_F(Lifecycle, OrderOfOneBehaviourOverItsLife) {
    auto go = GameObject::create("a");
    // add_component awakes before the tag is set, so tag the journal afterwards
    auto* r = go->add_component<Recorder>();
    journal().clear();
    r->tag = "a";
    step();  // fixed delta 0.02 with dt 0.02: one fixed step
    go->set_active(false);
    go->set_active(true);
    // Only marks the object: it still gets a full frame of fixed, update and late before disable
    // and destroy. The re-enabling above did not bring a second start.
    destroy(go.get());
    step();
    EXPECT_EQ(journal(), (Strings{"a.start", "a.fixed", "a.update", "a.late", "a.disable", "a.enable", "a.fixed",
                                  "a.update", "a.late", "a.disable", "a.destroy"}));
}

TEST_F(Lifecycle, DisabledBehaviourOnActiveObjectIsAwokenButNothingElse) {
    // Detached, the component is not awoken by add; that waits for add_root, when it is already
    // tagged and disabled. Hence "a.awake" and no enable.
    auto go = GameObject::create_detached("a");
    auto* r = add(go.get(), "a");
    r->set_enabled(false);
    world().add_root(world().active_scene() ? world().active_scene() : world().create_scene("s"), go.get());
    step(2);
    EXPECT_EQ(journal(), (Strings{"a.awake"}));
    r->set_enabled(true);
    step();
    EXPECT_EQ(journal(), (Strings{"a.awake", "a.enable", "a.start", "a.fixed", "a.update", "a.late"}));
}

TEST_F(Lifecycle, InactiveObjectDefersAwakeUntilActivated) {
    auto parent = GameObject::create("p");
    parent->set_active(false);
    auto child = GameObject::create("c");
    // The child's own active flag stays set; only its parent keeps it inactive, so activating the
    // parent is enough.
    child->transform()->set_parent(parent->transform());
    add(child.get(), "c");
    step();
    EXPECT_TRUE(journal().empty());
    // Awake and enable run inside this call, with no step needed.
    parent->set_active(true);
    EXPECT_EQ(journal(), (Strings{"c.awake", "c.enable"}));
    EXPECT_TRUE(child->active_in_hierarchy());
}

TEST_F(Lifecycle, ComponentAddedDuringAnotherUpdateStartsNextFrame) {
    auto go = GameObject::create("a");
    auto* a = add(go.get(), "a");
    step();
    journal().clear();
    Recorder* added = nullptr;
    a->on_update_hook = [&](Recorder& self) {
        // The hook runs in every update, so without this guard the second frame would add another
        // Recorder.
        if (added) return;
        added = self.game_object()->add_component<Recorder>();
        added->tag = "b";
    };
    step();
    // awake/enable run inside add_component (before the tag was set), then no update or late this frame
    EXPECT_EQ(journal(), (Strings{"a.fixed", "a.update", "r.awake", "r.enable", "a.late"}));
    journal().clear();
    step();
    EXPECT_EQ(journal(), (Strings{"b.start", "a.fixed", "b.fixed", "a.update", "b.update", "a.late", "b.late"}));
}

TEST_F(Lifecycle, DestroyedDuringOwnUpdateGoesAtEndOfFrame) {
    auto go = GameObject::create("a");
    auto* a = add(go.get(), "a");
    auto* b = add(GameObject::create("b").get(), "b");
    Ref<Recorder> ref(a);
    step();
    journal().clear();
    // Destroys the component, not its object, which stays usable below. The component still gets
    // its late update in this frame.
    a->on_update_hook = [](Recorder& self) { destroy(&self); };
    step();
    EXPECT_EQ(journal(), (Strings{"a.fixed", "b.fixed", "a.update", "b.update", "a.late", "b.late", "a.disable",
                                  "a.destroy"}));
    // A held reference does not turn null on destruction, so alive() is the test to use, not
    // get().
    EXPECT_FALSE(ref.alive());
    EXPECT_TRUE(ref.get() != nullptr);  // still allocated while referenced
    EXPECT_EQ(go->get_component<Recorder>(), nullptr);
    journal().clear();
    step();
    EXPECT_EQ(journal(), (Strings{"b.fixed", "b.update", "b.late"}));
    (void)b;
}

TEST_F(Lifecycle, DestroyingAnObjectTakesItsChildrenAndReportsDestroyed) {
    auto parent = GameObject::create("p");
    auto child = GameObject::create("c");
    child->transform()->set_parent(parent->transform());
    add(child.get(), "c");
    Ref<GameObject> c(child.get());
    // Leaves c as the test's one handle on the child, which must still report the destruction.
    child.reset();
    destroy(parent.get());
    EXPECT_TRUE(c.alive());  // deferred
    step();
    EXPECT_FALSE(c.alive());
    EXPECT_FALSE(parent.alive());
    EXPECT_EQ(journal().back(), "c.destroy");
    for (auto* g : world().all_game_objects()) EXPECT_NE(g->name(), "c");
}

TEST_F(Lifecycle, ExceptionInCallbackIsLoggedAndLoopGoesOn) {
    auto* a = add(GameObject::create("a").get(), "a");
    add(GameObject::create("b").get(), "b");
    step();
    journal().clear();
    // "a.update" is journalled before the hook throws, and "a.late" still follows, so the
    // exception costs just the rest of this one callback.
    a->on_update_hook = [](Recorder&) { throw std::runtime_error("boom in update"); };
    step();
    EXPECT_TRUE(log.contains(LogLevel::error, "boom in update"));
    EXPECT_EQ(journal(), (Strings{"a.fixed", "b.fixed", "a.update", "b.update", "a.late", "b.late"}));
}

TEST_F(Lifecycle, ApplicationEventsReachEnabledBehaviours) {
    add(GameObject::create("a").get(), "a");
    auto* b = add(GameObject::create("b").get(), "b");
    b->set_enabled(false);
    step();
    journal().clear();
    app().set_pause(true);
    EXPECT_EQ(journal(), (Strings{"a.pause"}));
}

TEST_F(Lifecycle, MessageGoesToNamedObjectsComponentsAndIsDroppedOtherwise) {
    add(GameObject::create("SdkReceiver").get(), "a");
    journal().clear();
    world().send_message("SdkReceiver", "OnSdkCallback", "{\"code\":0}");
    world().send_message("Nobody", "OnSdkCallback", "x");
    world().send_message("SdkReceiver", "NoSuchMethod", "x");
    EXPECT_EQ(journal(), (Strings{"a.message {\"code\":0}"}));
}

// ---- fixed steps and time ----

struct FixedCase {
    float dt;
    float time_scale;
    int frames;
    // Total over all frames, about frames * dt * time_scale / 0.02: four frames of 0.05 s make 0.2
    // s and 10 steps. The long frame counts as 1/3 s, which holds 16 whole steps.
    int expected_fixed;
};

class FixedSteps : public Lifecycle, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedSteps, CountsFollowAccumulatedScaledTime) {
    auto p = GetParam();
    add(GameObject::create("a").get(), "a");
    app().time().time_scale = p.time_scale;
    step();  // start
    // Drops the start frame's own entries, which may include a fixed step. Time left over from
    // that frame still counts: at scale 0.5 it is 0.01 s, and 0.01 + 4 * 0.01 = 0.05 s still gives
    // 2 steps.
    journal().clear();
    step(p.frames, p.dt);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "a.fixed"), p.expected_fixed);
    EXPECT_EQ(std::count(journal().begin(), journal().end(), "a.update"), p.frames);
}

INSTANTIATE_TEST_SUITE_P(Deltas, FixedSteps,
                         ::testing::Values(FixedCase{0.05f, 1, 4, 10},    // larger than the fixed delta
                                           FixedCase{0.005f, 1, 8, 2},    // smaller: every fourth frame
                                           FixedCase{0.02f, 0.5f, 4, 2},  // scaled time
                                           FixedCase{0.05f, 0, 10, 0},    // time scale 0: none
                                           FixedCase{2.0f, 1, 1, 16}));   // a long frame is capped at 1/3 s

TEST_F(Lifecycle, TimeValuesAndClockAdvanceWithFrames) {
    app().time().time_scale = 0.5f;
    step(3, 0.1f);
    auto& t = app().time();
    EXPECT_EQ(t.frame_count, 3);
    // Three frames of 0.1 s give 0.3 s unscaled and 0.15 s at half speed; the clock follows the
    // unscaled time.
    EXPECT_NEAR(t.unscaled_time, 0.3, 1e-6);
    EXPECT_NEAR(t.time, 0.15, 1e-6);
    EXPECT_FLOAT_EQ(t.delta_time, 0.05f);
    EXPECT_NEAR(app().clock().since_startup(), 0.3, 1e-6);
    auto before = app().clock().local_now();
    // Moves the clock by hand, without a frame.
    app().clock().advance(30);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(app().clock().local_now() - before).count(), 30);
}

}  // namespace
