#pragma once
// Lights as far as the pipeline reads them: the scene's sun gives effects a direction and colour.
#include "engine/math/math.h"
#include "engine/object/component.h"

namespace engine {

enum class LightType { spot = 0, directional = 1, point = 2 };

class Light : public Behaviour {
    ENGINE_CLASS(Light)
public:
    LightType type = LightType::directional;
    Color color = Color::white();
    float intensity = 1;

    // The sun set for the scene, else the first enabled directional light; none without one.
    static Light* sun();
    static void set_sun(Light* light);

    void on_enable() override;
    void on_disable() override;
};

// Registers Light for documents and scripts; safe to call more than once.
void register_light_type();

}  // namespace engine
