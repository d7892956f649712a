// Effect components on live objects driven by real frames.
#include <gtest/gtest.h>

#include <cmath>

#include "app_fixture.h"
#include "engine/object/game_object.h"
#include "engine/render/particle_system.h"
#include "engine/render/renderer.h"
#include "presentation/effects/EffectComponents.h"

using namespace engine;

namespace {

class EffectComponentsTest : public testing_support::AppTest {};

TEST_F(EffectComponentsTest, FallMeshPutsOneQuadPerCellOnAUnitGridWithExplicitBounds) {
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
        EXPECT_EQ(m->bounds().size.y, 200);
        EXPECT_EQ(m->bounds().center.x, 0);
        EXPECT_FALSE(m->is_readable());
        for (size_t q = 0; q < c.quads; ++q) {
            Vector3 p = m->vertices[4 * q];
            for (int v = 1; v < 4; ++v) EXPECT_EQ(m->vertices[4 * q + size_t(v)].x, p.x);
            if (c.count <= 2) {
                EXPECT_EQ(std::fabs(p.x), c.corner);
            }
            int b = int(4 * q);
            std::vector<int> tri(m->triangles.begin() + long(6 * q), m->triangles.begin() + long(6 * q + 6));
            EXPECT_EQ(tri, (std::vector<int>{b, b + 1, b + 2, b + 2, b + 1, b + 3}));
        }
        EXPECT_EQ(m->uv[3].x, 1);
        EXPECT_EQ(m->uv[2].y, 1);
    }
    // Quad order: k innermost along x, i outermost along z.
    Ref<Mesh> two = FallMesh::BuildMesh({1, 1, 1}, 2);
    EXPECT_EQ(two->vertices[4].x, 0.5f);
    EXPECT_EQ(two->vertices[16].z, 0.5f);
}

TEST_F(EffectComponentsTest, FallMeshRefusesSizesPastTheMeshLimitInsteadOfOverflowing) {
    // 4 * 1100^3 wraps a 32-bit count to a small positive number.
    for (int count : {1100, 102, -3}) {
        log.clear();
        EXPECT_FALSE(FallMesh::BuildMesh({1, 1, 1}, count)) << count;
        EXPECT_EQ(log.count(LogLevel::error), 1u) << count;
    }
    EXPECT_TRUE(FallMesh::BuildMesh({1, 1, 1}, 101));
}

TEST_F(EffectComponentsTest, FallMeshAssignsAtStartAndAFreshMeshWhenTestIsSet) {
    auto go = GameObject::create("fall");
    auto* filter = go->add_component<MeshFilter>();
    auto* fall = go->add_component<FallMesh>();
    fall->count = 2;
    step();
    Ref<Mesh> first(filter->shared_mesh());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->vertex_count(), 32);
    step();
    EXPECT_EQ(filter->shared_mesh(), first.get());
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
        seg->transform()->set_local_position({16.0f * float(i), 0, 0});
        loop->subScenesFront.emplace_back(seg->transform());
    }
    auto back = GameObject::create("back");
    loop->subScenesBack.emplace_back(back->transform());
    loop->speedXBack = -0.2f;
    int frames = 0;
    while (loop->_currentIndexFront == 0 && frames < 1000) step(), ++frames;
    EXPECT_NEAR(frames, 140.5, 0.5) << "the first frame below -14 (float steps of 0.1)";
    float x1 = loop->subScenesFront[1]->local_position().x;
    EXPECT_NEAR(x1, 16 - 0.1f * float(frames), 1e-3f);
    EXPECT_NEAR(loop->subScenesFront[0]->local_position().x - x1, 32, 1e-3f) << "moved 3 x 16 to the row's end";
    EXPECT_NEAR(loop->subScenesFront[2]->local_position().x - x1, 16, 1e-3f);
    // The back row's single segment wraps by one step onto itself.
    EXPECT_EQ(loop->_currentIndexBack, 0);
    EXPECT_GT(loop->subScenesBack[0]->local_position().x, -14.0f);
}

TEST_F(EffectComponentsTest, ColourReverseFlipsAfterTheDelayAndBackAfterTwice) {
    auto root = GameObject::create("fx");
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
    EXPECT_NE(&m, shared.get()) << "the renderer's own instance";
    std::vector<float> seen;
    for (int i = 0; i < 10; ++i) {
        step(1, 0.25f);
        seen.push_back(m.get_float("_fanse"));
    }
    EXPECT_EQ(seen, (std::vector<float>{0, 0, 0, -1, -1, -1, -1, 0, 0, 0}));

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
    s->_material->set_float("_A", 9);
    step();
    EXPECT_EQ(s->_material->get_float("_A"), 2);
    EXPECT_FALSE(s->_material->sheet().has(Shader::property_to_id("")));
}

}  // namespace
