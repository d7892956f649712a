// Battle clips on a real director, with their steps handed to a real script, and the scripts'
// control of battle timelines (lookups, order, skipped steps, jumps, muting).
#include <gtest/gtest.h>

#include "engine/animation/animator.h"
#include "engine/render/material.h"
#include "engine/ui/image.h"
#include "presentation/timeline/BattleClips.h"
#include "presentation/timeline/BattleTrackUtil.h"
#include "timeline_fixture.h"

using namespace engine;
using presentation_test::main_with;

namespace {

// Fixture for the battle clip tests. The control tests further down only assign playable_asset and
// never call play(), so they read the timeline exactly as loaded, while the clip tests need the
// graph that play() builds.
class BattleTest : public presentation_test::TimelineTest {
protected:
    // Each step the scripts receive: func:vars@director time.
    void start_battle_host() {
        // The Lua function stands in for the battle script's entry point and appends to the calls
        // table, which calls() reads back joined with '|'. Two decimals keep the recorded times
        // free of rounding noise.
        start_host(main_with(R"(
util = {battleFunc = function(clip, d)
    calls[#calls + 1] = clip.func .. ':' .. clip.vars .. '@' .. string.format('%.2f', d.time)
end})"));
    }
    // The asset has to be set before play(), because playing builds the graph from it, and
    // building also renames some clips.
    void play(const std::string& json) {
        director->playable_asset = load(json);
        director->play();
    }
    // The default step of 0.25 is exact in binary and divides the start times in kTwoSteps, so
    // ticks land precisely on 0.5 and 1.25 instead of just beside them.
    void ticks(int n, double dt = 0.25) {
        for (int i = 0; i < n; ++i) director->tick(dt);
    }
    // Finds a clip's asset by its current display name and casts it to T. Returns null both when
    // no clip has that name and when its asset is of another type. After play() the renamed form
    // must be passed, such as "Anim_hero". The timeline clip keeps ownership of the asset.
    template <class T>
    T* asset_of(const char* display_name) {
        auto c = BattleTrackUtil::GetClip(director, display_name);
        return c ? dynamic_cast<T*>(c->asset.get()) : nullptr;
    }
};

// Step2 has no vars, so it is recorded as "end:" with nothing after the colon. The gap from 1 to
// 1.25 keeps the two steps apart, and the duration of 2 leaves half a second after the last one.
const char* kTwoSteps = R"({"duration": 2, "tracks": [{"type": "BattleTrack", "name": "Battle", "clips": [
    {"type": "BattleClip", "start": 0.5, "end": 1, "displayName": "Step1", "fields": {"func": "hit", "vars": "a=1"}},
    {"type": "BattleClip", "start": 1.25, "end": 1.5, "displayName": "Step2", "fields": {"func": "end"}}]}]})";

TEST_F(BattleTest, ScriptedStepsReachTheScriptsOncePerPlay) {
    start_battle_host();
    director->wrap_mode = DirectorWrapMode::loop;
    play(kTwoSteps);
    // 16 ticks of 0.25 make 4 seconds, two passes of the 2 second timeline.
    ticks(16);  // twice through the loop
    EXPECT_EQ(calls(), "hit:a=1@0.50|end:@1.25") << "the second pass of the loop calls nothing";
    // Looping leaves the steps marked as done, and only this call clears the marks. Two ticks from
    // 0 then reach 0.5, where Step1 runs again but Step2 is still ahead.
    BattleTrackUtil::Play(director, 0);
    ticks(2);
    EXPECT_EQ(calls(), "hit:a=1@0.50|end:@1.25|hit:a=1@0.50") << "Play makes every step ready again";
}

