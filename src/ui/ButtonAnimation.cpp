/*
 * Blends a button between its normal and its pressed look. Init records the scale and the colours,
 * the pointer handlers set a flag, and update feeds Step with unscaled time, so the effect does
 * not depend on the time scale. Step starts a run when the flag differs from the last finished
 * state and computes each look from the recorded values, not from the current ones, so repeated
 * presses do not add up. Step does nothing until Init has succeeded; the first press calls it if
 * nobody did before.
 */
#include "ui/ButtonAnimation.h"

#include <algorithm>

#include "engine/app/app.h"
#include "engine/reflect/patch.h"
#include "engine/tween/ease.h"

using engine::Color;
using engine::Ref;

void ButtonAnimation::Init(bool force) {
    ENGINE_PATCH(&ButtonAnimation::Init, force);
    // A forced run takes the present scale and colours as the new normal look, so force it only
    // while the button shows its released state.
    if (_inited && !force) return;
    btn = Ref<engine::Button>(game_object()->get_component<engine::Button>());
    if (!btn) return;
    if (!trans) trans = Ref<engine::RectTransform>(dynamic_cast<engine::RectTransform*>(transform()));
    _images.clear();
    _labels.clear();
    _colors.clear();
    if (!trans) return;
    auto* root = trans->game_object();
    for (auto* image : root->get_components_in_children<engine::Image>()) {
        _images.emplace_back(image);
        _colors.push_back({Ref<engine::Graphic>(image), image->color});
    }
    for (auto* label : root->get_components_in_children<engine::RichText>()) {
        _labels.emplace_back(label);
        _colors.push_back({Ref<engine::Graphic>(label), label->color});
    }
    _normalScale = trans->local_scale();
    _pressedScale = _normalScale * 0.9f;
    _inited = true;
}

void ButtonAnimation::OnPointerDown(engine::PointerEventData* e) {
    ENGINE_PATCH(&ButtonAnimation::OnPointerDown, e);
    Init(false);
    _pressed = true;
}

void ButtonAnimation::OnPointerUp(engine::PointerEventData* e) {
    ENGINE_PATCH(&ButtonAnimation::OnPointerUp, e);
    _pressed = false;
}

void ButtonAnimation::on_enable() {
    ENGINE_PATCH(&ButtonAnimation::on_enable);
    _animating = true;
    _pressed = false;
    // A full elapsed time makes the next Step finish its run at once.
    _elapsed = time;
    // An initialised button shows its released look at once.
    Step(0);
}

void ButtonAnimation::update() {
    ENGINE_PATCH(&ButtonAnimation::update);
    Step(engine::App::get().time().unscaled_delta_time);
}

void ButtonAnimation::Step(float dt) {
    if (!_inited || !trans || !btn || !btn->interactable()) return;
    _pressedAtStart = _pressed;
    if (!_animating) {
        if (_pressed != _lastState) {
            _elapsed = 0;
            _animating = true;
        }
        return;
    }
    _elapsed += dt;
    // A duration of 0 or less shows the end at once.
    _progress = time > 0 ? _elapsed / time : 1;
    if (_progress >= 1) {
        _progress = 1;
        _animating = false;
        _lastState = _pressedAtStart;
    }
    // k is the share of the pressed look. With a linear ease, 0.025 s into a press of 0.1 s gives
    // f 0.75 and k 0.25, so the scale is 0.975 of normal.
    float f = _pressedAtStart ? 1 - _progress : _progress;
    float k = std::clamp(1 - engine::ease::evaluate(ease, f, 1), 0.0f, 1.0f);
    if (scaleAnimation) trans->set_local_scale(_normalScale + (_pressedScale - _normalScale) * k);
    if (colorTint) {
        Color tint{colorNormal.r + (colorPressed.r - colorNormal.r) * k, colorNormal.g + (colorPressed.g - colorNormal.g) * k,
                   colorNormal.b + (colorPressed.b - colorNormal.b) * k, colorNormal.a + (colorPressed.a - colorNormal.a) * k};
        for (auto& t : _colors)
            if (auto* g = t.graphic.live())
                g->color = {t.color.r * tint.r, t.color.g * tint.g, t.color.b * tint.b, t.color.a * tint.a};
    }
}
