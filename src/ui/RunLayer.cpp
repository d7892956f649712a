/*
 * Applies the two stored sorting orders to an object's renderers when called.
 */
#include "ui/RunLayer.h"

#include "engine/object/game_object.h"
#include "engine/reflect/patch.h"
#include "engine/render/renderer.h"

void RunLayer::ResetChildRenderLayer() {
    ENGINE_PATCH(&RunLayer::ResetChildRenderLayer);
    for (auto* r : game_object()->get_components_in_children<engine::Renderer>(false)) r->set_sorting_order(renderLayer);
    // Runs after the loop so that posLayer replaces any renderLayer the loop gave this renderer.
    if (auto* own = game_object()->get_component<engine::Renderer>()) own->set_sorting_order(posLayer);
}