TEST_F(BattleTest, ScriptsSteerTheBattleFromInsideAStep) {
    // Here the script calls Next while its own step is executing, so the director's time is
    // changed in the middle of a tick.
    start_host(main_with(R"(
util = {battleFunc = function(clip, d)
    calls[#calls + 1] = clip.func
    if clip.func == 's1' then calls[#calls + 1] = 'next ' .. CS.BattleTrackUtil.Next(d, clip).displayName end
end})"));
    play(R"({"tracks": [{"type": "BattleTrack", "name": "Battle", "clips": [
        {"type": "BattleClip", "start": 0, "end": 0.5, "displayName": "s1", "fields": {"func": "s1"}},
        {"type": "BattleClip", "start": 2, "end": 2.5, "displayName": "s2", "fields": {"func": "s2"}}]}]})");
    // The tick enters s1, whose script asks for the next clip. The step's own clip does not block
    // the jump, so time moves to 0.01 before s2: 2 - 0.01 = 1.99.
    ticks(1);
    EXPECT_NEAR(director->time(), 1.99, 1e-6) << "the step's seek waits for no one: the director stands before s2";
    // 1.99 + 0.25 = 2.24 lies within s2, so one ordinary tick is enough to run it.
    ticks(1);
    EXPECT_EQ(calls(), "s1|next s2|s2");
    lua("CS.BattleTrackUtil.Play(nil)");  // no director: nothing
    // A Lua function is fetched and converted to a std::function so that the real director pointer
    // can be passed through the script binding. Play gets no time here, and s1 running again after
    // one tick shows that it starts from the beginning.
    auto d = GameLuaEnv::DoString("return function(d) CS.BattleTrackUtil.Play(d) end");
    reflect::from_value<std::function<void(PlayableDirector*)>>(d.at(0).value())(director);
    ticks(1);
    EXPECT_EQ(calls(), "s1|next s2|s2|s1|next s2");
}

TEST_F(BattleTest, ProtectedDirectorRunsTheSkippedStepsAtStopOnce) {
    start_battle_host();
    play(kTwoSteps);
    // Protecting twice is deliberate: both handlers fire at the stop, and the second must find the
    // step already marked as executed.
    BattleTrackUtil::ProtectBattleClip(director);
    BattleTrackUtil::ProtectBattleClip(director);
    // Two ticks reach 0.5, so Step1 has run and Step2 at 1.25 has not when the director stops.
    ticks(2);
    // The skipped step is recorded at 0.00, so the handlers see the director's time after the stop
    // has reset it.
    director->stop();
    EXPECT_EQ(calls(), "hit:a=1@0.50|end:@0.00") << "the step the stop left out runs once, with both handlers";
}

TEST_F(BattleTest, StepWithoutALiveHostIsDoneWithAnError) {
    // No script host was started, so there is nothing to receive the step.
    play(kTwoSteps);
    ticks(2);
    EXPECT_TRUE(log.contains(LogLevel::error, "BattleClip.Execute, GameLuaEnv is NOT active"));
    auto* step = asset_of<BattleClip>("Step1");
    ASSERT_TRUE(step);
    // The flag is set although the call failed, which keeps a missing host from logging the same
    // error on each frame of the clip.
    EXPECT_TRUE(step->excuted);
    log.clear();
    // This tick goes to 0.75, still inside Step1 (0.5 to 1), so the silence comes from the flag
    // and not from the clip having ended.
    ticks(1);
    EXPECT_FALSE(log.contains(LogLevel::error, "BattleClip.Execute")) << "once per play";
}

TEST_F(BattleTest, HideShowAndHideObjectsActOnTheirResolvedObjects) {
    auto hero = GameObject::create("hero"), a = GameObject::create("a"), b = GameObject::create("b"), c = GameObject::create("c");
    director->set_reference_value("hero", Ref<Object>(hero.get()));
    director->set_reference_value("a", Ref<Object>(a.get()));
    // b is left unbound on purpose: obj2 names it, but the director cannot resolve that name.
    director->set_reference_value("c", Ref<Object>(c.get()));
    director->wrap_mode = DirectorWrapMode::loop;
    play(R"({"tracks": [{"type": "BattleTrack", "name": "FX", "clips": [
        {"type": "BattleHideClip", "start": 0, "end": 0.5, "displayName": "H", "fields": {"sourceGameObject": {"exposedName": "hero"}}},
        {"type": "BattleShowClip", "start": 0.5, "end": 1, "displayName": "S", "fields": {"sourceGameObject": {"exposedName": "hero"}}},
        {"type": "BattleHideObjsClip", "start": 1, "end": 1.5, "displayName": "Objs", "fields": {
            "obj1": {"exposedName": "a"}, "obj2": {"exposedName": "b"}, "obj3": {"exposedName": "c"}}}]}]})");
    EXPECT_TRUE(BattleTrackUtil::GetClip(director, "Hide_hero")) << "renamed at graph build";
    EXPECT_FALSE(BattleTrackUtil::GetClip(director, "H"));
    EXPECT_TRUE(BattleTrackUtil::GetClip(director, "S")) << "show clips keep their names";
    // Each row is checked after its own tick, and states carry over from row to row. The times are
    // 0.25, 0.75, 1.25 and then 1.75, which wraps to 0.25 because the last clip ends at 1.5. In
    // the last row a and c are still hidden, since no clip shows them again.
    struct Step {
        double dt;
        bool hero, a, b, c;
    } steps[] = {
        {0.25, false, true, true, true},
        {0.5, true, true, true, true},
        {0.5, true, false, true, false},  // obj2 names nothing the director knows
        {0.5, false, false, true, false},  // looped: the hide clip acts again at its play start
    };
    for (auto& s : steps) {
        director->tick(s.dt);
        EXPECT_EQ(hero->active_self(), s.hero) << director->time();
        EXPECT_EQ(a->active_self(), s.a);
        EXPECT_EQ(b->active_self(), s.b);
        EXPECT_EQ(c->active_self(), s.c);
    }
}

