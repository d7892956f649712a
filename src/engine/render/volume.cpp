/*
 * Blends the settings of enabled volumes into one shared stack for a given point. Volumes enter a
 * registry when enabled and leave it when disabled. Each update first resets the stack to its
 * defaults, then applies the volumes from low to high priority, weighted by their own weight and
 * by the point's distance from their box. Readers of the stack see the result of the latest
 * update.
 */
#include "engine/render/volume.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/log/log.h"
#include "engine/object/game_object.h"
#include "engine/object/transform.h"

namespace engine {

// The registry holds plain pointers and owns nothing, so on_disable must run before a volume goes
// away.
void Volume::on_enable() { VolumeManager::registry().push_back(this); }

void Volume::on_disable() {
    auto& r = VolumeManager::registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

std::vector<Volume*>& VolumeManager::registry() {
    static std::vector<Volume*> r;
    return r;
}

const std::vector<Volume*>& VolumeManager::volumes() { return registry(); }

VolumeStack& VolumeManager::stack() {
    static VolumeStack s;
    return s;
}

namespace {

// 1 inside the box, fading to 0 over blend_distance outside it.
float reach(const Volume& v, Vector3 point) {
    // The box follows the transform's position only; rotation and scale are not applied. With a
    // half width of 2, a point 5 away along x has a gap of 3, and a blend distance of 6 gives 0.5.
    if (v.is_global) return 1;
    Vector3 c = v.transform()->position();
    c = {c.x + v.center.x, c.y + v.center.y, c.z + v.center.z};
    auto gap = [](float p, float centre, float half) { return std::max(0.0f, std::fabs(p - centre) - half); };
    float dx = gap(point.x, c.x, v.size.x * 0.5f), dy = gap(point.y, c.y, v.size.y * 0.5f),
          dz = gap(point.z, c.z, v.size.z * 0.5f);
    float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (d <= 0) return 1;
    // Testing for a zero blend distance first also keeps the division below from dividing by zero.
    if (v.blend_distance <= 0 || d >= v.blend_distance) return 0;
    return 1 - d / v.blend_distance;
}

}  // namespace

void VolumeManager::update(Vector3 point, int layer_mask) {
    VolumeStack& s = stack();
    for (auto& [type, slot] : s.components_) {
        auto cur = slot.current->parameters(), def = slot.defaults->parameters();
        for (size_t i = 0; i < cur.size() && i < def.size(); ++i) {
            // Without this reset, values from volumes that no longer reach the point would linger.
            cur[i]->set_from(*def[i]);
            cur[i]->override_state = def[i]->override_state;
        }
        slot.current->active = slot.defaults->active;
    }
    // Sorts a copy, so the registry keeps its enabling order, which the stable sort uses to settle
    // equal priorities.
    std::vector<Volume*> order = registry();
    std::stable_sort(order.begin(), order.end(), [](Volume* a, Volume* b) { return a->priority < b->priority; });
    for (Volume* v : order) {
        // The layer number selects one mask bit: layer 5 needs bit value 32.
        if (!v->is_active_and_enabled() || (layer_mask & (1 << (v->game_object()->layer() & 31))) == 0) continue;
        if (!std::isfinite(v->weight)) {
            log_error(fmt::format("Volume: weight of {} is not a number; skipped", v->game_object()->name()), v);
            continue;
        }
        float t = std::clamp(v->weight, 0.0f, 1.0f) * reach(*v, point);
        if (t <= 0) continue;
        for (auto& comp : v->profile) {
            if (!comp || !comp->active) continue;
            VolumeComponent& c = *comp;
            auto it = s.components_.find(std::type_index(typeid(c)));
            if (it == s.components_.end()) continue;  // a type nobody reads
            auto to = comp->parameters(), cur = it->second.current->parameters();
            // Parameters are paired by position, so both lists must come in the same order.
            for (size_t i = 0; i < to.size() && i < cur.size(); ++i) {
                if (!to[i]->override_state) continue;
                // Blends onto what lower priorities left, so later volumes have the last word.
                cur[i]->blend_from(*to[i], t);
                cur[i]->override_state = true;
            }
        }
    }
}

void register_volume_type() {
    static bool done = false;
    if (done) return;
    done = true;
    using V = Volume;
    reflect::Class<V>::make<Behaviour>("Volume")
        .no_patch()
        .field<&V::is_global>("isGlobal", true)
        .field<&V::weight>("weight", true)
        .field<&V::priority>("priority", true)
        .field<&V::blend_distance>("blendDistance", true);
}

}  // namespace engine
