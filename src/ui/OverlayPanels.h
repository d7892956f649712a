#pragma once
// What the overlay panels share: making one from a built-in or a bundle template, taking the
// place of the one before, and moving it under the UI root.
#include <string_view>

#include "engine/object/game_object.h"

namespace overlay {

// The built-in template's copy under parent, local placement kept, inactive and named; none,
// with the engine's error line, when the template is missing.
engine::GameObject* FromResources(std::string_view resource, std::string_view name, engine::Transform* parent);
// The bundle template's copy, inactive and named; none, with an error line that names who
// asked, when the bundle manager has not finished starting or the template is missing.
engine::GameObject* FromBundle(std::string_view who, std::string_view path, std::string_view name);
// Moves the object under parent keeping its world placement, then scale 1, position 0, size delta 0.
void SetParent(engine::GameObject* go, engine::Transform* parent);

// The new object's overlay takes the place of the current one, whose object is destroyed only
// now that its replacement exists. An object without the overlay is destroyed and changes nothing.
template <class T>
void Replace(engine::Ref<T>& current, engine::GameObject* made, std::string_view who);

}  // namespace overlay

// Registers the overlays, the tip items, the sound notice, the tap feedback and the frame-rate
// overlay; called by the UI toolkit's registration.
void register_overlay_panel_types();

#include "engine/log/log.h"
#include "engine/scene/world.h"

template <class T>
void overlay::Replace(engine::Ref<T>& current, engine::GameObject* made, std::string_view who) {
    if (!made) return;
    auto* panel = made->template get_component<T>();
    if (!panel) {
        engine::log_error(std::string(who) + ", NOT find the overlay component on " + made->name());
        engine::destroy(made);
        return;
    }
    if (auto* old = current.live(); old && old->game_object() != made) engine::destroy(old->game_object());
    current = engine::Ref<T>(panel);
}
