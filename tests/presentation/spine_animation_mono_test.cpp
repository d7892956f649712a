// SpineAnimationMono over a real packed skeleton: the track layout and overlay rule, errors,
// queueing, the notifications as scripts see them, and the colour's fade through a render texture.
#include <gmock/gmock.h>

#include "skeletal_fixture.h"

using namespace skeletal_testing;
namespace sk = engine::skeleton;

namespace {

// Shared fixture: SetUp packs the rig, and the tests then drive a component through Play and
// step() and read its live animation state. The two helpers dereference without checking, so
// alpha() may be asked only about a track that has a current entry.
class SpineMonoTest : public SkeletalTest {
protected:
    void SetUp() override {
        SkeletalTest::SetUp();
        pack_rig();
    }
    sk::AnimationState& state(SpineAnimationMono* m) { return *m->LiveState(); }
    float alpha(SpineAnimationMono* m, int track) { return state(m).current(track)->alpha; }
};

TEST_F(SpineMonoTest, OverlayTrackHidesTheOthersUntilItCompletes) {
    auto* m = world_rig();
    ASSERT_TRUE(m->Play("idle", SpineAnimationMono::BaseTrack, true, 0));
    ASSERT_TRUE(m->Play("idle", SpineAnimationMono::MouthTrack, true, 0));
    // The 0.3 is a marker. The last check wants 1 on this track too, so the end of the overlay
    // writes full alpha and does not bring back the value the track had before.
    state(m).current(SpineAnimationMono::MouthTrack)->alpha = 0.3f;
    ASSERT_TRUE(m->Play("sp", SpineAnimationMono::SpTrack, false, 0));
    EXPECT_EQ(alpha(m, 1), 0);
    // Tracks 1 and 3 are the two started above, base and mouth, so an overlay hides what is
    // already playing.
    EXPECT_EQ(alpha(m, 3), 0);
    // Started elsewhere while the overlay plays: hidden too.
    auto e = m->Play("wave", SpineAnimationMono::EmotionTrack, true, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->entry().alpha, 0);
    // Queued entries and empties do not take the rule.
    ASSERT_TRUE(m->PlayQueue("idle", 4, true, 0));
    // Track 4 was empty, so the queued entry is current at once and its alpha can be read while
    // the overlay still plays.
    EXPECT_EQ(alpha(m, 4), 1);

    step(4, 0.1f);  // 0.4 s of the 0.5 s overlay
    ASSERT_TRUE(state(m).current(SpineAnimationMono::SpTrack));
    EXPECT_EQ(alpha(m, 2), 0);
    // Two more steps reach 0.6 s, clearly past the overlay's 0.5 s, so the check does not hang on
    // a sum of floats hitting the end exactly.
    step(2, 0.1f);
    EXPECT_FALSE(state(m).current(SpineAnimationMono::SpTrack));
    for (int t : {1, 2, 3, 4}) EXPECT_EQ(alpha(m, t), 1) << "track " << t;
}

TEST_F(SpineMonoTest, OverlayOnAStateWithFewTracksTouchesOnlyThoseThatExist) {
    auto* m = world_rig();
    ASSERT_TRUE(m->Play("idle", 0, true, 0));
    // Only track 0 exists before the overlay starts, so hiding and showing must pass over track
    // numbers without an entry.
    ASSERT_EQ(state(m).track_count(), 1);
    ASSERT_TRUE(m->Play("sp", SpineAnimationMono::SpTrack, false, 0));
    EXPECT_EQ(alpha(m, 0), 0);
    step(6, 0.1f);
    EXPECT_EQ(alpha(m, 0), 1);
}

TEST_F(SpineMonoTest, BadTracksAndNamesAreOneLineAndNoChange) {
    auto* m = world_rig();
    ASSERT_TRUE(m->Play("idle", 1, true, 0));
    // Kept as a pointer so that the loop can tell the same entry from a new one playing the same
    // animation.
    auto* before = state(m).current(1);
    // The level is stored per case because an unknown name is a warning from Play but an error
    // from PlayQueue. Calls without a result return false themselves, so for them only the log and
    // the unchanged state carry the check.
    struct Case {
        const char* what;
        std::function<bool()> call;
        engine::LogLevel level;
        const char* line;
    } cases[] = {
        {"play empty", [&] { return bool(m->Play("", 1, false, 0)); }, LogLevel::warning,
         "SpineAnimationMono.Play, NOT find animation named  in hero"},
        {"play unknown", [&] { return bool(m->Play("fly", 1, false, 0)); }, LogLevel::warning,
         "SpineAnimationMono.Play, NOT find animation named fly in hero"},
        {"queue empty", [&] { return bool(m->PlayQueue("", 1, true, 0)); }, LogLevel::error,
         "SpineAnimationMono.PlayQueue, NOT find animation named  in hero"},
        {"play track 7", [&] { return bool(m->Play("idle", 7, false, 0)); }, LogLevel::error,
         "SpineAnimationMono.Play, track 7 is outside the tracks 0 to 6"},
        {"queue track -1", [&] { return bool(m->PlayQueue("idle", -1, true, 0)); }, LogLevel::error,
         "SpineAnimationMono.PlayQueue, track -1 is outside"},
        {"clear track 9", [&] { m->ClearTrack(9); return false; }, LogLevel::error, "SpineAnimationMono.ClearTrack, track 9"},
        {"empty track 8", [&] { m->SetEmptyAnimation(8, 0); return false; }, LogLevel::error,
         "SpineAnimationMono.SetEmptyAnimation, track 8"},
        {"offset unknown bone", [&] { return m->GetBoneLocalOffset("root", "tail").x != 0; }, LogLevel::error,
         "SpineAnimationMono.GetBoneOffset, NOT find bone tail at spine hero"},
        {"offset empty bone", [&] { return m->GetBoneLocalOffset("", "root").x != 0; }, LogLevel::error,
         "SpineAnimationMono.GetBoneOffset, srcBoneName or dstBoneName is emtpy or null !"},
        {"attachment no skin has", [&] { m->ShowSlot("hand", "claw"); return false; }, LogLevel::error,
         "SpineAnimationMono.ShowSlot, exception"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied before each call, so the count of one covers this case alone.
        log.clear();
        EXPECT_FALSE(c.call());
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(logged(c.level, c.line));
        EXPECT_EQ(state(m).current(1), before);
        // Playing on track 1 made the list two long, with track 0 empty. A rejected track 7 or 9
        // that had still grown the list would show as a larger count.
        EXPECT_EQ(state(m).track_count(), 2);
    }
    // The failed ShowSlot must leave the old attachment in place rather than clear the slot.
    EXPECT_EQ(m->LiveSkeleton()->find_slot("hand")->attachment->name, "hand");
    // Unknown slots and bones are nothing to do.
    log.clear();
    m->HideSlot("tail");
    m->ShowSlot("tail", "hand");
    EXPECT_FALSE(m->GetBone("tail"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SpineMonoTest, QueueSetsMixAndBlendAndAdvancesByNothing) {
    auto* m = world_rig();
    ASSERT_TRUE(m->Play("idle", 0, false, 0));
    // The last argument ends up as the mix duration, 0.25 s here, while the mix time must still be
    // 0.
    auto q = m->PlayQueue("wave", 0, true, 0.25f);
    ASSERT_TRUE(q);
    auto& e = q->entry();
    EXPECT_EQ(e.mix_time, 0);
    EXPECT_EQ(e.mix_blend, sk::MixBlend::first);
    EXPECT_FLOAT_EQ(e.mix_duration, 0.25f);
    EXPECT_TRUE(e.loop);
    // The current entry is still "idle", with "wave" waiting behind it. If queueing let time pass,
    // this track time would be above 0.
    EXPECT_EQ(state(m).current(0)->track_time, 0);  // advanced by 0 s
}

TEST_F(SpineMonoTest, QueriesOnAnimationsAndEventKeys) {
    auto* m = world_rig();
    // The result is the key times in seconds, in order. An event the animation lacks and an
    // animation the skeleton lacks both give an empty list.
    EXPECT_THAT(m->GetEvents("idle", "step"), testing::ElementsAre(0.25f, 0.75f));
    EXPECT_TRUE(m->GetEvents("idle", "hit").empty());
    EXPECT_TRUE(m->GetEvents("fly", "step").empty());
    EXPECT_TRUE(m->ContainsEvent("wave", "hit"));
    EXPECT_FALSE(m->ContainsEvent("wave", "step"));
    EXPECT_FLOAT_EQ(m->GetAnimationTime("sp"), 0.5f);
    // An unknown animation has length 0, so a caller cannot tell it from an empty one by the time
    // alone.
    EXPECT_EQ(m->GetAnimationTime("fly"), 0);
    EXPECT_FALSE(m->ContainsAnimation(""));
    EXPECT_FALSE(m->get_CurrentAnimationName());
    m->Play("wave", 2, true, 0);
    EXPECT_TRUE(m->IsPlaying("wave"));
    EXPECT_FALSE(m->IsPlaying("idle"));
    // "wave" runs on track 2 and track 0 is empty, so the name asked for without a track is not
    // simply that of track 0.
    EXPECT_EQ(m->get_CurrentAnimationName(), "wave");
    EXPECT_EQ(m->GetCurrentAnimationName(2), "wave");
    EXPECT_FALSE(m->GetCurrentAnimationName(0));
    EXPECT_FLOAT_EQ(m->GetAnimation("wave")->animation().duration, 1.0f);
}

TEST_F(SpineMonoTest, ScriptsHearTheSixNotificationsInOrder) {
    auto* m = world_rig();
    set_global("mono", m);
    // The handlers are added before the first Play in the same script, otherwise "Start idle"
    // would be missed. Each appends one text to the global list, which later scripts read and
    // reset.
    lua().run(R"(
        heard = {}
        local function rec(kind) return function(e) heard[#heard + 1] = kind .. " " .. e.AnimationName end end
        for _, k in ipairs({"Start", "Interrupt", "End", "Dispose", "Complete"}) do mono[k]:Add(rec(k)) end
        mono.Event:Add(function(e, ev) heard[#heard + 1] = "Event " .. ev.Name .. " " .. ev.Int .. " " .. ev.Time end)
        mono:Play("idle")
    )");
    // 0.3 s passes the "step" key at 0.25 but not the one at 0.75, so exactly one event is due
    // before "wave" takes over.
    step(3, 0.1f);
    lua().run(R"(mono:Play("wave"))");
    step(2, 0.1f);
    // Joins the Lua list with bars and splits it again, so the whole order can be compared at
    // once. An empty list comes back as one empty string, not as an empty vector.
    auto heard = [&] {
        std::vector<std::string> out;
        auto t = lua().run("return table.concat(heard, '|')");
        std::string all = *t[0].value().get_if<std::string>();
        for (size_t at = 0; at <= all.size();) {
            size_t bar = all.find('|', at);
            // On the last piece bar is npos, so the length is huge and substr stops at the end of
            // the text.
            out.push_back(all.substr(at, bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        return out;
    };
    // The old entry is interrupted before the new one starts, but it ends and is disposed only
    // afterwards. Complete is absent because neither animation has reached its end: "idle" ran 0.3
    // s and "wave" 0.2 s.
    EXPECT_THAT(heard(), testing::ElementsAre("Start idle", "Event step 1 0.25", "Interrupt idle", "Start wave",
                                              "End idle", "Dispose idle"));
    // Removing a function stops it; ClearEvents stops them all but the state keeps going.
    lua().run(R"(heard = {}; mono:ClearEvents())");
    // One more second takes "wave" past its 1.0 s end, so a handler still attached to Complete
    // would have added a line.
    step(10, 0.1f);
    EXPECT_EQ(*lua().run("return #heard")[0].value().get_if<int64_t>(), 0);
}

TEST_F(SpineMonoTest, HandlersThatReplaceClearOrDestroyLetTheQueueFinish) {
    auto* m = world_rig();
    // The count may already be above 0, so only its growth during this test is compared.
    const size_t escaped = callback_exception_count();
    set_global("mono", m);
    // All three handlers change the state from inside a notification: Complete starts another
    // animation on the same track, End clears that track, and Start of "sp" destroys the owner.
    lua().run(R"(
        count = 0
        mono.Complete:Add(function(e) count = count + 1; mono:Play("idle", 0, false) end)
        mono.End:Add(function(e) mono:ClearTrack(0) end)
        mono.Start:Add(function(e) if e.AnimationName == "sp" then CS.CUtil.Destroy(mono.gameObject) end end)
        mono:Play("wave", 0, false)
    )");
    // 1.2 s carries "wave" past its 1.0 s end, which sets off Complete and with it the
    // replacement.
    step(12, 0.1f);
    EXPECT_GE(*lua().run("return count")[0].value().get_if<int64_t>(), 1);
    EXPECT_FALSE(m->destroyed());
    // Held by reference because the next script destroys the object, and destroyed() is still read
    // afterwards.
    Ref<SpineAnimationMono> keep(m);
    lua().run(R"(mono:Play("sp", 1, false))");
    step(3, 0.1f);
    EXPECT_TRUE(keep->destroyed());
    EXPECT_EQ(callback_exception_count(), escaped);
}

TEST_F(SpineMonoTest, AnErrorInOneSubscriberEndsOnlyThatNotification) {
    auto* m = world_rig();
    set_global("mono", m);
    // Despite its name, the counter is raised by Complete. It shows that a later notification
    // still gets through after the Start handler has thrown.
    lua().run(R"(
        starts = 0
        mono.Start:Add(function(e) error("boom") end)
        mono.Complete:Add(function(e) starts = starts + 1 end)
    )");
    m->Play("sp", SpineAnimationMono::SpTrack, false, 0);
    step(6, 0.1f);
    EXPECT_TRUE(logged(LogLevel::error, "boom"));
    EXPECT_EQ(*lua().run("return starts")[0].value().get_if<int64_t>(), 1);
    EXPECT_FALSE(state(m).current(SpineAnimationMono::SpTrack));  // the overlay still ended
}

TEST_F(SpineMonoTest, NoSkeletonComponentIsAnErrorAtCreationAndEnable) {
    auto go = GameObject::create("Lonely");
    auto* m = go->add_component<SpineAnimationMono>();
    // One error comes from creation and one from enabling, both run inside add_component.
    EXPECT_EQ(log.count(LogLevel::error), 2u);
    EXPECT_TRUE(logged(LogLevel::error,
                             "SpineAnimationMono.Awake, Lonely can not find component SkeletonAnimation or SkeletonGraphic!"));
    log.clear();
    // Without a skeleton the getter falls back to white, besides logging the error checked below.
    EXPECT_EQ(m->get_color(), Color::white());
    m->set_color({1, 0, 0, 1});
    EXPECT_TRUE(logged(LogLevel::error, "SpineAnimationMono.get_color, is NOT SkeletonAnimation or SkeletonGraphic"));
    EXPECT_TRUE(logged(LogLevel::error, "SpineAnimationMono.set_color, is NOT SkeletonAnimation or SkeletonGraphic"));
    EXPECT_FALSE(m->Play("idle", 0, false, 0));
    // These two have no result to check; returning without a crash is the test.
    m->ClearAllTracks();
    m->ForceUpdateOneFrame();
}

class SpineColourTest : public SpineMonoTest {
protected:
    SpineAnimationMono* ui_rig() {
        auto* m = CUtil::InstantiateSkeletonGraphic(canvas(), kPath, "", "", 1);
        // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void. On
        // failure the caller gets the pointer regardless.
        EXPECT_TRUE(m && m->get_SkeletonGraphic());
        return m;
    }
};

TEST_F(SpineColourTest, PartAlphaGoesThroughTheRenderTextureAndFullAlphaStraightToTheGraphic) {
    auto* m = ui_rig();
    auto* g = m->get_SkeletonGraphic();
    m->set_color({0.2f, 0.4f, 0.6f, 0.5f});
    auto* rt = g->game_object()->get_component<SkeletonGraphicRenderTexture>();
    ASSERT_TRUE(rt);
    EXPECT_TRUE(rt->enabled());
    // While the texture's picture carries the colour the graphic stays white, so the tint is
    // applied once and not twice.
    EXPECT_EQ(g->color, Color::white());
    EXPECT_EQ(rt->color, (Color{0.2f, 0.4f, 0.6f, 0.5f}));
    EXPECT_EQ(m->get_color(), (Color{0.2f, 0.4f, 0.6f, 0.5f}));

    m->set_color({0.2f, 0.4f, 0.6f, 1});
    // The component is switched off, not removed, and get_color reads the graphic again.
    EXPECT_FALSE(rt->enabled());
    EXPECT_EQ(g->color, (Color{0.2f, 0.4f, 0.6f, 1}));
    EXPECT_EQ(m->get_color(), g->color);

    m->set_color({2, -1, 0.5f, 1});
    // Channels are clamped to 0..1: 2 becomes 1, -1 becomes 0 and 0.5 stays.
    EXPECT_EQ(m->get_color(), (Color{1, 0, 0.5f, 1}));

    m->set_ForceRenderTexture(true);
    EXPECT_FALSE(rt->enabled());  // only the next write takes it
    m->set_color({1, 1, 1, 1});
    EXPECT_TRUE(rt->enabled());
    // After several switches between both ways there must still be one such component, reused and
    // not added anew.
    int kept = 0;
    for (auto& c : g->game_object()->components()) kept += dynamic_cast<SkeletonGraphicRenderTexture*>(c.get()) != nullptr;
    EXPECT_EQ(kept, 1);
}

TEST_F(SpineColourTest, TheFadedPictureIsOneLayerWhereTheQuadsOverlap) {
    auto* m = ui_rig();
    auto* g = m->get_SkeletonGraphic();
    m->set_color({1, 1, 1, 0.5f});
    auto* rt = g->game_object()->get_component<SkeletonGraphicRenderTexture>();
    // Rendered by hand, so the texture can be read without waiting for a frame.
    rt->render();
    auto* tex = rt->render_texture();
    ASSERT_TRUE(tex);
    // The skeleton spans x -1..1.5, y -0.5..2 units, drawn at 100 UI units each, one pixel per unit.
    ASSERT_EQ(tex->width(), 250);
    ASSERT_EQ(tex->height(), 250);
    // Moves the point by the lower left corner and scales by 100. For (0.75, 0.25) that is row 75,
    // column 175, so index 75 * 250 + 175 = 18925.
    auto at = [&](float ux, float uy) { return tex->pixels()[size_t((uy + 0.5f) * 100) * 250 + size_t((ux + 1) * 100)]; };
    // The texture is opaque where anything is drawn, and the fade is applied once to the finished
    // picture. Two quads faded one by one at 0.5 would give 0.75 where they overlap.
    EXPECT_FLOAT_EQ(at(0.75f, 0.25f).a, 1);  // both quads
    EXPECT_FLOAT_EQ(at(-0.5f, 1.5f).a, 1);   // the body alone
    EXPECT_FLOAT_EQ(at(1.25f, 1.5f).a, 0);   // neither
    // The picture shows with the colour; the graphic itself draws nothing meanwhile.
    RawImage* img = rt->raw_image();
    EXPECT_EQ(img->texture(), tex);
    EXPECT_EQ(img->color, (Color{1, 1, 1, 0.5f}));
    // The graphic's mesh is rebuilt in the canvas update, so without this call the vertices would
    // be those from before the colour change.
    CanvasUpdateRegistry::get().perform_update();
    EXPECT_TRUE(g->mesh_vertices().empty());
    m->set_color({1, 1, 1, 1});
    CanvasUpdateRegistry::get().perform_update();
    EXPECT_FALSE(g->mesh_vertices().empty());
    EXPECT_FALSE(img->game_object()->active_self());
}

TEST_F(SpineColourTest, WorldSkeletonFadesThroughAQuadOfItsOwn) {
    auto* m = world_rig();
    auto* anim = m->get_SkeletonAnimation();
    m->set_color({1, 0, 0, 0.25f});
    auto* rt = anim->game_object()->get_component<SkeletonRenderTexture>();
    ASSERT_TRUE(rt);
    EXPECT_EQ(anim->color, Color::white());
    // The skeleton's own renderer is off while the quad shows it, or it would be drawn twice.
    EXPECT_FALSE(anim->game_object()->get_component<MeshRenderer>()->enabled());
    rt->render();
    ASSERT_TRUE(rt->quad_renderer());
    EXPECT_EQ(rt->quad_renderer()->shared_material()->color(), (Color{1, 0, 0, 0.25f}));
    m->set_color({0, 1, 0, 0});
    // Alpha 0 goes straight to the skeleton just as alpha 1 does, so the texture is kept for
    // values in between.
    EXPECT_FALSE(rt->enabled());
    EXPECT_TRUE(anim->game_object()->get_component<MeshRenderer>()->enabled());
    EXPECT_EQ(anim->color, (Color{0, 1, 0, 0}));
}

}  // namespace
