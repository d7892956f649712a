/*
 * Keeps siblings ordered by layer. A UiLayer looks up the sorter on its parent when it awakes and
 * each time it is enabled, and asks for a new order on enabling and on a change of its layer. The
 * sorter stores nothing: it reads the children's layers afresh and moves them in place.
 */
#include "ui/UiChildSorter.h"

#include <vector>

#include "engine/object/game_object.h"
#include "engine/object/transform.h"
#include "engine/reflect/patch.h"

using engine::Ref;

void UiChildSorter::Resort() {
    ENGINE_PATCH(&UiChildSorter::Resort);
    auto* t = transform();
    int n = t->child_count();
    // Selection of the lowest to the back, from the last place forward: equal layers keep
    // their order because the earliest of them is picked first.
    for (int r = n - 1; r >= 0; --r) {
        int pick = 0;
        auto* first = t->child(0)->game_object()->get_component<UiLayer>();
        int lowest = first ? first->get_layer() : 0;
        for (int i = 1; i <= r; ++i) {
            auto* layer = t->child(i)->game_object()->get_component<UiLayer>();
            if (layer && layer->get_layer() < lowest) {
                lowest = layer->get_layer();
                pick = i;
            }
        }
        // With layers A2, B1, C1, B goes to the end (A C B), then C as the lowest of the first two
        // (A B C), then A (B C A). The result is 1, 1, 2 with B still before C.
        t->child(pick)->set_as_last_sibling();
    }
}

UiChildSorter* UiLayer::FindSorter() const {
    auto* parent = transform()->parent();
    return parent ? parent->game_object()->get_component<UiChildSorter>() : nullptr;
}

int UiLayer::get_layer() const {
    ENGINE_PATCH(&UiLayer::get_layer);
    return _layer;
}

void UiLayer::set_layer(int value) {
    ENGINE_PATCH(&UiLayer::set_layer, value);
    // Stored first, because Resort reads it back through get_layer. Without a sorter the value is
    // only stored.
    _layer = value;
    if (auto* s = _sorter.live()) s->Resort();
}

void UiLayer::awake() {
    ENGINE_PATCH(&UiLayer::awake);
    _sorter = Ref<UiChildSorter>(FindSorter());
}

void UiLayer::on_enable() {
    ENGINE_PATCH(&UiLayer::on_enable);
    // Looked up again because the parent may have changed since awake.
    _sorter = Ref<UiChildSorter>(FindSorter());
    if (auto* s = _sorter.live()) s->Resort();
}
