#include "presentation/effects/EffectComponents.h"

#include <fmt/format.h>

#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/render/renderer.h"
#include "engine/ui/graphic.h"

using namespace engine;

Material* effect_material_of(GameObject& go) {
    if (auto* g = go.get_component<Graphic>()) return g->material();
    if (auto* r = go.get_component<Renderer>()) return r->material();
    return nullptr;
}

void MaterialPropSetter::on_enable() { _material = Ref<Material>(effect_material_of(*game_object())); }

void MaterialPropSetter::update() {
    if (!_material) return;
    if (!propName1.empty()) _material->set_float(propName1, propValue1);
    if (!propName2.empty()) _material->set_float(propName2, propValue2);
}

void ParticleSystemColorReverse::awake() {
    // Active objects only, judged by their own flags: the hierarchy's state is still being
    // updated while this one wakes.
    auto active_below = [this](GameObject* go) {
        for (; go && go != game_object(); go = go->transform()->parent() ? go->transform()->parent()->game_object() : nullptr)
            if (!go->active_self()) return false;
        return true;
    };
    for (ParticleSystem* ps : game_object()->get_components_in_children<ParticleSystem>(true))
        if (!active_below(ps->game_object())) continue;
        else if (auto* r = ps->game_object()->get_component<Renderer>())
            if (Material* m = r->material()) _particleMaterials.emplace_back(m);
}

void ParticleSystemColorReverse::start() {
    flips_ = 0;
    waited_ = 0;
}

// The routine's two waits of delay seconds of game time, one flip after each.
void ParticleSystemColorReverse::update() {
    if (flips_ < 0 || flips_ >= 2) return;
    waited_ += App::get().time().delta_time;
    if (waited_ < delay) return;
    waited_ = 0;
    ++flips_;
    for (auto& m : _particleMaterials)
        if (m) Flip(*m);
}

void ParticleSystemColorReverse::Flip(Material& m) { m.set_float("_fanse", float(~m.get_int("_fanse"))); }

void EffectPauseGroup::awake() {
    for (ParticleSystem* ps : game_object()->get_components_in_children<ParticleSystem>(true)) _particles.emplace_back(ps);
}

void EffectPauseGroup::on_enable() {
    for (auto& ps : _particles)
        if (ps) ps->pause();
}

void EffectPauseGroup::on_disable() {
    for (auto& ps : _particles)
        if (ps) ps->play();
}

Ref<Mesh> FallMesh::BuildMesh(Vector3 size, int count) {
    // 4n^3 passes 32 bits from n = 1025: count in 64 bits and refuse what no mesh holds.
    int64_t n = count;
    int64_t vertices = 4 * n * n * n;
    if (n < 0 || vertices > Mesh::max_vertex_count) {
        log_error(fmt::format("FallMesh: count {} makes {} vertices, more than a mesh holds ({})", count, vertices,
                              Mesh::max_vertex_count));
        return {};
    }
    auto mesh = make_object<Mesh>();
    mesh->set_name("WeatherFall");
    mesh->vertices.reserve(size_t(vertices));
    mesh->uv.reserve(size_t(vertices));
    mesh->triangles.reserve(size_t(6 * n * n * n));
    float c = float(n - 1) / 2;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            for (int64_t k = 0; k < n; ++k) {
                Vector3 p{float(k) - c, float(j) - c, float(i) - c};
                int q = int(mesh->vertices.size());
                for (int v = 0; v < 4; ++v) mesh->vertices.push_back(p);
                mesh->uv.insert(mesh->uv.end(), {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
                mesh->triangles.insert(mesh->triangles.end(), {q, q + 1, q + 2, q + 2, q + 1, q + 3});
            }
    mesh->set_bounds({{0, 0, 0}, size});
    mesh->upload_mesh_data(true);
    return mesh;
}

void FallMesh::assign() {
    Ref<Mesh> mesh = BuildMesh(size, count);
    if (!mesh) return;
    if (auto* f = game_object()->get_component<MeshFilter>()) f->set_shared_mesh(mesh.get());
}

void FallMesh::start() { assign(); }

void FallMesh::update() {
    if (!test) return;
    test = false;
    assign();
}

namespace {
void scroll(std::vector<Ref<Transform>>& row, float speed, float step, int& current) {
    for (auto& t : row) {
        if (!t) continue;
        Vector3 p = t->local_position();
        t->set_local_position({p.x + speed, p.y, p.z});
    }
    if (row.empty()) return;  // an empty row scrolls nothing
    current = current < 0 ? 0 : current % int(row.size());
    Transform* seg = row[size_t(current)].get();
    if (!seg) return;
    Vector3 p = seg->local_position();
    if (p.x >= -14) return;
    seg->set_local_position({p.x + step * float(row.size()), p.y, p.z});
    current = (current + 1) % int(row.size());
}
}  // namespace

void LoopScene::update() {
    scroll(subScenesFront, speedXFront, stepFront, _currentIndexFront);
    scroll(subScenesBack, speedXBack, stepBack, _currentIndexBack);
}
