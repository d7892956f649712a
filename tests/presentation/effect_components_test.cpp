// Effect components on live objects driven by real frames.
#include <gtest/gtest.h>

#include <cmath>

#include "app_fixture.h"
#include "engine/object/game_object.h"
#include "engine/render/particle_system.h"
#include "engine/render/renderer.h"
#include "engine/skeleton/view/skeleton_view.h"
#include "presentation/effects/EffectComponents.h"

using namespace engine;

namespace {

class EffectComponentsTest : public testing_support::AppTest {};

TEST_F(EffectComponentsTest, FallMeshPutsOneQuadPerCellOnAUnitGridWithExplicitBounds) {
    // count is per axis, so there are count cubed quads, one unit apart and centred on the origin.
    // The outermost centres lie at (count - 1) / 2: 0 for one, 0.5 for two, 4.5 for ten.
    struct Case {
        int count;
        size_t quads;
        float corner;  // |x| = |y| = |z| of every quad centre
    } cases[] = {{1, 1, 0}, {2, 8, 0.5f}, {10, 1000, 4.5f}};
    for (auto& c : cases) {
        Ref<Mesh> m = FallMesh::BuildMesh({300, 200, 300}, c.count);
        ASSERT_TRUE(m) << c.count;
        EXPECT_EQ(m->name(), "WeatherFall");
        ASSERT_EQ(m->vertices.size(), 4 * c.quads);
        ASSERT_EQ(m->triangles.size(), 6 * c.quads);
        // The bounds come from the size passed in. The grid itself is at most 9 units high here,
        // so bounds worked out from the vertices could not give 200.
        EXPECT_EQ(m->bounds().size.y, 200);
        EXPECT_EQ(m->bounds().center.x, 0);
        EXPECT_FALSE(m->is_readable());
        for (size_t q = 0; q < c.quads; ++q) {
            // The four vertices of a quad share one x, that of its centre; the uv values are what
            // tell the corners apart.
            Vector3 p = m->vertices[4 * q];
            for (int v = 1; v < 4; ++v) EXPECT_EQ(m->vertices[4 * q + size_t(v)].x, p.x);
            // Up to two per axis, every centre is an outermost one. In a larger grid the inner
            // centres lie closer to the origin, so the comparison would not hold.
            if (c.count <= 2) {
                EXPECT_EQ(std::fabs(p.x), c.corner);
            }
            int b = int(4 * q);
            std::vector<int> tri(m->triangles.begin() + long(6 * q), m->triangles.begin() + long(6 * q + 6));
            // Two triangles that share the edge from b + 1 to b + 2. The indices move on by 4 for
            // each quad, as no vertices are shared between quads.
            EXPECT_EQ(tri, (std::vector<int>{b, b + 1, b + 2, b + 2, b + 1, b + 3}));
        }
        EXPECT_EQ(m->uv[3].x, 1);
        EXPECT_EQ(m->uv[2].y, 1);
    }
    // Quad order: k innermost along x, i outermost along z.
    Ref<Mesh> two = FallMesh::BuildMesh({1, 1, 1}, 2);
    // Vertex 4 begins quad 1, the next one along x. Vertex 16 begins quad 4, after the 2 x 2 quads
    // of the first z layer.
    EXPECT_EQ(two->vertices[4].x, 0.5f);
    EXPECT_EQ(two->vertices[16].z, 0.5f);
}

TEST_F(EffectComponentsTest, FallMeshRefusesSizesPastTheMeshLimitInsteadOfOverflowing) {
    // 4 * 1100^3 wraps a 32-bit count to a small positive number.
    for (int count : {1100, 102, -3}) {
        // Cleared for each count, so that exactly one error belongs to each refusal. The negative
        // count must be refused too.
        log.clear();
        EXPECT_FALSE(FallMesh::BuildMesh({1, 1, 1}, count)) << count;
        EXPECT_EQ(log.count(LogLevel::error), 1u) << count;
    }
    // 101 and 102 enclose the limit: 4 x 101^3 = 4,121,204 vertices are accepted, 4 x 102^3 =
    // 4,244,832 are not.
    EXPECT_TRUE(FallMesh::BuildMesh({1, 1, 1}, 101));
}

TEST_F(EffectComponentsTest, FallMeshAssignsAtStartAndAFreshMeshWhenTestIsSet) {
    auto go = GameObject::create("fall");
    auto* filter = go->add_component<MeshFilter>();
    auto* fall = go->add_component<FallMesh>();
    fall->count = 2;
    // The mesh is made on the first step, after count has been set: 2 cubed quads of 4 vertices
    // are the 32 below.
    step();
    Ref<Mesh> first(filter->shared_mesh());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->vertex_count(), 32);
    step();
    // A further step keeps the same mesh, so it is not rebuilt each frame.
    EXPECT_EQ(filter->shared_mesh(), first.get());
    // A one-shot request: the step builds a new mesh and clears the flag again.
    fall->test = true;
    step();
    EXPECT_NE(filter->shared_mesh(), first.get());
    EXPECT_FALSE(fall->test);
}

