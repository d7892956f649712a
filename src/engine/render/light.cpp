/*
 * Finds the light that acts as the sun: the one given to set_sun() while it is active and enabled,
 * otherwise the earliest enabled directional light in the list that on_enable() and on_disable()
 * keep.
 */
#include "engine/render/light.h"

#include "engine/object/game_object.h"

#include <algorithm>
#include <vector>

namespace engine {

namespace {
std::vector<Light*>& enabled_lights() {
    static std::vector<Light*> v;
    return v;
}
Ref<Light>& chosen() {
    static Ref<Light> l;
    return l;
}
}  // namespace

Light* Light::sun() {
    // The type is not checked here, so a chosen spot or point light counts too. One that is
    // switched off stays chosen and takes over again once enabled.
    if (Light* l = chosen().get(); l && l->is_active_and_enabled()) return l;
    for (Light* l : enabled_lights())
        if (l->type == LightType::directional) return l;
    return nullptr;
}

void Light::set_sun(Light* light) { chosen() = Ref<Light>(light); }

void Light::on_enable() { enabled_lights().push_back(this); }

void Light::on_disable() {
    auto& v = enabled_lights();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void register_light_type() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    Class<LightType>("LightType")
        .value("Spot", LightType::spot)
        .value("Directional", LightType::directional)
        .value("Point", LightType::point);
    Class<Light>::make<Behaviour>("Light")
        .no_patch()
        .field<&Light::type>("type", true)
        .field<&Light::color>("color", true)
        .field<&Light::intensity>("intensity", true);
}

}  // namespace engine
