/*
 * Passes pointer events on to one configured target. Each handler of PointerEventSender checks its
 * own flag, then Send delivers the event and logs an error when the target is gone or has no
 * handler for it. EventHandle is independent of this: it runs a callback on press and takes no
 * action on release or exit.
 */
#include "ui/PointerEventSender.h"

#include "core/OrluneLog.h"
#include "engine/reflect/patch.h"

using engine::EventHandlerKind;

bool PointerEventSender::get_IsDraging() const {
    ENGINE_PATCH(&PointerEventSender::get_IsDraging);
    return _isDraging;
}

// True only when the target handled the event. A null event returns false without an error line.
bool PointerEventSender::Send(engine::PointerEventData* e, EventHandlerKind kind) {
    if (!e) return false;
    auto* t = target.live();
    if (!t) {
        OrluneLog::LogErrorFormat("PointerEventSender.ExecuteEvent<T>, target is NULL");
        return false;
    }
    if (engine::execute_events::execute(t, *e, kind)) return true;
    OrluneLog::LogErrorFormat("PointerEventSender.ExecuteEvent<T>, NOT find handler at {0} for {1}", t, e);
    return false;
}

void PointerEventSender::OnPointerClick(engine::PointerEventData* e) {
    ENGINE_PATCH(&PointerEventSender::OnPointerClick, e);
    if (PointerClick) Send(e, EventHandlerKind::pointer_click);
}

void PointerEventSender::OnBeginDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&PointerEventSender::OnBeginDrag, e);
    // The state is set only after the target has taken the begin event, so a drag it did not
    // handle is not reported as running. With the flag off, Send is skipped and logs nothing.
    if (BeginDrag && Send(e, EventHandlerKind::begin_drag)) _isDraging = true;
}

void PointerEventSender::OnDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&PointerEventSender::OnDrag, e);
    // Does not depend on _isDraging: moves are sent even when the begin event was not.
    if (Drag) Send(e, EventHandlerKind::drag);
}

void PointerEventSender::OnEndDrag(engine::PointerEventData* e) {
    ENGINE_PATCH(&PointerEventSender::OnEndDrag, e);
    if (EndDrag && Send(e, EventHandlerKind::end_drag)) _isDraging = false;
}

void PointerEventSender::OnPointerDown(engine::PointerEventData* e) {
    ENGINE_PATCH(&PointerEventSender::OnPointerDown, e);
    if (PointerDown) Send(e, EventHandlerKind::pointer_down);
}

void PointerEventSender::OnPointerUp(engine::PointerEventData* e) {
    ENGINE_PATCH(&PointerEventSender::OnPointerUp, e);
    if (PointerUp) Send(e, EventHandlerKind::pointer_up);
}

void PointerEventSender::OnPointerExit(engine::PointerEventData* e) {
    ENGINE_PATCH(&PointerEventSender::OnPointerExit, e);
    if (PointerExit) Send(e, EventHandlerKind::pointer_exit);
}

void EventHandle::OnPointerDown(engine::PointerEventData* e) {
    ENGINE_PATCH(&EventHandle::OnPointerDown, e);
    // The event is not read, so the callback gets 0 for every press.
    if (onPressAction) onPressAction(0);
}

void EventHandle::OnPointerUp(engine::PointerEventData* e) { ENGINE_PATCH(&EventHandle::OnPointerUp, e); }

void EventHandle::OnPointerExit(engine::PointerEventData* e) { ENGINE_PATCH(&EventHandle::OnPointerExit, e); }
