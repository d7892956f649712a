#pragma once
// A button that reports its down, drag and up to the scripts, following one pointer (or every
// pointer), and can feed a scroll view with the same events.
#include <climits>
#include <functional>

#include "engine/ui/scroll_rect.h"
#include "engine/ui/selectable.h"

class DragButton : public engine::Button, public engine::DragHandler {
    ENGINE_CLASS(DragButton)
public:
    using OnTouchEvent = std::function<void(engine::PointerEventData*)>;
    // No pointer is followed.
    static constexpr int NoPointer = INT_MIN;

    OnTouchEvent OnDownDelegate;
    OnTouchEvent OnUpDelegate;
    OnTouchEvent OnDragDelegate;
    bool singelMode = true;
    int pointerId = NoPointer;
    engine::Ref<engine::ScrollRect> scroll;

    void OnPointerDown(engine::PointerEventData* e);
    void OnPointerUp(engine::PointerEventData* e);
    void OnDrag(engine::PointerEventData* e);

    void start() override;
    void on_pointer_down(engine::PointerEventData& e) override { OnPointerDown(&e); }
    void on_pointer_up(engine::PointerEventData& e) override { OnPointerUp(&e); }
    void on_drag(engine::PointerEventData& e) override { OnDrag(&e); }
};
