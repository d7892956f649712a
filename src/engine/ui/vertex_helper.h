#pragma once
// The UI mesh builder: graphics fill it with vertices and triangles, mesh effects rewrite it,
// and the result goes into a mesh. Its storage is kept between rebuilds, so a rebuild of the same
// size allocates nothing.
#include <cstdint>
#include <vector>

#include "engine/math/math.h"
#include "engine/render/texture.h"

namespace engine {

class Mesh;

// One vertex of a UI mesh.
struct UIVertex {
    Vector3 position{};
    Vector3 normal{0, 0, -1};
    Vector4 tangent{1, 0, 0, -1};
    Color32 color{255, 255, 255, 255};
    Vector4 uv0{};
    Vector4 uv1{};
    Vector4 uv2{};
    Vector4 uv3{};
    static UIVertex simple_vert() { return {}; }
};

class VertexHelper {
public:
    void clear() {
        verts_.clear();
        indices_.clear();
    }
    int current_vert_count() const { return int(verts_.size()); }
    int current_index_count() const { return int(indices_.size()); }

    void add_vert(Vector3 position, Color32 color, Vector4 uv0, Vector4 uv1 = {}, Vector3 normal = {0, 0, -1},
                  Vector4 tangent = {1, 0, 0, -1});
    void add_vert(Vector3 position, Color32 color, Vector2 uv0) { add_vert(position, color, Vector4{uv0.x, uv0.y, 0, 0}); }
    void add_vert(const UIVertex& v) { verts_.push_back(v); }
    void add_triangle(int i0, int i1, int i2);
    // An axis-aligned quad from min to max with UVs spread the same way: vertices bottom-left,
    // top-left, top-right, bottom-right and the triangles 0-1-2, 2-3-0.
    void add_rect_quad(Vector2 min, Vector2 max, Color32 color, Vector2 uv_min, Vector2 uv_max);
    // Four vertices and the two triangles 0-1-2, 2-3-0 over them.
    void add_ui_vertex_quad(const UIVertex (&quad)[4]);
    // Vertices with an index list of their own (indices relative to the first vertex added).
    void add_ui_vertex_stream(const std::vector<UIVertex>& verts, const std::vector<int>& indices);
    // A triangle list: every three vertices make a triangle.
    void add_ui_vertex_triangle_stream(const std::vector<UIVertex>& verts);
    // The mesh as a triangle list (three vertices per triangle), into out.
    void get_ui_vertex_stream(std::vector<UIVertex>& out) const;

    // Reads or replaces one vertex; an index out of range is an error (std::out_of_range).
    void populate_ui_vertex(UIVertex& out, int index) const;
    void set_ui_vertex(const UIVertex& v, int index);

    // Copies the vertices and triangles into the mesh; fewer than 65000 vertices, as a UI mesh must.
    void fill_mesh(Mesh& mesh) const;

    const std::vector<UIVertex>& vertices() const { return verts_; }
    const std::vector<int>& indices() const { return indices_; }

private:
    std::vector<UIVertex> verts_;
    std::vector<int> indices_;
};

}  // namespace engine
