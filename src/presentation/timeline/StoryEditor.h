#pragma once
// Two components of the story editing scene: a drag handle that reports how far the pointer
// moved in world units, and a visible sphere that follows an effect's place.
#include <functional>

#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/object/rect_transform.h"
#include "engine/ui/event_system.h"

class StoryEditorDrag : public engine::Behaviour,
                        public engine::BeginDragHandler,
                        public engine::DragHandler,
                        public engine::EndDragHandler {
    ENGINE_CLASS(StoryEditorDrag)
public:
    // A step longer than this is a jump of the pointer, not a drag.
    static constexpr float MaxStep = 200;

    engine::Ref<engine::RectTransform> rectTransform;
    std::function<void(engine::Vector3)> posMove;
    engine::Vector3 startPos;
    engine::Vector3 endPos;

    void on_begin_drag(engine::PointerEventData& e) override;
    void on_drag(engine::PointerEventData& e) override;
    void on_end_drag(engine::PointerEventData& e) override;

protected:
    void start() override;

private:
    bool WorldPoint(const engine::PointerEventData& e, engine::Vector3& world) const;
};

class StoryEditorEffectSignal : public engine::Behaviour {
    ENGINE_CLASS(StoryEditorEffectSignal)
public:
    engine::Ref<engine::GameObject> signalObj;

protected:
    void start() override;
    void update() override;
    void on_destroy() override;
};
