/*
 * Behaviours that drive materials, particles, skeletons, meshes and scenery from their own engine
 * callbacks, with no calls between the components. Most collect what they act on once, in awake or
 * on_enable, keep it in Ref fields and test each Ref before use. The per-frame work then runs in
 * update or, for the curve animation, in a routine. The registration at the end makes the classes
 * and their fields known by name, so that templates can carry them.
 */
#include "presentation/effects/EffectComponents.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/OrluneLog.h"
#include "engine/app/app.h"
#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/reflect/registry.h"
#include "engine/render/renderer.h"
#include "engine/ui/graphic.h"

using namespace engine;

// A Graphic decides alone: when the object has one, its material is the answer even if that is
// null, and the Renderer is not asked.
Material* effect_material_of(GameObject& go) {
    if (auto* g = go.get_component<Graphic>()) return g->material();
    if (auto* r = go.get_component<Renderer>()) return r->material();
    return nullptr;
}

// The material is looked up only here, so one swapped in while the component is enabled is not
// picked up until the next enable.
void MaterialPropSetter::on_enable() { _material = Ref<Material>(effect_material_of(*game_object())); }

void MaterialPropSetter::update() {
    if (!_material) return;
    // An empty name leaves its slot unused, so one component can hold a single value.
    if (!propName1.empty()) _material->set_float(propName1, propValue1);
    if (!propName2.empty()) _material->set_float(propName2, propValue2);
}

void MaterialPropAnimator::on_enable() {
    _material = Ref<Material>(effect_material_of(*game_object()));
    if (!_material) {
        OrluneLog::LogErrorFormat(this, "MaterialPropAnimator.OnEnable, NOT find material");
        return;
    }
    // Stopping first keeps a second enable from running two routines on the same material; the
    // animation starts again at time 0.
    stop_all_routines(*this);
    start_routine(*this, AnimateProperties());
}

Routine MaterialPropAnimator::AnimateProperties() {
    float t = 0;
    for (;;) {
        // Names and curves pair up by index, and entries beyond the shorter list are ignored. With
        // no pairs the routine ends on its first pass.
        size_t n = std::min(propNames.size(), curves.size());
        bool finished = true;
        for (size_t i = 0; i < n; ++i) {
            _material->set_float(propNames[i], curves[i].evaluate(t));
            // A curve counts as finished only once t is past its end, so its end value is written
            // before the routine stops. With an end at 1 and frames of 0.5, the passes are 0, 0.5,
            // 1 and 1.5, and the last one finishes.
            if (!(curves[i].end_time() < t)) finished = false;
        }
        if (finished) co_return;
        t += App::get().time().delta_time;
        co_yield end_of_frame;
    }
}

