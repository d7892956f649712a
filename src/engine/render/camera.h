#pragma once
// A camera; headless, it keeps only what the framework reads of it.
#include "engine/object/component.h"

namespace engine {

class Camera : public Behaviour {
    ENGINE_CLASS(Camera)
public:
    int culling_mask = -1;
    float depth = 0;
};

// Registers Camera for documents and scripts; safe to call more than once.
void register_camera_type();

}  // namespace engine
