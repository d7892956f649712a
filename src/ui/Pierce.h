#pragma once
// A click-through layer: presses go on to the button beneath it and vertical drags to the scroll
// view beneath it, never to one drawn above the layer's canvas; horizontal swipes that reach
// nothing report their direction.
#include <functional>
#include <vector>

#include "engine/ui/selectable.h"

class Pierce : public engine::Selectable,
               public engine::PointerClickHandler,
               public engine::BeginDragHandler,
               public engine::DragHandler,
               public engine::EndDragHandler {
    ENGINE_CLASS(Pierce)
public:
    // -1 left, 1 right.
    std::function<void(int)> onHorzDragEnd;

    void OnPointerDown(engine::PointerEventData* e);
    void OnPointerUp(engine::PointerEventData* e);
    void OnPointerClick(engine::PointerEventData* e);
    void OnBeginDrag(engine::PointerEventData* e);
    void OnDrag(engine::PointerEventData* e);
    void OnEndDrag(engine::PointerEventData* e);
    void Clear();

    void on_pointer_down(engine::PointerEventData& e) override { OnPointerDown(&e); }
    void on_pointer_up(engine::PointerEventData& e) override { OnPointerUp(&e); }
    void on_pointer_click(engine::PointerEventData& e) override { OnPointerClick(&e); }
    void on_begin_drag(engine::PointerEventData& e) override { OnBeginDrag(&e); }
    void on_drag(engine::PointerEventData& e) override { OnDrag(&e); }
    void on_end_drag(engine::PointerEventData& e) override { OnEndDrag(&e); }
    void on_destroy() override;

private:
    // The first hit below the pointer (not this object) that has a T and is drawn at most at
    // this layer's canvas order.
    template <class T>
    engine::GameObject* FindBelow(engine::PointerEventData& e);

    bool _vertical = false;
    bool _dragging = false;
    float _lastX = 0;
    int _lastDir = 0;
    engine::Ref<engine::GameObject> _dragTarget;
    engine::Ref<engine::GameObject> _clickTarget;
    std::vector<engine::RaycastResult> _hits;
};
