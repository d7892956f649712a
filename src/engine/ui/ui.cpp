#include "engine/ui/ui.h"

#include <algorithm>

#include "engine/object/game_object.h"
#include "engine/object/guard.h"
#include "engine/reflect/registry.h"

namespace engine {

int ClickEvent::add_listener(std::function<void()> fn) {
    int id = next_id_++;
    listeners_.emplace_back(id, std::move(fn));
    return id;
}

void ClickEvent::remove_listener(int id) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](auto& l) { return l.first == id; }),
                     listeners_.end());
}

void ClickEvent::invoke() {
    auto copy = listeners_;
    for (auto& [id, fn] : copy)
        if (fn) fn();
}

bool Button::press() {
    if (!is_active_and_enabled() || !interactable) return false;
    guarded(this, [this] { on_click.invoke(); });
    return true;
}

namespace {
void add_click(Button* b, std::function<void()> fn) { b->on_click.add_listener(std::move(fn)); }
void clear_clicks(Button* b) { b->on_click.remove_all_listeners(); }
}  // namespace

void register_ui_types() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    Class<Canvas>::make<Behaviour>("Canvas")
        .field<&Canvas::sorting_order>("sortingOrder", true)
        .field<&Canvas::override_sorting>("overrideSorting", true);
    Class<Graphic>::make<Behaviour>("Graphic")
        .field<&Graphic::color>("color", true)
        .field<&Graphic::raycast_target>("raycastTarget", true);
    Class<Image>::make<Graphic>("Image")
        .field<&Image::sprite>("sprite", true)
        .field<&Image::fill_amount>("fillAmount", true);
    Class<Button>::make<Behaviour>("Button")
        .field<&Button::interactable>("interactable", true)
        .method<&add_click>("AddClickListener")
        .method<&clear_clicks>("RemoveAllClickListeners")
        .method<&Button::press>("Press");
}

}  // namespace engine