TEST_F(BattleTest, PoseClipFreezesTheAnimatorInItsState) {
    auto hero = GameObject::create("hero");
    auto* animator = hero->add_component<Animator>();
    animator->states = {"Idle", "Hit"};
    director->set_reference_value("hero", Ref<Object>(hero.get()));
    play(R"({"tracks": [{"type": "BattleTrack", "name": "FX", "clips": [
        {"type": "BattleAnimationClip", "start": 0, "end": 1, "displayName": "P", "fields": {"sourceGameObject": {"exposedName": "hero"}, "pauseTime": 0.5}}]}]})");
    auto* pose = asset_of<BattleAnimationClip>("Anim_hero");
    ASSERT_TRUE(pose);
    // The animation clip is attached after play() and before the first tick, so the pose clip must
    // read it when it executes. Its name, "Hit", is what selects the animator state.
    auto clip = make_object<AnimationClip>();
    clip->set_name("Hit");
    pose->animationClip = clip;
    ticks(1);
    ASSERT_FALSE(animator->played().empty());
    EXPECT_EQ(animator->played().back(), "Hit");
    EXPECT_FALSE(animator->enabled()) << "left disabled, so the pose holds";
    EXPECT_TRUE(pose->excuted);
}

TEST_F(BattleTest, MaterialClipAnimatesACopyOfTheImagesMaterial) {
    auto hero = GameObject::create("hero", true);
    auto* image = hero->add_component<Image>();
    auto glow = make_object<Material>(Shader::find("UI/Default"));
    glow->set_name("Glow");
    image->set_material(glow.get());
    director->set_reference_value("hero", Ref<Object>(hero.get()));
    // The clip runs from 0.5 to 1.5, so its progress is simply the director's time minus 0.5. With
    // revert set, the curve is read from the far end.
    play(R"({"duration": 2, "tracks": [{"type": "BattleTrack", "name": "FX", "clips": [
        {"type": "BattleMaterialClip", "start": 0.5, "end": 1.5, "displayName": "M", "fields": {"sourceGameObject": {"exposedName": "hero"}, "revert": true}}]}]})");
    auto* m = asset_of<BattleMaterialClip>("Mat_hero");
    ASSERT_TRUE(m);
    auto tex = make_object<Texture2D>(2, 2);
    MaterialCurve color;
    // UpdateIndex fills the curve's property details from the shader, while the texture curve
    // below has them set by hand.
    color.UpdateIndex(Shader::find("UI/Default"), Shader::find("UI/Default")->find_property_index("_Color"));
    color.color1 = {0, 0, 0, 1};
    color.color2 = {1, 1, 1, 1};
    color.curve = AnimationCurve::linear(0, 0, 1, 1);
    MaterialCurve texture;
    texture.propType = 4;
    texture.propName = "_MainTex";
    texture.texture = tex;  // a curve without keys: 0, and still set
    m->curves = {color, texture};

    // At 1.25 the progress is 0.75, reversed to 0.25. The linear curve gives 0.25, and blending
    // from black to white makes red 0.25.
    struct Case {
        double time;
        float red;  // reverted: 1 at the clip's start, 0 at its end
    } cases[] = {{0.5, 1}, {1.0, 0.5}, {1.25, 0.25}};
    for (auto& c : cases) {
        director->set_time(c.time);
        // A tick of zero evaluates the graph at the time just set without moving past it.
        director->tick(0);
        ASSERT_TRUE(m->mat);
        EXPECT_NEAR(m->mat->get_color("_Color").r, c.red, 1e-5) << c.time;
    }
    EXPECT_EQ(image->material(), m->mat.get());
    EXPECT_EQ(m->mat->name(), "Glow_Instance");
    EXPECT_EQ(m->originMat.get(), glow.get());
    EXPECT_EQ(glow->get_color("_Color"), (Color{1, 1, 1, 1})) << "the original is left alone";
    EXPECT_EQ(m->mat->get_texture("_MainTex"), tex.get());
    // propName, propDes and propType are parallel lists, so index 0 describes the same shader
    // property in each of them.
    ASSERT_FALSE(m->propName.empty());
    EXPECT_EQ(m->propName[0], "_MainTex");
    EXPECT_TRUE(m->propDes[0].ends_with("[_MainTex]")) << m->propDes[0];
    EXPECT_EQ(m->propType[0], ShaderPropertyType::texture);

    // Outside the clip t is clamped.
    director->set_time(0.1);
    // ProcessFrame is called directly because the director would not process the clip at a time
    // outside its range. At 0.1 the progress would be -0.4 and is held at 0, which reverses to red
    // 1; at 1.9 it would be 1.4 and is held at 1, giving red 0.
    m->ProcessFrame(director, FrameData{}, nullptr);
    EXPECT_NEAR(m->mat->get_color("_Color").r, 1, 1e-5);
    director->set_time(1.9);
    m->ProcessFrame(director, FrameData{}, nullptr);
    EXPECT_NEAR(m->mat->get_color("_Color").r, 0, 1e-5);

    // Puts originMat back on the image, so the image no longer shows the animated copy.
    m->ResetMaterial();
    EXPECT_EQ(image->material(), glow.get());

    // A material already named as a copy is animated as it is.
    director->stop();
    auto inst = make_object<Material>(Shader::find("UI/Default"));
    inst->set_name("Glow_Instance");
    image->set_material(inst.get());
    // Cleared so that the last check can tell whether the second play stored an original again.
    // For a material that is already a copy it must stay empty.
    m->originMat = {};
    // Starting at 0.75 puts the director inside the clip at once, so the zero tick already
    // processes it.
    BattleTrackUtil::Play(director, 0.75);
    director->tick(0);
    EXPECT_EQ(m->mat.get(), inst.get());
    EXPECT_FALSE(m->originMat);
}

