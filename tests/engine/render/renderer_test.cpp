/*
 * Checks the state that renderers, particle systems and gradients report, without looking at any
 * pixel. The fixture gives each test a running app, and step moves its clock, which is what drives
 * the particle systems; the gradient test needs no app. Several tests depend on order, because
 * asking a renderer for its material or a filter for its mesh swaps the shared asset for a private
 * copy. Particle counts and times follow from the rate, the lifetime and the number of steps
 * taken.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/render/line_renderer.h"
#include "engine/render/particle_system.h"
#include "engine/render/renderer.h"
#include "engine/render/sorting_layer.h"
#include "engine/scene/document.h"

using namespace engine;

namespace {

class RendererTest : public testing_support::AppTest {
protected:
    // Layers added by a test are not part of the app, so they are cleared separately and before
    // the base fixture shuts it down.
    void TearDown() override {
        sorting_layer::reset();
        AppTest::TearDown();
    }
};

TEST_F(RendererTest, MaterialMakesOneInstanceAndSharedMaterialsStayShared) {
    auto go = GameObject::create("r");
    auto* r = go->add_component<MeshRenderer>();
    EXPECT_EQ(r->material(), nullptr) << "no material, no instance";
    auto shared = make_object<Material>(Shader::find("Unlit/Texture"));
    shared->set_name("wall");
    shared->set_float("_Fade", 1);
    r->set_shared_material(shared.get());
    EXPECT_EQ(r->shared_material(), shared.get());

    // This call has a side effect: it copies the shared material and puts the copy in the
    // renderer's slot. The shared material therefore had to be checked before it, and from here on
    // both getters return the copy.
    Material* inst = r->material();
    ASSERT_NE(inst, nullptr);
    EXPECT_NE(inst, shared.get());
    EXPECT_EQ(inst->name(), "wall (Instance)");
    EXPECT_EQ(r->material(), inst) << "made once";
    EXPECT_EQ(r->shared_material(), inst) << "the instance replaces the shared one on this renderer";
    inst->set_float("_Fade", 0.25f);
    EXPECT_FLOAT_EQ(shared->get_float("_Fade"), 1) << "the asset is untouched";

    // A second renderer given the same asset still sees the asset itself, so the copy made for the
    // first one stays local to it.
    auto* other = GameObject::create("o")->add_component<MeshRenderer>();
    other->set_shared_material(shared.get());
    EXPECT_EQ(other->shared_material(), shared.get());

    auto second = make_object<Material>(Shader::find("UI/Default"));
    // Setting the list replaces the earlier instance. Reading materials() then copies each slot
    // once, and a second read gives the same copies.
    r->set_shared_materials({shared, second});
    auto all = r->materials();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].get(), shared.get());
    EXPECT_NE(all[1].get(), second.get());
    EXPECT_EQ(r->materials()[1].get(), all[1].get());
    // Assigning does not copy, but the next material() call does, just as it does after
    // set_shared_material.
    r->set_material(second.get());
    EXPECT_EQ(r->shared_material(), second.get()) << "assigning a material takes it as it is";
    EXPECT_NE(r->material(), second.get());
}

TEST_F(RendererTest, SortingLayersByNameOrIdAndPropertyBlocks) {
    int ui = sorting_layer::add("UI");
    auto go = GameObject::create("r");
    auto* r = go->add_component<SpriteRenderer>();
    r->set_sorting_layer_name("UI");
    EXPECT_EQ(r->sorting_layer_id(), ui);
    EXPECT_EQ(r->sorting_layer_name(), "UI");
    // An unknown name falls back to id 0, the default layer. An unknown id, tried below with 77,
    // is kept and simply has an empty name.
    r->set_sorting_layer_name("Nowhere");
    EXPECT_EQ(r->sorting_layer_id(), 0);
    EXPECT_EQ(r->sorting_layer_name(), "Default");
    auto* line = go->add_component<LineRenderer>();
    line->set_sorting_layer_id(77);
    EXPECT_EQ(line->sorting_layer_id(), 77) << "ids are kept as given";
    EXPECT_EQ(line->sorting_layer_name(), "");

    MaterialPropertyBlock block;
    block.set_color("_Color", {1, 0, 0, 1});
    r->set_property_block(&block);
    // The caller's block is changed after it was handed over; red in the block read back proves
    // that the renderer does not look at the caller's object.
    block.set_color("_Color", {0, 1, 0, 1});
    MaterialPropertyBlock out;
    r->get_property_block(out);
    EXPECT_EQ(out.get_color("_Color"), (Color{1, 0, 0, 1})) << "the renderer keeps a copy";
    EXPECT_TRUE(r->has_property_block());
    r->set_property_block(nullptr);
    EXPECT_FALSE(r->has_property_block());
}

TEST_F(RendererTest, SpriteAndMeshBounds) {
    auto tex = make_object<Texture2D>(200, 100);
    auto go = GameObject::create("s");
    auto* sr = go->add_component<SpriteRenderer>();
    EXPECT_EQ(sr->shared_material()->shader(), Shader::find("Sprites/Default"));
    // At 100 pixels a unit the sprite is 2 x 1 units. Its pivot is the bottom-left corner, so it
    // spans x 0..2 with centre 1; flipping mirrors it about the pivot to -2..0 and the centre
    // moves to -1.
    sr->sprite = Sprite::create(tex, {0, 0, 200, 100}, {0, 0}, 100);
    auto b = sr->local_bounds();
    EXPECT_EQ(b.center, (Vector3{1, 0.5f, 0}));
    EXPECT_EQ(b.size, (Vector3{2, 1, 0}));
    sr->flip_x = true;
    EXPECT_EQ(sr->local_bounds().center, (Vector3{-1, 0.5f, 0}));

    auto mgo = GameObject::create("m");
    auto* filter = mgo->add_component<MeshFilter>();
    auto* mr = mgo->add_component<MeshRenderer>();
    auto mesh = make_object<Mesh>();
    mesh->set_name("quad");
    mesh->vertices = {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}};
    filter->set_shared_mesh(mesh.get());
    EXPECT_EQ(mr->local_bounds().size, (Vector3{2, 4, 0}));
    // Like material(), this swaps in a private copy on first use and returns the same one
    // afterwards. The vertex pushed below goes to the copy, which then has four while the shared
    // mesh keeps three.
    Mesh* own = filter->mesh();
    EXPECT_NE(own, mesh.get());
    EXPECT_EQ(own->name(), "quad Instance");
    own->vertices.push_back({10, 0, 0});
    EXPECT_EQ(mesh->vertex_count(), 3) << "the shared mesh is untouched";
    EXPECT_EQ(filter->mesh(), own);
}

TEST_F(RendererTest, SortingGroupIsTheNearestEnabledOneAbove) {
    auto root = GameObject::create("root");
    auto mid = GameObject::create("mid");
    auto leaf = GameObject::create("leaf");
    mid->transform()->set_parent(root->transform());
    leaf->transform()->set_parent(mid->transform());
    auto* r = leaf->add_component<SpriteRenderer>();
    EXPECT_EQ(SortingGroup::of(*r), nullptr);
    auto* top = root->add_component<SortingGroup>();
    auto* near = mid->add_component<SortingGroup>();
    // Both groups are enabled here and the one closer to the renderer is chosen. Disabling it
    // makes the search go on up to the root.
    near->set_sorting_order(5);
    EXPECT_EQ(SortingGroup::of(*r), near);
    near->set_enabled(false);
    EXPECT_EQ(SortingGroup::of(*r), top);
}

TEST_F(RendererTest, ParticleSystemStates) {
    auto go = GameObject::create("fx");
    auto* ps = go->add_component<ParticleSystem>();
    EXPECT_TRUE(ps->is_playing()) << "plays on awake";
    ps->main().start_lifetime = 1;
    ps->emission.rate_over_time = 10;
    // Ten particles a second for 0.5 s gives 5, and with a lifetime of 1 s none has died yet.
    step(10, 0.05f);  // 0.5 s
    EXPECT_NEAR(ps->time(), 0.5f, 1e-4f);
    EXPECT_EQ(ps->particle_count(), 5);

    ps->pause();
    EXPECT_TRUE(ps->is_paused());
    EXPECT_FALSE(ps->is_playing());
    step(10, 0.05f);
    EXPECT_NEAR(ps->time(), 0.5f, 1e-4f) << "a paused system stands still";
    ps->play();
    EXPECT_TRUE(ps->is_playing());
    EXPECT_NEAR(ps->time(), 0.5f, 1e-4f) << "resumes where it was";

    // A plain stop ends emission and sets the time back to 0, but lets living particles finish.
    ps->stop();
    EXPECT_FALSE(ps->is_emitting());
    EXPECT_TRUE(ps->is_playing()) << "its particles live on";
    EXPECT_FLOAT_EQ(ps->time(), 0);
    // That is 1.25 s, longer than the 1 s lifetime, so even a particle born just before the stop
    // is dead by the end.
    step(25, 0.05f);
    EXPECT_EQ(ps->particle_count(), 0);
    EXPECT_TRUE(ps->is_stopped()) << "stopped once the last particle died";

    ps->play();
    step(4, 0.05f);
    EXPECT_EQ(ps->particle_count(), 2);
    ps->stop(true, ParticleSystemStopBehavior::stop_emitting_and_clear);
    EXPECT_TRUE(ps->is_stopped());
    EXPECT_EQ(ps->particle_count(), 0);

    ps->main().simulation_speed = 2;
    ps->play();
    // Five steps are 0.25 s of app time, doubled to 0.5 s by the speed. The count starts from 0
    // because the stop above reset it.
    step(5, 0.05f);
    EXPECT_NEAR(ps->time(), 0.5f, 1e-4f) << "simulation speed scales time";
    ps->clear();
    EXPECT_EQ(ps->particle_count(), 0);
    EXPECT_TRUE(ps->is_playing()) << "clear keeps an emitting system playing";
}

TEST_F(RendererTest, ParticleSimulateAndOneShotSystemsWithChildren) {
    auto go = GameObject::create("fx");
    auto child = GameObject::create("spark");
    child->transform()->set_parent(go->transform());
    auto* ps = go->add_component<ParticleSystem>();
    auto* sub = child->add_component<ParticleSystem>();
    for (auto* p : {ps, sub}) {
        p->main().loop = false;
        p->main().duration = 1;
        p->main().start_lifetime = 0.5f;
    }
    // The true takes the child along. This also ends the playing that began on awake, so the
    // simulate calls start from a stopped, empty system.
    ps->stop(true, ParticleSystemStopBehavior::stop_emitting_and_clear);
    EXPECT_TRUE(sub->is_stopped()) << "with children reaches the system below";

    ps->simulate(0.3f, false);
    EXPECT_TRUE(ps->is_paused());
    EXPECT_NEAR(ps->time(), 0.3f, 1e-4f);
    EXPECT_EQ(ps->particle_count(), 3);
    EXPECT_TRUE(sub->is_stopped()) << "without children only this one";
    // The last argument turns off the restart, so 0.3 + 0.2 gives 0.5. Left out, as in the next
    // call, it restarts and only the new 0.1 counts.
    ps->simulate(0.2f, false, false);
    EXPECT_NEAR(ps->time(), 0.5f, 1e-4f) << "without restart it goes on";
    ps->simulate(0.1f, false);
    EXPECT_NEAR(ps->time(), 0.1f, 1e-4f) << "restart starts over";

    ps->play();
    EXPECT_TRUE(sub->is_playing());
    step(40, 0.05f);  // 2 s: past the duration and every lifetime
    EXPECT_TRUE(ps->is_stopped()) << "a one-shot system ends by itself";
    EXPECT_TRUE(sub->is_stopped());
    // A system that ends by itself keeps its time at the duration, unlike an explicit stop, which
    // goes back to 0.
    EXPECT_FLOAT_EQ(ps->time(), 1);
}

TEST_F(RendererTest, DocumentsFillRenderersAndParticleSystems) {
    // The fields carry their document names, such as sortingOrder and flipX, while the checks read
    // the C++ members they fill. The whole number -1 must also be accepted for a float field.
    auto roots = build_document(R"({"objects": [{"name": "fx", "components": [
        {"type": "SpriteRenderer", "fields": {"sortingOrder": 12, "flipX": true, "color": {"r": 1, "g": 0, "b": 0, "a": 1}}},
        {"type": "ParticleSystemRenderer", "fields": {"sortingFudge": -1, "sortingOrder": 3}}]}]})",
                                "fx.prefab");
    ASSERT_EQ(roots.size(), 1u);
    auto* sr = roots[0]->get_component<SpriteRenderer>();
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(sr->sorting_order(), 12);
    EXPECT_TRUE(sr->flip_x);
    EXPECT_EQ(sr->color, (Color{1, 0, 0, 1}));
    auto* pr = roots[0]->get_component<ParticleSystemRenderer>();
    ASSERT_NE(pr, nullptr);
    EXPECT_FLOAT_EQ(pr->sorting_fudge, -1);
    EXPECT_EQ(pr->sorting_order(), 3);
}

TEST(GradientTest, EvaluatesBetweenKeys) {
    Gradient g;
    // Colour runs from red to blue and alpha from 1 to 0 over the range 0 to 1, so every half is
    // 0.5. Past the last key the value is held: at 2 it is blue with alpha 0 and is not
    // extrapolated.
    g.color_keys = {{{1, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}};
    g.alpha_keys = {{1, 0}, {0, 1}};
    Color mid = g.evaluate(0.5f);
    EXPECT_FLOAT_EQ(mid.r, 0.5f);
    EXPECT_FLOAT_EQ(mid.b, 0.5f);
    EXPECT_FLOAT_EQ(mid.a, 0.5f);
    EXPECT_EQ(g.evaluate(2), (Color{0, 0, 1, 0}));
}

}  // namespace
