/*
 * Passes each accepted press, drag and release to its delegate first and then to the scroll view,
 * if that is live. In single mode the id stored on the way down decides which later events are
 * accepted.
 */
#include "ui/DragButton.h"

#include "engine/reflect/patch.h"

void DragButton::start() {
    ENGINE_PATCH(&DragButton::start);
    pointerId = NoPointer;
}

void DragButton::OnPointerDown(engine::PointerEventData* e) {
    ENGINE_PATCH(&DragButton::OnPointerDown, e);
    if (!e) return;
    Button::on_pointer_down(*e);
    // A second finger still gets the base button's handling above, but it neither replaces the
    // followed pointer nor reaches the delegates.
    if (singelMode && pointerId != NoPointer) return;
    pointerId = e->pointer_id;
    if (OnDownDelegate) OnDownDelegate(e);
    if (auto* s = scroll.live()) s->on_begin_drag(*e);
}

void DragButton::OnPointerUp(engine::PointerEventData* e) {
    ENGINE_PATCH(&DragButton::OnPointerUp, e);
    if (!e) return;
    Button::on_pointer_up(*e);
    if (singelMode && e->pointer_id != pointerId) return;
    pointerId = NoPointer;
    // The scripts may never have set it.
    if (OnUpDelegate) OnUpDelegate(e);
    if (auto* s = scroll.live()) s->on_end_drag(*e);
}

void DragButton::OnDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&DragButton::OnDrag, e);
    if (!e) return;
    if (singelMode && e->pointer_id != pointerId) return;
    if (OnDragDelegate) OnDragDelegate(e);
    if (auto* s = scroll.live()) s->on_drag(*e);
}