TEST_F(EffectComponentsTest, LoopSceneMovesASegmentPastTheEdgeToTheEndOfItsRow) {
    auto go = GameObject::create("loop");
    auto* loop = go->add_component<LoopScene>();
    for (int i = 0; i < 3; ++i) {
        auto seg = GameObject::create("front");
        // Three segments of 16 units in a row, at 0, 16 and 32. _currentIndexFront names the
        // segment that is leftmost and will wrap next.
        seg->transform()->set_local_position({16.0f * float(i), 0, 0});
        loop->subScenesFront.emplace_back(seg->transform());
    }
    auto back = GameObject::create("back");
    loop->subScenesBack.emplace_back(back->transform());
    loop->speedXBack = -0.2f;
    // The limit of 1000 steps ends the loop if the row never wraps.
    int frames = 0;
    while (loop->_currentIndexFront == 0 && frames < 1000) step(), ++frames;
    EXPECT_NEAR(frames, 140.5, 0.5) << "the first frame below -14 (float steps of 0.1)";
    float x1 = loop->subScenesFront[1]->local_position().x;
    EXPECT_NEAR(x1, 16 - 0.1f * float(frames), 1e-3f);
    // After 141 steps the first segment would be at -14.1. Adding 48 puts it at 33.9, which is 32
    // past the second segment at 1.9 and 16 past the third.
    EXPECT_NEAR(loop->subScenesFront[0]->local_position().x - x1, 32, 1e-3f) << "moved 3 x 16 to the row's end";
    EXPECT_NEAR(loop->subScenesFront[2]->local_position().x - x1, 16, 1e-3f);
    // The back row's single segment wraps by one step onto itself.
    EXPECT_EQ(loop->_currentIndexBack, 0);
    // At -0.2 a step the back segment passes -14 about halfway through the loop. After 141 steps
    // it stands at -28.2 + 16 = -12.2, so one wrap has happened and a second is not due yet.
    EXPECT_GT(loop->subScenesBack[0]->local_position().x, -14.0f);
}

TEST_F(EffectComponentsTest, ColourReverseFlipsAfterTheDelayAndBackAfterTwice) {
    auto root = GameObject::create("fx");
    // Inactive while it is put together: the materials are collected on enabling, when the child
    // and the delay have to be in place.
    root->set_active(false);
    auto child = GameObject::create("ps");
    child->transform()->set_parent(root->transform());
    child->add_component<ParticleSystem>();
    auto* r = child->add_component<ParticleSystemRenderer>();
    auto shared = make_object<Material>(Shader::find("Hidden/Pipeline/ColorInvert"));
    r->set_shared_materials({shared});
    auto* rev = root->add_component<ParticleSystemColorReverse>();
    rev->delay = 1;
    root->set_active(true);
    ASSERT_EQ(rev->_particleMaterials.size(), 1u);
    Material& m = *rev->_particleMaterials[0];
    // The flip must not write to the shared material, which other renderers may use.
    EXPECT_NE(&m, shared.get()) << "the renderer's own instance";
    std::vector<float> seen;
    for (int i = 0; i < 10; ++i) {
        step(1, 0.25f);
        seen.push_back(m.get_float("_fanse"));
    }
    // At 0.25 s a step, the fourth step reaches the delay of 1 s and flips 0 to -1, and the eighth
    // reaches 2 s and flips it back. After that nothing changes.
    EXPECT_EQ(seen, (std::vector<float>{0, 0, 0, -1, -1, -1, -1, 0, 0, 0}));

    // Flip turns v into -1 - v, so 1 becomes -2, and a second flip would give the first value
    // back. That is how 0 and -1 swap above.
    m.set_float("_fanse", 1);
    ParticleSystemColorReverse::Flip(m);
    EXPECT_EQ(m.get_float("_fanse"), -2);
}

