/*
 * A press raycasts for the first permitted object under the pointer and stores it in _target; the
 * up, exit, click and drag events that follow go to that stored target, not to whatever lies under
 * the pointer by then. Each event climbs from the target through its parents until one handles it.
 * A click, or the end of a drag in the drag type, drops the target, and the next press chooses
 * afresh.
 */
#include "ui/GuideClickPierce.h"

#include <algorithm>

#include "core/CUtil.h"
#include "core/OrluneLog.h"
#include "engine/object/transform.h"
#include "engine/reflect/patch.h"

using engine::EventHandlerKind;
using engine::GameObject;

bool GuideClickPierce::Excluded(const GameObject* go) const {
    return std::any_of(excludedObjects.begin(), excludedObjects.end(), [go](auto& x) { return x.get() == go; });
}

bool GuideClickPierce::Forward(engine::PointerEventData& e, EventHandlerKind kind) {
    // With no live target the walk starts at null and the result is false, so the up, exit and
    // click handlers can call this without testing _target.
    for (auto* t = _target.live() ? _target->transform() : nullptr; t; t = t->parent()) {
        auto* go = t->game_object();
        if (Excluded(go)) continue;
        if (engine::execute_events::execute(go, e, kind)) return true;
    }
    return false;
}

bool GuideClickPierce::CanHandle(EventHandlerKind kind) const {
    for (auto* t = _target.live() ? _target->transform() : nullptr; t; t = t->parent())
        if (!Excluded(t->game_object()) && engine::execute_events::can_handle(t->game_object(), kind)) return true;
    return false;
}

void GuideClickPierce::SetOwnClick(std::function<void()> act) {
    ENGINE_PATCH(&GuideClickPierce::SetOwnClick, act);
    _ownClick = std::move(act);
}

void GuideClickPierce::Clear() {
    ENGINE_PATCH(&GuideClickPierce::Clear);
    _ownClick = nullptr;
}

void GuideClickPierce::on_destroy() {
    ENGINE_PATCH(&GuideClickPierce::on_destroy);
    Clear();
}

void GuideClickPierce::OnPointerDown(engine::PointerEventData* e) {
    ENGINE_PATCH(&GuideClickPierce::OnPointerDown, e);
    if (!e) return;
    int m = CUtil::GetUiSortingOrder(game_object());
    // Dropped before the search, so a press that finds nothing leaves no earlier target for the
    // events after it.
    _target.reset();
    if (auto* system = engine::EventSystem::current()) system->raycast_all(*e, _hits);
    for (auto& hit : _hits) {
        auto* go = hit.game_object.live();
        // Objects sorted above the overlay are passed over, equal orders are accepted: with the
        // overlay at 100, a hit at 120 is skipped and one at 100 or 80 is taken.
        if (!go || go == game_object() || Excluded(go) || CUtil::GetUiSortingOrder(go) > m) continue;
        _target = engine::Ref<GameObject>(go);
        break;
    }
    _hits.clear();
    if (!_target) {
        OrluneLog::LogErrorFormat("ClickPierce.OnPointerDown, NOT get click target!");
        return;
    }
    Forward(*e, EventHandlerKind::pointer_down);
}

void GuideClickPierce::OnPointerUp(engine::PointerEventData* e) {
    ENGINE_PATCH(&GuideClickPierce::OnPointerUp, e);
    if (e) Forward(*e, EventHandlerKind::pointer_up);
}

void GuideClickPierce::OnPointerExit(engine::PointerEventData* e) {
    ENGINE_PATCH(&GuideClickPierce::OnPointerExit, e);
    if (e) Forward(*e, EventHandlerKind::pointer_exit);
}

void GuideClickPierce::OnPointerClick(engine::PointerEventData* e) {
    ENGINE_PATCH(&GuideClickPierce::OnPointerClick, e);
    // An upper bound, so types 0, 1 and 2 forward the click while 3 and 4 do not.
    if (e && OpType <= int(GuideOpType::EvClick)) {
        // WeakClick runs the own action wherever the press landed; the other types need a click
        // handler in the target's chain. The action runs before the click is forwarded.
        if (_ownClick && (OpType == int(GuideOpType::WeakClick) || CanHandle(EventHandlerKind::pointer_click)))
            _ownClick();
        Forward(*e, EventHandlerKind::pointer_click);
    }
    _target.reset();
}

void GuideClickPierce::OnBeginDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&GuideClickPierce::OnBeginDrag, e);
    if (e && OpType == int(GuideOpType::EvDrag) && _target) Forward(*e, EventHandlerKind::begin_drag);
}

void GuideClickPierce::OnDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&GuideClickPierce::OnDrag, e);
    if (e && OpType == int(GuideOpType::EvDrag) && _target) Forward(*e, EventHandlerKind::drag);
}

void GuideClickPierce::OnEndDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&GuideClickPierce::OnEndDrag, e);
    if (e && OpType == int(GuideOpType::EvDrag) && _target) {
        Forward(*e, EventHandlerKind::end_drag);
        _target.reset();
    }
}
