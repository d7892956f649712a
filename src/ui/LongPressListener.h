#pragma once
// A button that repeats while held: the first repeat after dealyTime, then one every interval;
// its click counts only when no repeat fired during the press.
#include "engine/ui/selectable.h"

class LongPressListener : public engine::Selectable, public engine::PointerClickHandler {
    ENGINE_CLASS(LongPressListener)
public:
    float dealyTime = 0.8f;
    float interval = 0.1f;
    engine::Ref<engine::UIEventVoid> onLongPress = engine::make_object<engine::UIEventVoid>();
    engine::Ref<engine::UIEventVoid> onClick = engine::make_object<engine::UIEventVoid>();
    int triggerCount = 0;

    void OnPointerDown(engine::PointerEventData* e);
    void OnPointerUp(engine::PointerEventData* e);
    void OnPointerExit(engine::PointerEventData* e);
    void OnPointerClick(engine::PointerEventData* e);
    void ResetState();

    void on_pointer_down(engine::PointerEventData& e) override { OnPointerDown(&e); }
    void on_pointer_up(engine::PointerEventData& e) override { OnPointerUp(&e); }
    void on_pointer_exit(engine::PointerEventData& e) override { OnPointerExit(&e); }
    void on_pointer_click(engine::PointerEventData& e) override { OnPointerClick(&e); }
    void update() override;
    void on_destroy() override;

private:
    bool _pressed = false;
    float _timeLeft = 0;
};
