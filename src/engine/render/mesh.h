#pragma once
// A mesh: vertex streams and a triangle list, kept in memory for whoever reads them back.
#include <cstdint>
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
    // The bounds set with set_bounds, else the box around the vertices.
    Bounds bounds() const;
    void set_bounds(Bounds b) { bounds_ = b, has_bounds_ = true; }

    // Most vertices a mesh may hold: 32-bit indices, and memory that stays bounded.
    static constexpr int64_t max_vertex_count = int64_t(1) << 22;

    // Marks the data uploaded; headless there is no GPU copy, so the streams stay for drawing
    // and no_longer_readable only flags them as the engine would.
    void upload_mesh_data(bool no_longer_readable) { readable_ = !no_longer_readable; }
    bool is_readable() const noexcept { return readable_; }

private:
    Bounds bounds_;
    bool has_bounds_ = false;
    bool readable_ = true;
};

// Registers Mesh for documents and scripts; safe to call more than once.
void register_mesh_type();

}  // namespace engine
