#pragma once
// The press feedback of a button: it shrinks and darkens while pressed, easing into and out of
// the pressed look in `time` seconds (one duration for every button).
#include <vector>

#include "engine/object/rect_transform.h"
#include "engine/text/text_components.h"
#include "engine/ui/image.h"
#include "engine/ui/selectable.h"

class ButtonAnimation : public engine::Behaviour, public engine::PointerDownHandler, public engine::PointerUpHandler {
    ENGINE_CLASS(ButtonAnimation)
public:
    engine::Ref<engine::Button> btn;
    engine::Ref<engine::RectTransform> trans;
    static inline float time = 0.1f;
    bool scaleAnimation = true;
    bool colorTint = true;
    engine::Color colorNormal{1, 1, 1, 1};
    engine::Color colorPressed{0.5f, 0.5f, 0.5f, 1};
    int ease = 1;

    void Init(bool force);
    void OnPointerDown(engine::PointerEventData* e);
    void OnPointerUp(engine::PointerEventData* e);

    void on_pointer_down(engine::PointerEventData& e) override { OnPointerDown(&e); }
    void on_pointer_up(engine::PointerEventData& e) override { OnPointerUp(&e); }
    void on_enable() override;
    void update() override;

private:
    // A graphic below the button with the colour it had when the button was set up.
    struct Tinted {
        engine::Ref<engine::Graphic> graphic;
        engine::Color color;
    };
    void Step(float dt);

    std::vector<engine::Ref<engine::Image>> _images;
    std::vector<engine::Ref<engine::RichText>> _labels;
    std::vector<Tinted> _colors;
    bool _pressed = false;
    float _elapsed = 0;
    float _progress = 0;
    bool _animating = false;
    bool _pressedAtStart = false;
    bool _lastState = false;
    engine::Vector3 _normalScale{1, 1, 1};
    engine::Vector3 _pressedScale{0.9f, 0.9f, 0.9f};
    bool _inited = false;
};