TEST_F(BattleTest, GraphBuildWithoutDirectorOrClipIsSkippedWithAnError) {
    PlayableGraph graph(nullptr);
    auto lost = make_object<BattleClip>();
    lost->set_name("Lost");
    Playable p = lost->create_playable(graph, nullptr);
    // A valid playable is returned even on failure, so the graph under construction still has a
    // node to connect.
    EXPECT_TRUE(p.valid());
    EXPECT_TRUE(log.contains(LogLevel::error, "BattleBaseClip.CreatePlayable, NOT find the director or the timeline clip of Lost"));
    EXPECT_FALSE(lost->director);
    EXPECT_FALSE(lost->clip);
}

// ---- control ----

std::vector<std::string> names(const std::vector<Ref<TimelineClip>>& clips) {
    // Null entries become "null", so an unexpected empty reference shows up in a failed comparison
    // instead of crashing the test.
    std::vector<std::string> out;
    for (auto& c : clips) out.push_back(c ? c->display_name : "null");
    return out;
}

TEST_F(BattleTest, SortedListsOrderByStartThenByTrack) {
    // a1, t and b2 all start at 1.0 and end at 2.0, 1.2 and 1.1, so sorting by end would reverse
    // them. b1 starts only 0.005 later, yet must follow b2 although it is listed first. Track B is
    // muted and its clips are listed all the same.
    director->playable_asset = load(R"({"tracks": [
        {"type": "BattleTrack", "name": "A", "clips": [
            {"type": "BattleClip", "start": 1.0, "end": 2.0, "displayName": "a1", "fields": {"func": "a1"}},
            {"type": "BattleShowClip", "start": 0.5, "end": 0.6, "displayName": "a2"}]},
        {"type": "PlayableTrack", "name": "T", "clips": [{"type": "PlayableTime", "start": 1.0, "end": 1.2, "displayName": "t"}]},
        {"type": "BattleTrack", "name": "B", "muted": true, "clips": [
            {"type": "BattleClip", "start": 1.005, "end": 1.5, "displayName": "b1", "fields": {"func": "b1"}},
            {"type": "BattleClip", "start": 1.0, "end": 1.1, "displayName": "b2", "fields": {"func": "b2"}},
            {"type": "BattleHideClip", "start": 1.02, "end": 1.03, "displayName": "b3"}]}]})");
    // A total order: clips that start together keep the order of their tracks, whatever their ends.
    EXPECT_EQ(names(BattleTrackUtil::GetSortedClip(director)), (std::vector<std::string>{"a2", "a1", "t", "b2", "b1", "b3"}));
    std::string steps, all;
    // Only the scripted steps appear here: the show and hide clips and the plain PlayableTime clip
    // are left out.
    for (auto& c : BattleTrackUtil::GetSortedBattleClip(director)) steps += c->func + " ";
    EXPECT_EQ(steps, "a1 b2 b1 ");
    // The wider list adds the show and hide clips but still leaves out t, which is not a battle
    // clip.
    for (auto& c : BattleTrackUtil::GetSortedBattleBaseClip(director)) all += c->name() + " ";
    EXPECT_EQ(all, "a2 a1 b2 b1 b3 ");
    EXPECT_TRUE(BattleTrackUtil::GetSortedClip(nullptr).empty());
    director->playable_asset = {};
    EXPECT_TRUE(BattleTrackUtil::GetSortedClip(director).empty());
}

