/*
 * A press starts a countdown that update runs down by frame time, and each expiry fires
 * onLongPress and raises triggerCount. Release and exit stop the countdown but keep the count, so
 * the click handler can still tell a long press from a short one.
 */
#include "ui/LongPressListener.h"

#include "engine/app/app.h"
#include "engine/reflect/patch.h"

void LongPressListener::OnPointerDown(engine::PointerEventData* e) {
    ENGINE_PATCH(&LongPressListener::OnPointerDown, e);
    // The pressed look, as any button shows while held.
    if (e) Selectable::on_pointer_down(*e);
    // Without a positive delay the first repeat waits one interval.
    _timeLeft = dealyTime > 0 ? dealyTime : interval;
    _pressed = true;
    triggerCount = 0;
}

void LongPressListener::OnPointerUp(engine::PointerEventData* e) {
    ENGINE_PATCH(&LongPressListener::OnPointerUp, e);
    if (e) Selectable::on_pointer_up(*e);
    _pressed = false;
}

void LongPressListener::OnPointerExit(engine::PointerEventData* e) {
    ENGINE_PATCH(&LongPressListener::OnPointerExit, e);
    if (e) Selectable::on_pointer_exit(*e);
    _pressed = false;
}

void LongPressListener::OnPointerClick(engine::PointerEventData* e) {
    ENGINE_PATCH(&LongPressListener::OnPointerClick, e);
    if (triggerCount <= 0 && onClick) onClick->invoke();
}

void LongPressListener::ResetState() {
    ENGINE_PATCH(&LongPressListener::ResetState);
    _pressed = false;
    triggerCount = 0;
}

void LongPressListener::update() {
    ENGINE_PATCH(&LongPressListener::update);
    Selectable::update();
    if (!_pressed) return;
    _timeLeft -= engine::App::get().time().delta_time;
    if (_timeLeft >= 0) return;
    // Adding keeps the overshoot: at -0.03 an interval of 0.1 leaves 0.07. One frame fires at most
    // one repeat, and a long frame is caught up over the next ones.
    _timeLeft += interval;
    ++triggerCount;
    // The scripts may have replaced the event list by nothing.
    if (onLongPress) onLongPress->invoke();
}

void LongPressListener::on_destroy() {
    ENGINE_PATCH(&LongPressListener::on_destroy);
    if (onLongPress) onLongPress->remove_all_listeners();
    if (onClick) onClick->remove_all_listeners();
    Selectable::on_destroy();
}
