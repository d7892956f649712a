#pragma once
// A full-screen tutorial overlay that lets a touch through to what lies under it, as its
// operation type allows: presses always, clicks for the click types, drags for the drag type.
#include <functional>
#include <vector>

#include "engine/ui/event_system.h"

class GuideClickPierce : public engine::Behaviour,
                         public engine::PointerDownHandler,
                         public engine::PointerUpHandler,
                         public engine::PointerExitHandler,
                         public engine::PointerClickHandler,
                         public engine::BeginDragHandler,
                         public engine::DragHandler,
                         public engine::EndDragHandler {
    ENGINE_CLASS(GuideClickPierce)
public:
    enum class GuideOpType { NoInteract = 0, WeakClick = 1, EvClick = 2, EvDrag = 3, EvLongPress = 4 };

    std::vector<engine::Ref<engine::GameObject>> excludedObjects;
    int OpType = 0;

    void SetOwnClick(std::function<void()> act);
    void Clear();
    void OnPointerDown(engine::PointerEventData* e);
    void OnPointerUp(engine::PointerEventData* e);
    void OnPointerExit(engine::PointerEventData* e);
    void OnPointerClick(engine::PointerEventData* e);
    void OnBeginDrag(engine::PointerEventData* e);
    void OnDrag(engine::PointerEventData* e);
    void OnEndDrag(engine::PointerEventData* e);

    void on_pointer_down(engine::PointerEventData& e) override { OnPointerDown(&e); }
    void on_pointer_up(engine::PointerEventData& e) override { OnPointerUp(&e); }
    void on_pointer_exit(engine::PointerEventData& e) override { OnPointerExit(&e); }
    void on_pointer_click(engine::PointerEventData& e) override { OnPointerClick(&e); }
    void on_begin_drag(engine::PointerEventData& e) override { OnBeginDrag(&e); }
    void on_drag(engine::PointerEventData& e) override { OnDrag(&e); }
    void on_end_drag(engine::PointerEventData& e) override { OnEndDrag(&e); }
    void on_destroy() override;

private:
    bool Excluded(const engine::GameObject* go) const;
    // From the target up through its ancestors (excluded ones skipped) until one handles it.
    bool Forward(engine::PointerEventData& e, engine::EventHandlerKind kind);
    bool CanHandle(engine::EventHandlerKind kind) const;

    std::function<void()> _ownClick;
    engine::Ref<engine::GameObject> _target;
    std::vector<engine::RaycastResult> _hits;
};