TEST_F(BattleTest, LookupsAndFindNext) {
    // Clip m shares the func "s2" and starts earlier than clip s2, but sits on a later track. This
    // separates lookup by func from lookup by display name, and track order from time order.
    director->playable_asset = load(R"({"tracks": [
        {"type": "BattleTrack", "name": "A", "clips": [
            {"type": "BattleClip", "start": 0, "end": 1, "displayName": "s1", "fields": {"func": "s1"}},
            {"type": "BattleClip", "start": 2, "end": 3, "displayName": "s2", "fields": {"func": "s2"}}]},
        {"type": "BattleTrack", "name": "M", "muted": true, "clips": [
            {"type": "BattleClip", "start": 1.5, "end": 1.6, "displayName": "m", "fields": {"func": "s2"}}]}]})");
    auto s2 = BattleTrackUtil::GetClip(director, "s2");
    ASSERT_TRUE(s2);
    EXPECT_EQ(BattleTrackUtil::GetClip(director, s2->asset.get()), s2);
    EXPECT_EQ(BattleTrackUtil::FindBattleClip(director, "s2"), s2) << "the first in track order";
    EXPECT_FALSE(BattleTrackUtil::GetClip(director, "S2")) << "names match exactly";
    EXPECT_FALSE(BattleTrackUtil::GetClip(nullptr, "s2"));
    // The cast picks the overload that takes an asset, since a bare nullptr would fit the name
    // overload too.
    EXPECT_FALSE(BattleTrackUtil::GetClip(director, static_cast<PlayableAsset*>(nullptr)));

    // An empty name accepts any clip. From 0 that gives m at 1.5, because s1 starts at 0 itself.
    // Asking for "s2" skips m even though its func is "s2", so the match is on the display name.
    struct Case {
        double time;
        const char* name;
        const char* found;
    } cases[] = {
        {0, "", "m"},       // muted tracks count here
        {0, "s2", "s2"},
        {1.5, "", "s2"},    // a clip starting at the director's time is not next
        {2, "s2", "null"},
        {3, "", "null"},
    };
    for (auto& c : cases) {
        director->set_time(c.time);
        auto f = BattleTrackUtil::FindNext(director, c.name);
        EXPECT_EQ(f ? f->display_name : "null", c.found) << c.time << " '" << c.name << "'";
        EXPECT_DOUBLE_EQ(director->time(), c.time) << "FindNext does not move the director";
    }
}

