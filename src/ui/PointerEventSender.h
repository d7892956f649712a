/*
 * Declares two components that receive pointer events. The engine calls a lower-case override with
 * a reference, which passes the event's address to the matching On... method, so an engine event
 * and a direct call of that method run the same code. In PointerEventSender the switches and the
 * target are per-component settings, and Send tells its caller whether the target took the event.
 */
#pragma once
// Event forwarders: PointerEventSender hands the chosen pointer events to another object;
// EventHandle reports a press to the scripts.
#include <functional>

#include "engine/ui/event_system.h"

class PointerEventSender : public engine::Behaviour,
                           public engine::PointerClickHandler,
                           public engine::BeginDragHandler,
                           public engine::DragHandler,
                           public engine::EndDragHandler,
                           public engine::PointerDownHandler,
                           public engine::PointerUpHandler,
                           public engine::PointerExitHandler {
    ENGINE_CLASS(PointerEventSender)
public:
    engine::Ref<engine::GameObject> target;
    // All seven switches start false, so the events to forward have to be chosen on each
    // component.
    bool PointerClick = false;
    bool BeginDrag = false;
    bool Drag = false;
    bool EndDrag = false;
    bool PointerDown = false;
    bool PointerUp = false;
    bool PointerExit = false;

    // Read-only view of _isDraging; there is no public way to set it.
    bool get_IsDraging() const;

    void OnPointerClick(engine::PointerEventData* e);
    void OnBeginDrag(engine::PointerEventData* e);
    void OnDrag(engine::PointerEventData* e);
    void OnEndDrag(engine::PointerEventData* e);
    void OnPointerDown(engine::PointerEventData* e);
    void OnPointerUp(engine::PointerEventData* e);
    void OnPointerExit(engine::PointerEventData* e);

    // The address of a reference is passed on, so the pointer is never null when the event comes
    // this way.
    void on_pointer_click(engine::PointerEventData& e) override { OnPointerClick(&e); }
    void on_begin_drag(engine::PointerEventData& e) override { OnBeginDrag(&e); }
    void on_drag(engine::PointerEventData& e) override { OnDrag(&e); }
    void on_end_drag(engine::PointerEventData& e) override { OnEndDrag(&e); }
    void on_pointer_down(engine::PointerEventData& e) override { OnPointerDown(&e); }
    void on_pointer_up(engine::PointerEventData& e) override { OnPointerUp(&e); }
    void on_pointer_exit(engine::PointerEventData& e) override { OnPointerExit(&e); }

private:
    // True when the target took it.
    bool Send(engine::PointerEventData* e, engine::EventHandlerKind kind);
    bool _isDraging = false;
};

class EventHandle : public engine::Behaviour,
                    public engine::PointerDownHandler,
                    public engine::PointerUpHandler,
                    public engine::PointerExitHandler {
    ENGINE_CLASS(EventHandle)
public:
    // Empty until assigned. Calling an empty std::function throws, so it must be tested before
    // each call.
    std::function<void(float)> onPressAction;

    void OnPointerDown(engine::PointerEventData* e);
    void OnPointerUp(engine::PointerEventData* e);
    void OnPointerExit(engine::PointerEventData* e);

    void on_pointer_down(engine::PointerEventData& e) override { OnPointerDown(&e); }
    void on_pointer_up(engine::PointerEventData& e) override { OnPointerUp(&e); }
    void on_pointer_exit(engine::PointerEventData& e) override { OnPointerExit(&e); }
};
