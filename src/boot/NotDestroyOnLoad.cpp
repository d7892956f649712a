/*
 * Asks the world, on creation, to keep this object across scene loads.
 */
#include "boot/NotDestroyOnLoad.h"

#include "engine/reflect/patch.h"
#include "engine/scene/world.h"

void NotDestroyOnLoad::awake() {
    ENGINE_PATCH(&NotDestroyOnLoad::awake);
    engine::World::get().dont_destroy_on_load(game_object());
}