void ParticleSystemColorReverse::awake() {
    // Active objects only, judged by their own flags: the hierarchy's state is still being
    // updated while this one wakes.
    auto active_below = [this](GameObject* go) {
        // Walks up from the particle system and stops at this object, whose own flag is not
        // tested.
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
    // Leaves the -1 that keeps update() idle, which starts the first wait.
    flips_ = 0;
    waited_ = 0;
}

// The routine's two waits of delay seconds of game time, one flip after each.
void ParticleSystemColorReverse::update() {
    if (flips_ < 0 || flips_ >= 2) return;
    waited_ += App::get().time().delta_time;
    if (waited_ < delay) return;
    // Time beyond the delay is dropped. With delay 1 and frames of 0.3, the first flip comes at
    // 1.2 and the second 1.2 later, at 2.4.
    waited_ = 0;
    ++flips_;
    for (auto& m : _particleMaterials)
        if (m) Flip(*m);
}

// The bitwise complement undoes itself: 0 becomes -1, and the second flip turns -1 back into 0.
void ParticleSystemColorReverse::Flip(Material& m) { m.set_float("_fanse", float(~m.get_int("_fanse"))); }

void EffectPauseGroup::awake() {
    // The list is made once, with inactive children included; particle systems added later are not
    // paused or played by this group.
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

void EffectReplayGroup::awake() {
    for (SkeletonAnimation* s : game_object()->get_components_in_children<SkeletonAnimation>(true)) _spines.emplace_back(s);
}

void EffectReplayGroup::on_enable() {
    for (auto& s : _spines) {
        // Skeletons with no animation name or that are not valid are passed over, so one
        // incomplete child does not keep the rest from restarting.
        if (!s || s->animation_name.empty() || !s->valid()) continue;
        skeleton::AnimationState* state = s->animation_state();
        if (!state) continue;
        // Looked up by name first, so a name the skeleton data lacks leaves the current animation
        // running.
        const skeleton::Animation* anim = state->data().skeleton_data().find_animation(s->animation_name);
        if (anim) state->set_animation(0, anim, s->loop);
    }
}

// Each grid point gives one quad of 4 vertices and 6 indices: a count of 10 makes 1000 quads, 4000
// vertices and 6000 indices. A count of 0 passes the check and gives a mesh without vertices.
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
    // Half the grid's width, which centres it: for n = 10, c is 4.5 and the coordinates run from
    // -4.5 to 4.5.
    float c = float(n - 1) / 2;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            for (int64_t k = 0; k < n; ++k) {
                Vector3 p{float(k) - c, float(j) - c, float(i) - c};
                int q = int(mesh->vertices.size());
                // All four corners lie on the same point and differ only in uv, so the quad has no
                // area until a shader spreads the corners.
                for (int v = 0; v < 4; ++v) mesh->vertices.push_back(p);
                mesh->uv.insert(mesh->uv.end(), {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
                mesh->triangles.insert(mesh->triangles.end(), {q, q + 1, q + 2, q + 2, q + 1, q + 3});
            }
    // The bounds come from the size argument, not from the vertices, which span only the unit
    // grid.
    mesh->set_bounds({{0, 0, 0}, size});
    mesh->upload_mesh_data(true);
    return mesh;
}

void FallMesh::assign() {
    Ref<Mesh> mesh = BuildMesh(size, count);
    // When the mesh was refused, the filter keeps the one it has.
    if (!mesh) return;
    if (auto* f = game_object()->get_component<MeshFilter>()) f->set_shared_mesh(mesh.get());
}

void FallMesh::start() { assign(); }

void FallMesh::update() {
    if (!test) return;
    // Cleared before the rebuild, so each time test is set gives one rebuild.
    test = false;
    assign();
}

namespace {
// Moves the whole row by speed once per call, not scaled by frame time, then recycles at most one
// segment. current names the segment expected to leave next, so the row has to be listed in the
// order its segments reach the left edge.
void scroll(std::vector<Ref<Transform>>& row, float speed, float step, int& current) {
    for (auto& t : row) {
        if (!t) continue;
        Vector3 p = t->local_position();
        t->set_local_position({p.x + speed, p.y, p.z});
    }
    if (row.empty()) return;  // an empty row scrolls nothing
    // The index can come from a template, so it is brought into range before use: -3 becomes 0,
    // and 7 in a row of 3 becomes 1.
    current = current < 0 ? 0 : current % int(row.size());
    Transform* seg = row[size_t(current)].get();
    if (!seg) return;
    Vector3 p = seg->local_position();
    if (p.x >= -14) return;
    // The segment jumps by the length of the whole row, which puts it behind the last one: with 3
    // segments and step 16, one at -14.5 moves to 33.5. The jump is relative, so the spacing is
    // kept.
    seg->set_local_position({p.x + step * float(row.size()), p.y, p.z});
    current = (current + 1) % int(row.size());
}
}  // namespace

void LoopScene::update() {
    scroll(subScenesFront, speedXFront, stepFront, _currentIndexFront);
    scroll(subScenesBack, speedXBack, stepBack, _currentIndexBack);
}

void register_effect_component_types() {
    // Lets several start-up paths call this while the classes are registered only once.
    static bool done = false;
    if (done) return;
    done = true;
    // Templates carry them; the scripts never reach them.
    using engine::reflect::Class;
    using S = MaterialPropSetter;
    Class<S>::make<Behaviour>("MaterialPropSetter")
        .exported(false)
        .field<&S::propName1>("propName1", true)
        .field<&S::propValue1>("propValue1", true)
        .field<&S::propName2>("propName2", true)
        .field<&S::propValue2>("propValue2", true);
    using A = MaterialPropAnimator;
    Class<A>::make<Behaviour>("MaterialPropAnimator")
        .exported(false)
        .field<&A::propNames>("propNames", true)
        .field<&A::curves>("curves", true);
    using R = ParticleSystemColorReverse;
    Class<R>::make<Behaviour>("ParticleSystemColorReverse")
        .exported(false)
        .field<&R::delay>("delay", true)
        .field<&R::duration>("duration", true);
    Class<EffectPauseGroup>::make<Behaviour>("EffectPauseGroup").exported(false);
    Class<EffectReplayGroup>::make<Behaviour>("EffectReplayGroup").exported(false);
    using F = FallMesh;
    Class<F>::make<Behaviour>("FallMesh")
        .exported(false)
        .field<&F::size>("size", true)
        .field<&F::count>("count", true)
        .field<&F::test>("test", true);
    using L = LoopScene;
    Class<L>::make<Behaviour>("LoopScene")
        .exported(false)
        .field<&L::speedXBack>("speedXBack", true)
        .field<&L::stepBack>("stepBack", true)
        .field<&L::subScenesBack>("subScenesBack", true)
        .field<&L::_currentIndexBack>("_currentIndexBack", true)
        .field<&L::speedXFront>("speedXFront", true)
        .field<&L::stepFront>("stepFront", true)
        .field<&L::subScenesFront>("subScenesFront", true)
        .field<&L::_currentIndexFront>("_currentIndexFront", true);
}
