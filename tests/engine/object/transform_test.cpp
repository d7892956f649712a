// The cached world placement of transforms follows every change up the hierarchy.
#include <gtest/gtest.h>

#include <functional>

#include "app_fixture.h"
#include "engine/object/game_object.h"
#include "placement.h"

using namespace engine;
using testing_support::expect_near;

namespace {

using TransformCache = testing_support::AppTest;

// Local to parent space, step by step: scale, rotate, move.
Vector3 step_up(const Transform& t, Vector3 p) {
    Vector3 s = t.local_scale();
    return t.local_rotation() * Vector3{p.x * s.x, p.y * s.y, p.z * s.z} + t.local_position();
}

TEST_F(TransformCache, WorldPlacementFollowsEveryChangeAboveIt) {
    auto a = GameObject::create("a");
    auto b = GameObject::create("b");
    auto c = GameObject::create("c");
    auto other = GameObject::create("other");
    other->transform()->set_local_position({0, 100, 0});
    b->transform()->set_parent(a->transform(), false);
    c->transform()->set_parent(b->transform(), false);
    b->transform()->set_local_position({1, 2, 3});
    c->transform()->set_local_position({4, 5, 6});
    Transform* ta = a->transform();
    Transform* tb = b->transform();
    Transform* tc = c->transform();

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The changes build on one another: each starts from the state the previous one left, so later
    // entries run with the root already moved, turned and unevenly scaled.
    const Change changes[] = {
        {"root moved", [&] { ta->set_local_position({10, 0, 0}); }},
        {"root turned", [&] { ta->set_local_euler_angles({0, 0, 90}); }},
        {"root scaled", [&] { ta->set_local_scale({2, 3, 4}); }},
        {"middle turned", [&] { tb->set_local_rotation(Quaternion::euler(30, 0, 0)); }},
        {"middle placed in the world", [&] { tb->set_position({-5, -5, -5}); }},
        {"middle given another parent", [&] { tb->set_parent(other->transform(), false); }},
        {"middle turned in the world", [&] { tb->set_rotation(Quaternion::euler(0, 45, 0)); }},
        {"middle back at the root, placement kept", [&] { tb->set_parent(nullptr, true); }},
    };
    for (auto& change : changes) {
        (void)tc->position();  // fills the cache
        change.apply();
        // Climbs from c through whatever parents it has now, so a reparented middle object is
        // followed along its new chain.
        Vector3 expected = step_up(*tc, {0.5f, 0.5f, 0.5f});
        for (Transform* t = tc->parent(); t; t = t->parent()) expected = step_up(*t, expected);
        expect_near(tc->transform_point({0.5f, 0.5f, 0.5f}), expected, 1e-3f, change.what);
        // Mapping the expected point back must recover the starting point, which checks that the
        // inverse was refreshed too.
        expect_near(tc->inverse_transform_point(expected), {0.5f, 0.5f, 0.5f}, 1e-4f, change.what);
    }
}

TEST_F(TransformCache, AFlattenedAxisMapsBackToZero) {
    auto go = GameObject::create("flat");
    go->transform()->set_local_scale({2, 0, 1});
    go->transform()->set_local_position({1, 1, 1});
    // x is (5 - 1) / 2 = 2 and z is (3 - 1) / 1 = 2. The y scale of 0 has no inverse, so y must
    // come back as 0 rather than as infinity or NaN.
    expect_near(go->transform()->inverse_transform_point({5, 7, 3}), {2, 0, 2}, 1e-5f, "flat y");
}

}  // namespace
