#pragma once
// Copies of object trees (object templates and live objects), with references inside the tree remapped.
#include "engine/object/game_object.h"

namespace engine {

// The copy is named like the original plus "(Clone)". Under parent when given (the local
// placement kept unless world_position_stays), else at the root of the active scene.
Ref<GameObject> instantiate(GameObject* original, Transform* parent = nullptr, bool world_position_stays = false);
// A copy of the component's whole object; answers the copy's matching component.
Component* instantiate(Component* original, Transform* parent = nullptr, bool world_position_stays = false);

}  // namespace engine
