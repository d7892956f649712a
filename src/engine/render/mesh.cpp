/*
 * Computes a mesh's bounding box on demand and exposes its streams to scripts. The accessors pass
 * whole vectors by value, so a script edits a copy and must assign it back before bounds() or a
 * reader of the mesh sees the change. Registration binds those accessors once per process.
 */
#include "engine/render/mesh.h"

#include <algorithm>

namespace engine {

// A box given to set_bounds wins over the vertices; otherwise every call scans them all, as
// nothing is cached. Size is the full extent: x from -1 to 3 gives centre 1 and size 4.
Mesh::Bounds Mesh::bounds() const {
    if (has_bounds_) return bounds_;
    if (vertices.empty()) return {};
    Vector3 lo = vertices[0], hi = vertices[0];
    for (auto& v : vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    return {(lo + hi) * 0.5f, hi - lo};
}

}  // namespace engine

namespace engine {

namespace {

std::vector<Vector3> get_vertices(Mesh* m) { return m->vertices; }
void set_vertices(Mesh* m, std::vector<Vector3> v) { m->vertices = std::move(v); }
std::vector<Vector2> get_uv(Mesh* m) { return m->uv; }
void set_uv(Mesh* m, std::vector<Vector2> v) { m->uv = std::move(v); }
// Scripts count the streams from one, so their "uv2" is uv1 here.
std::vector<Vector2> get_uv2(Mesh* m) { return m->uv1; }
void set_uv2(Mesh* m, std::vector<Vector2> v) { m->uv1 = std::move(v); }
std::vector<Color> get_colors(Mesh* m) { return m->colors; }
void set_colors(Mesh* m, std::vector<Color> v) { m->colors = std::move(v); }
std::vector<int> get_triangles(Mesh* m) { return m->triangles; }
void set_triangles(Mesh* m, std::vector<int> v) { m->triangles = std::move(v); }
std::string mesh_name(Mesh* m) { return m->name(); }
void mesh_set_name(Mesh* m, std::string n) { m->set_name(std::move(n)); }

}  // namespace

void register_mesh_type() {
    static bool done = false;
    if (done) return;
    done = true;
    reflect::Class<Mesh>::make<Object>("Mesh")
        .ctor<>()
        .property<&mesh_name, &mesh_set_name>("name")
        .property<&get_vertices, &set_vertices>("vertices")
        .property<&get_uv, &set_uv>("uv")
        .property<&get_uv2, &set_uv2>("uv2")
        .property<&get_colors, &set_colors>("colors")
        .property<&get_triangles, &set_triangles>("triangles")
        .property<&Mesh::vertex_count>("vertexCount")
        .method<&Mesh::clear>("Clear");
}

}  // namespace engine
