/*
 * Checks the components that play a sound for a button click, a toggle change or an object being
 * enabled. Each test puts a trigger on an object, acts on it, steps frames and looks at which cues
 * the service's effect sources hold. Button delays run on real time and effect delays on game
 * time, so the tests set time_scale to 0 to tell them apart. Step counts are chosen to land just
 * before or after a delay or the end of a sound.
 */
#include <gtest/gtest.h>

#include "engine/object/game_object.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "presentation/sound/SoundTrigger.h"
#include "sound_fixture.h"

using presentation_test::constant;
using presentation_test::SoundTest;
namespace audio = engine::audio;

namespace {

// Sheet "ui": "click" of 0.1 s and "tick" of 1 s; sounds are counted by what the mixer holds.
class SoundTriggerTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        sheet("ui", R"([{"name": "click", "wave": "click"}, {"name": "tick", "wave": "tick"}])",
              {{"click", constant(4800, 0.5f)}, {"tick", constant(48000, 0.5f)}});
    }
    SoundManager& service() { return start_service({"ui"}); }
    // C is the widget the trigger listens to and goes on before T. Name and delay are set before
    // any frame is stepped.
    template <class T, class C>
    T* make(const std::string& soundName, float delay) {
        auto go = engine::GameObject::create("trigger", true);
        go->add_component<C>();
        auto* t = go->add_component<T>();
        t->SoundName = soundName;
        t->DelayTime = delay;
        return t;
    }
    // The cue names the effect sources are set to, of those playing.
    std::vector<std::string> playing(SoundManager& sm) {
        // A source still preparing counts as playing, so a sound just asked for is seen before the
        // mixer has started it.
        std::vector<std::string> out;
        for (auto& s : sm._criAtomSourceList)
            if (s->status() == audio::Status::playing || s->status() == audio::Status::preparing) out.push_back(s->cue_name);
        return out;
    }
};

TEST_F(SoundTriggerTest, SoundNameSplitsIntoSheetAndCue) {
    auto& sm = service();
    struct Case {
        const char* name;
        std::vector<std::string> plays;
    } cases[] = {{"ui/click", {"click"}}, {"click", {}}, {"ui/click/x", {"click"}}, {"", {}}};
    for (auto& c : cases) {
        // Silences what the previous case left, since "click" may still be sounding and would be
        // counted again.
        sm.StopAllSound();
        auto* b = make<SoundButton, engine::Button>(c.name, 0);
        step();
        b->game_object()->get_component<engine::Button>()->press();
        step();
        // A name needs both parts: "click" without a slash plays nothing, and a third part, as in
        // "ui/click/x", is ignored.
        EXPECT_EQ(playing(sm), c.plays) << c.name;
        engine::destroy(b->game_object());
    }
}

TEST_F(SoundTriggerTest, ButtonWaitsRealTimeAndANewerClickReplacesThePendingOne) {
    auto& sm = service();
    auto* b = make<SoundButton, engine::Button>("ui/click", 0.5f);
    auto* button = b->game_object()->get_component<engine::Button>();
    step();
    app().time().time_scale = 0;
    button->press();
    step(10, 0.03f);  // 0.3 s
    button->press();  // starts the delay anew
    // Now 0.6 s have passed since the first click but only 0.3 s since the second. Had the first
    // stayed pending, it would have played by now.
    step(10, 0.03f);
    EXPECT_TRUE(playing(sm).empty());
    step(8, 0.03f);  // 0.54 s after the second click, with the game's time stopped
    EXPECT_EQ(playing(sm), std::vector<std::string>{"click"});
    // A single source in the list shows that the replaced click did not play as well.
    EXPECT_EQ(sm._criAtomSourceList.size(), 1u);
    EXPECT_TRUE(b->_criAtomSource);
    app().time().time_scale = 1;
}

