/*
 * Forwards pointer events from a covering layer to objects under it. FindBelow picks a target by
 * raycast: OnPointerDown stores the button that release and click then use, and OnBeginDrag
 * decides once per gesture between a vertical drag, passed to a scroll view, and a horizontal one,
 * whose direction OnEndDrag reports. While _dragging is set, clicks are not forwarded.
 */
#include "ui/Pierce.h"

#include <cmath>

#include "core/CUtil.h"
#include "engine/reflect/patch.h"
#include "engine/ui/scroll_rect.h"

using engine::EventHandlerKind;
using engine::execute_events::execute;

template <class T>
engine::GameObject* Pierce::FindBelow(engine::PointerEventData& e) {
    auto* system = engine::EventSystem::current();
    if (!system) return nullptr;
    int m = CUtil::GetUiSortingOrder(game_object());
    system->raycast_all(e, _hits);
    engine::GameObject* found = nullptr;
    for (auto& hit : _hits) {
        auto* go = hit.game_object.live();
        if (!go || go == game_object() || !go->get_component<T>()) continue;
        // Hits above the layer are passed over and do not end the search: on a layer of order 5, a
        // button at 8 is skipped and one at 5 behind it is taken.
        if (CUtil::GetUiSortingOrder(go) > m) continue;
        found = go;
        break;
    }
    _hits.clear();
    return found;
}

void Pierce::OnPointerDown(engine::PointerEventData* e) {
    ENGINE_PATCH(&Pierce::OnPointerDown, e);
    if (!e) return;
    Selectable::on_pointer_down(*e);
    _clickTarget = engine::Ref<engine::GameObject>(FindBelow<engine::Button>(*e));
    if (auto* t = _clickTarget.live()) execute(t, *e, EventHandlerKind::pointer_down);
}

void Pierce::OnPointerUp(engine::PointerEventData* e) {
    ENGINE_PATCH(&Pierce::OnPointerUp, e);
    if (!e) return;
    Selectable::on_pointer_up(*e);
    if (auto* t = _clickTarget.live()) execute(t, *e, EventHandlerKind::pointer_up);
}

void Pierce::OnPointerClick(engine::PointerEventData* e) {
    ENGINE_PATCH(&Pierce::OnPointerClick, e);
    // Taken out before the checks, so one press yields at most one click even when a check rejects
    // it.
    auto target = std::move(_clickTarget);
    _clickTarget.reset();
    auto* t = target.live();
    auto* system = engine::EventSystem::current();
    if (!e || !t || _dragging || !system) return;
    // Only while the finger is still over it.
    system->raycast_all(*e, _hits);
    bool under = false;
    for (auto& hit : _hits)
        if (hit.game_object.get() == t && t != game_object()) under = true;
    _hits.clear();
    if (under) execute(t, *e, EventHandlerKind::pointer_click);
}

void Pierce::OnBeginDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&Pierce::OnBeginDrag, e);
    if (!e) return;
    // A tie counts as horizontal: a delta of (3, -3) is tracked as a swipe, while (3, -4) looks
    // for a scroll view.
    _vertical = std::fabs(e->delta.y) > std::fabs(e->delta.x);
    _dragTarget.reset();
    _dragging = true;
    if (_vertical) {
        _dragTarget = engine::Ref<engine::GameObject>(FindBelow<engine::ScrollRect>(*e));
        if (auto* t = _dragTarget.live()) execute(t, *e, EventHandlerKind::begin_drag);
    } else {
        _lastDir = 0;
        _lastX = e->position.x;
    }
}

void Pierce::OnDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&Pierce::OnDrag, e);
    if (!e) return;
    if (_dragTarget) {
        execute(_dragTarget.get(), *e, EventHandlerKind::drag);
    } else if (!_vertical && onHorzDragEnd) {
        float d = e->position.x - _lastX;
        // Smaller moves leave _lastX alone and so add up until they count. The direction is that
        // of the last counted move, not of the whole swipe: x going 100, 140, 130 ends with -1.
        if (std::fabs(d) > 0.1f) {
            _lastDir = d > 0 ? 1 : -1;
            _lastX = e->position.x;
        }
    }
}

void Pierce::OnEndDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&Pierce::OnEndDrag, e);
    if (!e) return;
    _dragging = false;
    if (_dragTarget) {
        execute(_dragTarget.get(), *e, EventHandlerKind::end_drag);
    } else if (!_vertical && onHorzDragEnd && _lastDir != 0) {
        onHorzDragEnd(_lastDir);
    }
    _dragTarget.reset();
}

void Pierce::Clear() {
    ENGINE_PATCH(&Pierce::Clear);
    onHorzDragEnd = nullptr;
}

void Pierce::on_destroy() {
    ENGINE_PATCH(&Pierce::on_destroy);
    Clear();
    Selectable::on_destroy();
}
