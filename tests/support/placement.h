#pragma once
// Helpers for tests of placement: near-equal points with a readable message, cameras placed in the scene.
#include <gtest/gtest.h>

#include <string>

#include "engine/math/math.h"
#include "engine/object/game_object.h"
#include "engine/render/camera.h"

namespace testing_support {

inline void expect_near(engine::Vector3 a, engine::Vector3 b, float eps, const std::string& what) {
    EXPECT_TRUE(engine::approx(a, b, eps)) << what << ": (" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x
                                           << ", " << b.y << ", " << b.z << ")";
}

// A camera on a new object of the active scene.
inline engine::Camera* make_camera(const char* name, engine::Vector3 position, bool orthographic) {
    auto go = engine::GameObject::create(name);
    go->transform()->set_position(position);
    auto* cam = go->add_component<engine::Camera>();
    cam->orthographic = orthographic;
    return cam;
}

}  // namespace testing_support
