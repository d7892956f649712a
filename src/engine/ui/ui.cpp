#include "engine/ui/ui.h"

#include <algorithm>

#include "engine/object/game_object.h"
#include "engine/object/guard.h"
#include "engine/reflect/registry.h"

namespace engine {

bool Button::press() {
    if (!is_active_and_enabled() || !interactable) return false;
    guarded(this, [this] { on_click->invoke(); });
    return true;
}

namespace {
ButtonClickedEvent* on_click_of(Button* b) { return b->on_click.get(); }
}  // namespace

void register_ui_types() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    register_event_types();
    Class<Button>::make<Behaviour>("Button")
        .field<&Button::interactable>("interactable", true)
        .property<&on_click_of>("onClick", true)
        .method<&Button::press>("Press");
}

}  // namespace engine
