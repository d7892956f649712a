#pragma once
// A mesh: vertex streams and a triangle list, kept in memory for whoever reads them back.
#include <vector>

#include "engine/math/math.h"
#include "engine/object/object.h"

namespace engine {

class Mesh : public Object {
    ENGINE_CLASS(Mesh)
public:
    std::vector<Vector3> vertices;
    std::vector<Vector2> uv;
    std::vector<Vector2> uv1;
    std::vector<Color> colors;
    std::vector<int> triangles;

    // Empties every stream; the capacity stays for the next fill.
    void clear() noexcept {
        vertices.clear();
        uv.clear();
        uv1.clear();
        colors.clear();
        triangles.clear();
    }
    int vertex_count() const noexcept { return int(vertices.size()); }

    // The axis-aligned box around the vertices: centre and size (zero for no vertices).
    struct Bounds {
        Vector3 center;
        Vector3 size;
    };
    Bounds bounds() const;
};

// Registers Mesh for documents and scripts; safe to call more than once.
void register_mesh_type();

}  // namespace engine
