#include "engine/render/light.h"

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

}  // namespace engine