TEST_F(BattleTest, NextJumpsOverAGapButNotOutOfAClip) {
    director->playable_asset = load(R"({"tracks": [
        {"type": "BattleTrack", "name": "A", "clips": [
            {"type": "BattleClip", "start": 0, "end": 1, "displayName": "s1", "fields": {"func": "s1"}},
            {"type": "BattleClip", "start": 2, "end": 3, "displayName": "s2", "fields": {"func": "s2"}}]},
        {"type": "BattleTrack", "name": "Cover", "clips": [{"type": "BattleShowClip", "start": 0, "end": 2.5, "displayName": "cover"}]},
        {"type": "BattleTrack", "name": "M", "muted": true, "clips": [{"type": "BattleShowClip", "start": 1.5, "end": 1.6, "displayName": "m"}]}]})");
    auto* s1 = dynamic_cast<BattleClip*>(BattleTrackUtil::GetClip(director, "s1")->asset.get());
    auto* s2 = dynamic_cast<BattleClip*>(BattleTrackUtil::GetClip(director, "s2")->asset.get());
    // The offset is the float 0.01 widened to double, which differs slightly from the double 0.01.
    // EXPECT_DOUBLE_EQ would notice the difference.
    const double before_s2 = 2.0 - double(0.01f);
    // The next clip is returned in both of the first two cases; only the jump and its log line
    // depend on the gap. At 1.2 the cover clip (0 to 2.5) is still running, so time stays put. At
    // 1.55 the cover is muted, and so is m (1.5 to 1.6), so the director moves to just before 2.
    struct Case {
        const char* what;
        double time;
        bool cover_muted;
        BattleClip* step;
        const char* next;
        double time_after;
        bool logged;
    } cases[] = {
        {"inside another clip", 1.2, false, s1, "s2", 1.2, false},
        {"in a gap (muted clips cover nothing)", 1.55, true, s1, "s2", before_s2, true},
        {"nothing follows", 2.8, true, s2, "null", 2.8, false},
        {"no step", 1.2, true, nullptr, "null", 1.2, false},
    };
    for (auto& c : cases) {
        log.clear();
        // Set for each case, because the mute state would otherwise carry over from the previous
        // row.
        BattleTrackUtil::MuteTrack(director, "Cover", c.cover_muted);
        director->set_time(c.time);
        auto n = BattleTrackUtil::Next(director, c.step);
        EXPECT_EQ(n ? n->display_name : "null", c.next) << c.what;
        EXPECT_DOUBLE_EQ(director->time(), c.time_after) << c.what;
        EXPECT_EQ(log.contains(LogLevel::info, "final next clip s1, s2"), c.logged) << c.what;
    }
}

TEST_F(BattleTest, MuteTrackFollowsAPathOfNames) {
    // Two tracks are called C, one inside G and one at the root, so a bare "C" must reach only the
    // root one.
    auto tl = load(R"({"tracks": [
        {"type": "GroupTrack", "name": "G", "children": [{"type": "BattleTrack", "name": "C"}]},
        {"type": "BattleTrack", "name": "A"}, {"type": "BattleTrack", "name": "C"}]})");
    director->playable_asset = tl;
    // Lists the muted tracks in a fixed order. The result of find_track is used unchecked, so each
    // path here must exist in the timeline above.
    auto muted = [&] {
        std::string out;
        for (auto& path : {"G", "G/C", "A", "C"})
            if (tl->find_track(path)->muted) out += std::string(path) + " ";
        return out;
    };
    // A path has to match in full: "G/X" does not fall back to muting G, and neither an empty path
    // nor a trailing slash mutes anything.
    struct Case {
        const char* path;
        const char* muted;
    } cases[] = {{"G/C", "G/C "}, {"G/X", ""}, {"A", "A "}, {"C", "C "}, {"", ""}, {"G/C/", ""}};
    for (auto& c : cases) {
        BattleTrackUtil::MuteAllTrack(director, false);
        // MuteAllTrack reaches only root tracks, so the nested one is reset by hand to keep the
        // "G/C" case from leaking into the next.
        tl->find_track("G/C")->muted = false;
        BattleTrackUtil::MuteTrack(director, c.path, true);
        EXPECT_EQ(muted(), c.muted) << "'" << c.path << "'";
    }
    BattleTrackUtil::MuteAllTrack(director, true);
    EXPECT_EQ(muted(), "G A C ") << "every root track, not their children";
    // With no director the call must simply return; there is no result to check.
    BattleTrackUtil::MuteTrack(nullptr, "A", false);
}

}  // namespace
