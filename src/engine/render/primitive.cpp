/*
 * Builds a scene object that is ready to draw, with a mesh filter and a mesh renderer. The sphere
 * mesh is made once and shared, while each object gets a new material, so recolouring one leaves
 * the others alone.
 */
#include "engine/render/primitive.h"

#include <cmath>
#include <numbers>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/renderer.h"

namespace engine {

namespace {

// A latitude-longitude sphere; shared by every sphere primitive, as the built-in mesh is.
Mesh* sphere_mesh() {
    // Built on the first call; the static reference keeps the mesh alive, so the raw pointer
    // returned stays valid between calls.
    static Ref<Mesh> mesh = [] {
        auto m = make_object<Mesh>();
        m->set_name("Sphere");
        constexpr int rings = 8, segments = 16;
        constexpr float pi = std::numbers::pi_v<float>;
        for (int r = 0; r <= rings; ++r) {
            float theta = pi * float(r) / rings;
            // The extra column repeats the first one's positions with u = 1 instead of 0, so the
            // texture closes at the seam.
            for (int s = 0; s <= segments; ++s) {
                float phi = 2 * pi * float(s) / segments;
                m->vertices.push_back({0.5f * std::sin(theta) * std::cos(phi), 0.5f * std::cos(theta),
                                       0.5f * std::sin(theta) * std::sin(phi)});
                m->uv.push_back({float(s) / segments, 1 - float(r) / rings});
            }
        }
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                // b lies below a on the next ring: r = 1, s = 2 gives 19 and 36.
                int a = r * (segments + 1) + s, b = a + segments + 1;
                m->triangles.insert(m->triangles.end(), {a, b, a + 1, a + 1, b, b + 1});
            }
        return m;
    }();
    return mesh.get();
}

}  // namespace

Ref<GameObject> create_primitive(PrimitiveType type) {
    switch (type) {
        case PrimitiveType::sphere: {
            auto go = GameObject::create("Sphere");
            go->add_component<MeshFilter>()->set_shared_mesh(sphere_mesh());
            auto mat = make_object<Material>(Shader::find("Unlit/Color"));
            go->add_component<MeshRenderer>()->set_shared_material(mat.get());
            return go;
        }
    }
    // A value outside the enum gives an empty reference.
    return {};
}

}  // namespace engine