TEST_F(SoundTriggerTest, AnEndedSoundLeavesTheNewerClicksCancellationSourceInPlace) {
    auto& sm = service();
    auto* b = make<SoundButton, engine::Button>("ui/click", 0);
    auto* button = b->game_object()->get_component<engine::Button>();
    step();
    button->press();
    step();
    ASSERT_EQ(playing(sm).size(), 1u);
    // A later click waits longer than the first sound lasts; when that sound ends, this click's
    // source must stay, so a third click still cancels the second's pending play.
    b->DelayTime = 0.3f;
    b->SoundName = "ui/tick";
    button->press();
    // Holds on to the second click's cancellation source, to compare it after the first sound has
    // ended and the third click has come.
    auto second = b->_cancellationTokenSource;
    // 0.2 s is past the end of the first sound but short of the second click's 0.3 s delay, so
    // that play is still pending.
    step(10, 0.02f);  // the 0.1 s click ends, its callback runs
    EXPECT_FALSE(b->_criAtomSource);
    EXPECT_EQ(b->_cancellationTokenSource, second);
    EXPECT_FALSE(second->IsDisposed());
    button->press();
    EXPECT_TRUE(second->IsCancellationRequested());
    // In these 0.4 s the third click's delay runs out. An uncancelled second click would have
    // played too, and the 1 s "tick" would show up twice.
    step(20, 0.02f);
    EXPECT_EQ(playing(sm), std::vector<std::string>{"tick"});  // the third click's only
}

TEST_F(SoundTriggerTest, TemplateBoundClickListenersKeepTheButtonSilent) {
    auto& sm = service();
    auto* b = make<SoundButton, engine::Button>("ui/click", 0);
    auto* button = b->game_object()->get_component<engine::Button>();
    engine::PersistentCall bound;
    bound.target = engine::Ref<engine::Object>(b->game_object());
    bound.method = "SetActive";
    bound.mode = engine::PersistentListenerMode::bool_;
    // Setting an already active object active changes nothing; what counts is that the button has
    // a bound listener.
    bound.bool_argument = true;
    button->on_click->set_persistent_calls({bound});
    step();
    button->press();
    step();
    EXPECT_TRUE(playing(sm).empty());
}

TEST_F(SoundTriggerTest, ToggleChangesEitherWayPlay) {
    auto& sm = service();
    auto* t = make<SoundToggle, engine::Toggle>("ui/click", 0);
    auto* toggle = t->game_object()->get_component<engine::Toggle>();
    step();
    toggle->set_is_on(!toggle->is_on());
    step();
    toggle->set_is_on(!toggle->is_on());
    step();
    // The first 0.1 s click is still sounding at the second change, so each change holds a source
    // of its own.
    EXPECT_EQ(playing(sm).size(), 2u);
}

TEST_F(SoundTriggerTest, WithoutTheServiceAClickLogsThePlayFailure) {
    // The host runs but Init is not called, so there is no instance. Two errors are expected: one
    // from the instance lookup and one from the trigger.
    start_sound_host({"ui"});
    auto* b = make<SoundButton, engine::Button>("ui/click", 0);
    step();
    b->game_object()->get_component<engine::Button>()->press();
    step();
    EXPECT_TRUE(logged_error("Sound play failed: "));
    EXPECT_TRUE(logged_error("SoundManager _instance 没有准备好"));
}

TEST_F(SoundTriggerTest, EffectWaitsGameTimeAndStopsWhenDisabled) {
    auto& sm = service();
    // Disabled before its delay ran out: nothing plays.
    auto go = engine::GameObject::create("fx");
    // Kept inactive while the fields are set, because enabling the object is what starts the
    // delay.
    go->set_active(false);
    auto* fx = go->add_component<SoundEffect>();
    fx->SoundName = "ui/tick";
    fx->DelayTime = 0.2f;
    go->set_active(true);
    step(5, 0.02f);
    go->set_active(false);
    // Enabled time was 0.1 s of the 0.2 s delay. These further 0.2 s would have reached its end if
    // disabling had not cancelled it.
    step(10, 0.02f);
    EXPECT_TRUE(playing(sm).empty());
    // The game's time stopped holds the delay; enabled while it plays, disabling stops at once.
    app().time().time_scale = 0;
    go->set_active(true);
    step(20, 0.02f);
    EXPECT_TRUE(playing(sm).empty());
    app().time().time_scale = 1;
    // 0.22 s of game time just passes the 0.2 s delay, which shows that the 0.4 s stepped with
    // time stopped did not count.
    step(11, 0.02f);
    ASSERT_EQ(playing(sm), std::vector<std::string>{"tick"});
    // Taken as a plain pointer beforehand, because disabling clears the component's own reference.
    auto* source = fx->_criAtomSource.get();
    ASSERT_TRUE(source);
    go->set_active(false);
    // Checked without a step: the stop has no fade and happens inside set_active.
    EXPECT_EQ(source->status(), audio::Status::stopped);
    EXPECT_FALSE(fx->_criAtomSource);
    EXPECT_EQ(fx->_playSoundCo, 0);
}

}  // namespace