TEST_F(EffectComponentsTest, PauseGroupPausesWhileEnabledAndPlaysWhenDisabled) {
    auto root = GameObject::create("group");
    root->set_active(false);
    auto child = GameObject::create("ps");
    child->transform()->set_parent(root->transform());
    child->set_active(false);  // collected although inactive
    auto* ps = child->add_component<ParticleSystem>();
    auto* group = root->add_component<EffectPauseGroup>();
    root->set_active(true);
    child->set_active(true);
    ps->play();
    // The system was started after the group had been enabled, so the group is switched off and on
    // again to make it pause a playing system.
    group->set_enabled(false);
    group->set_enabled(true);
    EXPECT_TRUE(ps->is_paused());
    group->set_enabled(false);
    EXPECT_TRUE(ps->is_playing());
}

TEST_F(EffectComponentsTest, PropSetterHoldsBothValuesOnItsRenderersMaterial) {
    auto go = GameObject::create("prop");
    go->set_active(false);
    auto* r = go->add_component<MeshRenderer>();
    r->set_shared_materials({make_object<Material>(Shader::find("Unlit/Color"))});
    auto* s = go->add_component<MaterialPropSetter>();
    s->propName1 = "_A";
    s->propValue1 = 2;
    s->propValue2 = 5;  // no name: not set
    go->set_active(true);
    // Overwrites the value from outside. The next step brings 2 back, so the setter writes on each
    // frame and not just on enabling.
    s->_material->set_float("_A", 9);
    step();
    EXPECT_EQ(s->_material->get_float("_A"), 2);
    EXPECT_FALSE(s->_material->sheet().has(Shader::property_to_id("")));
}

TEST_F(EffectComponentsTest, PropAnimatorFollowsItsCurvesUntilEveryOneHasEnded) {
    step(1, 0.25f);  // the frame time the first step adds
    auto go = GameObject::create("anim");
    go->set_active(false);
    auto* r = go->add_component<MeshRenderer>();
    r->set_shared_materials({make_object<Material>(Shader::find("Unlit/Color"))});
    auto* a = go->add_component<MaterialPropAnimator>();
    // Names and curves are paired by index. The third name has no curve and must be left unset.
    a->propNames = {"_A", "_B", "_Unpaired"};
    a->curves = {AnimationCurve::linear(0, 0, 1, 1), AnimationCurve::linear(0, 10, 0.5f, 20)};
    go->set_active(true);
    ASSERT_TRUE(a->_material);
    EXPECT_EQ(a->_material.get(), r->material()) << "the renderer's own instance";

    // One row per quarter second. _B reaches its end at 0.5 s and holds 20 while _A runs on: at
    // 0.25 s it is 10 + 10 x 0.25 / 0.5 = 15. The last row lies past both ends.
    struct Frame {
        float a, b;
    } want[] = {{0, 10}, {0.25f, 15}, {0.5f, 20}, {0.75f, 20}, {1, 20}, {1, 20}};
    for (size_t f = 0; f < std::size(want); ++f) {
        // Row 0 is checked before any step, so enabling alone has to write the values at time 0.
        if (f > 0) step(1, 0.25f);
        EXPECT_NEAR(a->_material->get_float("_A"), want[f].a, 1e-5f) << f;
        EXPECT_NEAR(a->_material->get_float("_B"), want[f].b, 1e-5f) << f;
    }
    EXPECT_FALSE(a->_material->sheet().has(Shader::property_to_id("_Unpaired")));
    // Finished in the frame t passed 1 s: nothing writes any more.
    a->_material->set_float("_A", 7);
    step(1, 0.25f);
    EXPECT_EQ(a->_material->get_float("_A"), 7);
    // Enabled again, it starts over from the curves' beginnings.
    a->set_enabled(false);
    a->set_enabled(true);
    EXPECT_EQ(a->_material->get_float("_A"), 0);
}

