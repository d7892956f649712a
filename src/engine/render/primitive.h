#pragma once
// Primitive objects: a scene object with a mesh filter on a built-in mesh and a mesh renderer.
#include "engine/object/game_object.h"

namespace engine {

enum class PrimitiveType { sphere = 0 };

// "Sphere": radius 0.5 around the object's origin, drawn with an "Unlit/Color" material.
Ref<GameObject> create_primitive(PrimitiveType type);

}  // namespace engine
