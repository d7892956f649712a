/*
 * Builds UI geometry as a vertex list plus a list of indices into it, and copies both into a Mesh
 * at the end. The quad and stream adders read the vertex count before they add anything and offset
 * their indices by it, so separate pieces can be appended one after another. Plain triangles take
 * absolute indices, which are stored unchecked.
 */
#include "engine/ui/vertex_helper.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/render/mesh.h"

namespace engine {

// Filled in place: a vertex built on the stack and copied in stalls on the partial writes.
void VertexHelper::add_vert(Vector3 position, Color32 color, Vector4 uv0, Vector4 uv1, Vector3 normal, Vector4 tangent) {
    UIVertex& v = verts_.emplace_back();
    v.position = position;
    v.color = color;
    v.uv0 = uv0;
    v.uv1 = uv1;
    v.normal = normal;
    v.tangent = tangent;
}

void VertexHelper::add_triangle(int i0, int i1, int i2) {
    indices_.push_back(i0);
    indices_.push_back(i1);
    indices_.push_back(i2);
}

void VertexHelper::add_rect_quad(Vector2 min, Vector2 max, Color32 color, Vector2 uv_min, Vector2 uv_max) {
    int start = current_vert_count();
    // Each list is resized before a pointer into it is taken, since growth can move the storage.
    // The new vertices keep the UIVertex defaults for normal and tangent.
    verts_.resize(verts_.size() + 4);
    UIVertex* v = &verts_[size_t(start)];
    v[0].position = {min.x, min.y, 0};
    v[0].uv0 = {uv_min.x, uv_min.y, 0, 0};
    v[1].position = {min.x, max.y, 0};
    v[1].uv0 = {uv_min.x, uv_max.y, 0, 0};
    v[2].position = {max.x, max.y, 0};
    v[2].uv0 = {uv_max.x, uv_max.y, 0, 0};
    v[3].position = {max.x, min.y, 0};
    v[3].uv0 = {uv_max.x, uv_min.y, 0, 0};
    for (int i = 0; i < 4; ++i) v[i].color = color;
    size_t at = indices_.size();
    indices_.resize(at + 6);
    int* ix = &indices_[at];
    // With 8 vertices already stored, start is 8 and the indices become 8, 9, 10, 10, 11, 8.
    ix[0] = start;
    ix[1] = start + 1;
    ix[2] = start + 2;
    ix[3] = start + 2;
    ix[4] = start + 3;
    ix[5] = start;
}

void VertexHelper::add_ui_vertex_quad(const UIVertex (&quad)[4]) {
    int start = current_vert_count();
    for (auto& v : quad) verts_.push_back(v);
    add_triangle(start, start + 1, start + 2);
    add_triangle(start + 2, start + 3, start);
}

void VertexHelper::add_ui_vertex_stream(const std::vector<UIVertex>& verts, const std::vector<int>& indices) {
    int start = current_vert_count();
    verts_.insert(verts_.end(), verts.begin(), verts.end());
    // With 4 vertices stored beforehand, an incoming index 2 becomes 6.
    for (int i : indices) indices_.push_back(start + i);
}

void VertexHelper::add_ui_vertex_triangle_stream(const std::vector<UIVertex>& verts) {
    int start = current_vert_count();
    verts_.insert(verts_.end(), verts.begin(), verts.end());
    // A trailing partial triangle has no face.
    int whole = int(verts.size()) / 3 * 3;
    // Seven vertices give whole = 6: the seventh is stored, but no index refers to it.
    for (int i = 0; i < whole; ++i) indices_.push_back(start + i);
}

// Expands the indices, so a shared vertex is repeated: a quad with 4 vertices and 6 indices yields
// 6 entries.
void VertexHelper::get_ui_vertex_stream(std::vector<UIVertex>& out) const {
    out.clear();
    out.reserve(indices_.size());
    for (int i : indices_) out.push_back(verts_[size_t(i)]);
}

static void check_index(int index, size_t count) {
    if (index < 0 || size_t(index) >= count)
        throw std::out_of_range("VertexHelper: no vertex " + std::to_string(index) + " of " + std::to_string(count));
}

void VertexHelper::populate_ui_vertex(UIVertex& out, int index) const {
    check_index(index, verts_.size());
    out = verts_[size_t(index)];
}

void VertexHelper::set_ui_vertex(const UIVertex& v, int index) {
    check_index(index, verts_.size());
    verts_[size_t(index)] = v;
}

void VertexHelper::fill_mesh(Mesh& mesh) const {
    // Tested before the mesh is cleared, so a throw leaves the mesh as it was; 64999 vertices
    // pass.
    if (verts_.size() >= 65000)
        throw std::length_error("VertexHelper: a UI mesh holds fewer than 65000 vertices, not " +
                                std::to_string(verts_.size()));
    mesh.clear();
    mesh.vertices.reserve(verts_.size());
    // Only x and y of uv0 and uv1 are copied; normals, tangents, uv2 and uv3 stay behind.
    for (auto& v : verts_) {
        mesh.vertices.push_back(v.position);
        mesh.uv.push_back({v.uv0.x, v.uv0.y});
        mesh.uv1.push_back({v.uv1.x, v.uv1.y});
        mesh.colors.push_back(to_color(v.color));
    }
    mesh.triangles.assign(indices_.begin(), indices_.end());
}

}  // namespace engine