TEST_F(EffectComponentsTest, PropAnimatorWithoutAMaterialLogsAndAnimatesNothing) {
    auto go = GameObject::create("bare");
    // The object is active, so adding the component enables it at once. It finds no renderer to
    // take a material from and logs its error before the names and curves are set.
    auto* a = go->add_component<MaterialPropAnimator>();
    a->propNames = {"_A"};
    a->curves = {AnimationCurve::linear(0, 0, 1, 1)};
    EXPECT_FALSE(a->_material);
    EXPECT_EQ(log.count(LogLevel::error), 1u);
    EXPECT_NE(log.lines().back().text.find("MaterialPropAnimator.OnEnable, NOT find material"), std::string::npos);
    // Three frames with names and curves but no material have to pass without touching the missing
    // material.
    step(3);
}

TEST_F(EffectComponentsTest, ReplayGroupRestartsEachChildsSetAnimationWhenEnabled) {
    std::string err;
    // Both animations last longer than the 0.5 s played below, so no loop ends in between.
    auto data = skeleton::SkeletonData::parse(
        R"({"bones": [{"name": "root"}], "animations": {"play": {"duration": 2}, "idle": {"duration": 1}}})", "fx",
        nullptr, &err);
    ASSERT_TRUE(data) << err;
    auto asset = make_object<SkeletonDataAsset>("{}", data);

    auto root = GameObject::create("group");
    root->set_active(false);
    // Adds a child with its animation already set. The root is inactive meanwhile, so nothing
    // starts until the asset, the name and the loop flag are in place.
    auto add_spine = [&](const char* name, const char* anim, bool active) {
        auto child = GameObject::create(name);
        child->transform()->set_parent(root->transform());
        child->set_active(active);
        child->add_component<MeshFilter>();
        child->add_component<MeshRenderer>();
        auto* s = child->add_component<SkeletonAnimation>();
        s->skeleton_data_asset = asset;
        s->animation_name = anim;
        s->loop = true;
        return s;
    };
    SkeletonAnimation* play = add_spine("play", "play", true);
    SkeletonAnimation* later = add_spine("later", "idle", false);  // collected although inactive
    SkeletonAnimation* unknown = add_spine("unknown", "play", true);
    auto* group = root->add_component<EffectReplayGroup>();
    root->set_active(true);
    // Activated before the steps, so that its animation runs for the same 0.5 s as the others.
    later->game_object()->set_active(true);
    ASSERT_EQ(group->_spines.size(), 3u);
    step(5, 0.1f);
    // Names the group cannot play are left alone: the state keeps its entry.
    unknown->animation_name = "missing";
    // Reads the time of the entry on track 0. It needs a running entry there, so it must not be
    // called before the animation has started.
    auto time_of = [](SkeletonAnimation* s) { return s->animation_state()->current(0)->track_time; };
    EXPECT_NEAR(time_of(play), 0.5f, 1e-4f);
    EXPECT_NEAR(time_of(later), 0.5f, 1e-4f);

    // Disabling and enabling is what restarts the animations. No step follows, so a restarted
    // entry stands at exactly 0.
    group->set_enabled(false);
    group->set_enabled(true);
    EXPECT_EQ(time_of(play), 0);
    EXPECT_EQ(time_of(later), 0);
    EXPECT_EQ(play->animation_state()->current(0)->animation()->name, "play");
    EXPECT_TRUE(play->animation_state()->current(0)->loop);
    // Its name is no longer found in the data, so its old entry keeps the 0.5 s it had reached.
    EXPECT_NEAR(time_of(unknown), 0.5f, 1e-4f);
    // Destroyed at once and not at the end of the frame, so the group's list, filled earlier,
    // refers to an object that is already gone when it is enabled again.
    destroy_immediate(later->game_object());
    group->set_enabled(false);
    group->set_enabled(true);  // a child gone since is skipped
    EXPECT_EQ(time_of(play), 0);
}

}  // namespace
