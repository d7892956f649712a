/*
 * Scales a target by pinch and wheel, moves it by dragging, and glides it back when it passes its
 * limits. update() polls the touches and the wheel, while the drag callbacks move the target. Both
 * share scale, from which OnEndDrag works out how far the target may travel. The setters supply
 * sizes, pivot and ranges and should be called before the first gesture, since a zero size or dim
 * limit counts as not set.
 */
#include "ui/ScaleByTwoFingers.h"

#include <algorithm>
#include <cmath>

#include "boot/GameStart.h"
#include "core/CUtil.h"
#include "engine/app/app.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/patch.h"
#include "engine/reflect/registry.h"
#include "engine/tween/ease.h"
#include "engine/tween/tween.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_util.h"
#include "engine/ui/ui.h"
#include "ui/CanvasAdjust.h"

using engine::RectTransform;
using engine::Vector2;
using engine::Vector3;

namespace {

engine::Input& input() { return engine::App::get().input(); }

// The camera a screen point reaches the transform's canvas through; none for an overlay.
engine::Camera* canvas_camera(const engine::Transform* t) {
    auto* c = engine::root_canvas_of(t);
    if (!c || c->render_mode() == engine::RenderMode::screen_space_overlay) return nullptr;
    return c->world_camera();
}

// The camera of the raycaster that took the press, or null once that raycaster is gone.
engine::Camera* press_camera(const engine::PointerEventData& e) {
    auto* m = e.pointer_press_raycast.module.live();
    return m ? m->event_camera() : nullptr;
}

// Gives a zero size when there is no root canvas or its transform is not a rect.
Vector2 root_canvas_size(const engine::Transform* t) {
    auto* c = engine::root_canvas_of(t);
    auto* rt = c ? dynamic_cast<RectTransform*>(c->transform()) : nullptr;
    return rt ? rt->size() : Vector2{};
}

// The UI root's size, the bounds of the border test; the target's own root canvas stands in
// while there is no main-scene entry.
Vector2 ui_root_size(const engine::Transform* target) {
    if (auto* gs = GameStart::Instance.live())
        if (auto* root = gs->UIRootRt()) return root->size();
    return root_canvas_size(target);
}

// The adapted canvas size the position limits keep the target over.
Vector2 adapted_canvas_size(const engine::Transform* target) {
    if (auto* ca = CanvasAdjust::UiCanvasAdjust.live()) return {ca->w, ca->h};
    return root_canvas_size(target);
}

// The event's movement in the target's parent space: screen pixels become canvas units however
// the canvas is scaled.
Vector2 drag_delta(const RectTransform& target, const engine::PointerEventData& e) {
    auto* parent = dynamic_cast<const RectTransform*>(target.parent());
    // Without a rect parent there is no space to convert into, so the raw pixel movement is used.
    if (!parent) return e.delta;
    engine::Camera* cam = press_camera(e);
    Vector2 from, to;
    // Both the previous and the current point are converted and then subtracted, so the parent's
    // own position cancels out. On an overlay canvas scaled by 2, a 10 pixel drag gives 5 units.
    // If either conversion fails the movement is zero.
    if (!engine::screen_point_to_local_point_in_rectangle(*parent, e.position - e.delta, cam, from) ||
        !engine::screen_point_to_local_point_in_rectangle(*parent, e.position, cam, to))
        return {};
    return to - from;
}

}  // namespace

ScaleByTwoFingers::~ScaleByTwoFingers() = default;

// Passing null makes get_TargetTrans fall back to this component's own transform.
void ScaleByTwoFingers::SetTarget(engine::Transform* target) {
    ENGINE_PATCH(&ScaleByTwoFingers::SetTarget, target);
    _targetTrans = engine::Ref<engine::Transform>(target);
}

// Stores the number without touching the transform. The next enabled update() replaces it with the
// target's own clamped scale.
void ScaleByTwoFingers::Setscale(float bgscale) {
    ENGINE_PATCH(&ScaleByTwoFingers::Setscale, bgscale);
    scale = bgscale;
}

void ScaleByTwoFingers::SetIsLimitBorder(bool IsLimit) {
    ENGINE_PATCH(&ScaleByTwoFingers::SetIsLimitBorder, IsLimit);
    IsLimitBorder = IsLimit;
}

// A max below min acts as min: with (1, 0.5) both Pinch and Wheel hold the scale at 1.
void ScaleByTwoFingers::SetScaleRange(float min, float max) {
    ENGINE_PATCH(&ScaleByTwoFingers::SetScaleRange, min, max);
    _minValue = min;
    _maxValue = max;
}

void ScaleByTwoFingers::SetScaleDimRange(float dimmin, float dimmax) {
    ENGINE_PATCH(&ScaleByTwoFingers::SetScaleDimRange, dimmin, dimmax);
    _minDimValue = dimmin;
    _maxDimValue = dimmax;
}

// The unscaled content size for the position limits in OnEndDrag. A zero skips the limit
// calculation for that axis.
void ScaleByTwoFingers::SetSizeDelta(float width1, float height1) {
    ENGINE_PATCH(&ScaleByTwoFingers::SetSizeDelta, width1, height1);
    width = width1;
    height = height1;
}

// Used for the position limits in OnEndDrag only; OnDrag's border test reads the target's real
// pivot.
void ScaleByTwoFingers::Setpivot(float x, float y) {
    ENGINE_PATCH(&ScaleByTwoFingers::Setpivot, x, y);
    pivotx = x;
    pivoty = y;
}

void ScaleByTwoFingers::SetOriginSize(float x, float y) {
    ENGINE_PATCH(&ScaleByTwoFingers::SetOriginSize, x, y);
    _targetOriginSize = {x, y};
}

void ScaleByTwoFingers::SetBorder(float num) {
    ENGINE_PATCH(&ScaleByTwoFingers::SetBorder, num);
    border = num;
}

// Multiplies both the pinch's change of scale and the distance of a drag.
void ScaleByTwoFingers::SetScaleSpeed(float speed) {
    ENGINE_PATCH(&ScaleByTwoFingers::SetScaleSpeed, speed);
    _speed = speed;
}

bool ScaleByTwoFingers::get_Enable() const {
    ENGINE_PATCH(&ScaleByTwoFingers::get_Enable);
    return _isEnabled;
}

// Switches the polling in update() on or off; the drag callbacks do not consult it.
void ScaleByTwoFingers::set_Enable(bool on) {
    ENGINE_PATCH(&ScaleByTwoFingers::set_Enable, on);
    _isEnabled = on;
}

engine::Transform* ScaleByTwoFingers::get_TargetTrans() const {
    ENGINE_PATCH(&ScaleByTwoFingers::get_TargetTrans);
    auto* t = _targetTrans.live();
    return t ? t : transform();
}

// A limit of 0 means no limit on that side. With a minimum of 0.8 and a maximum of 0, 0.7 becomes
// 0.8 and 5 stays 5.
float ScaleByTwoFingers::ClampDim(float s) const {
    if (_minDimValue != 0 && s < _minDimValue) return _minDimValue;
    if (_maxDimValue != 0 && s > _maxDimValue) return _maxDimValue;
    return s;
}

void ScaleByTwoFingers::Pinch() {
    const auto& touches = input().touches();
    if (touches.size() < 2) {
        _lastDistance = 0;
        return;
    }
    // Stays set until OnPointerUp finds at most one touch, so lifting the fingers after a pinch is
    // not taken for a click.
    _isMultiFingers = true;
    Vector2 p0 = touches[0].position, p1 = touches[1].position;
    float d = std::hypot(p0.x - p1.x, p0.y - p1.y);
    // On the second finger's first frame the distance is its own reference, so the change is zero
    // and the scale does not jump.
    if (touches[1].phase == engine::TouchPhase::began) _lastDistance = d;
    auto* target = get_TargetTrans();
    auto* rt = dynamic_cast<RectTransform*>(target);
    Vector2 m = p1 + (p0 - p1) * 0.5f;
    // Over the target: the midpoint in the target's own rect, as fractions of its size.
    Vector2 local;
    Vector2 size = rt ? rt->size() : Vector2{};
    // The size checks also guard the divisions below.
    if (rt && size.x != 0 && size.y != 0 &&
        engine::screen_point_to_local_point_in_rectangle(*rt, m, canvas_camera(rt), local)) {
        // The local point is measured from the pivot, so adding the pivot gives a fraction from
        // the rect's edge: pivot 0.5, width 200 and local x 50 give 0.75.
        float u = rt->pivot().x + local.x / size.x, v = rt->pivot().y + local.y / size.y;
        if (u >= 0 && u <= 1 && v >= 0 && v <= 1) {
            float s = target->local_scale().x + (d - _lastDistance) / _defaultSpeed * _speed;
            // std::clamp needs its low bound not above its high one, hence the std::max. ClampDim
            // comes last, so the dim limits win over the range.
            s = ClampDim(std::clamp(s, _minValue, std::max(_minValue, _maxValue)));
            scale = s;
            target->set_local_scale({s, s, s});
        }
    }
    // Updated even when the midpoint is off the target, so fingers moving onto it later bring no
    // stored-up change.
    _lastDistance = d;
}

// Runs on every enabled frame, even with no wheel movement, and so keeps scale equal to the
// target's clamped scale. With a range of 1 to 3 and a dim maximum of 2, a scale of 1.9 and a
// wheel step of 0.3 give 2.2, which is cut to 2.
void ScaleByTwoFingers::Wheel() {
    auto* target = get_TargetTrans();
    float s = std::clamp(target->local_scale().x + input().scroll_wheel_axis(), _minValue, std::max(_minValue, _maxValue));
    scale = s;
    if (ClampDim(s) != s) {
        scale = ClampDim(s);
        // scale already holds the cut value, so this starts no scale glide and only refreshes the
        // position limits. The event may be null because OnEndDrag's own steps do not read it.
        OnEndDrag(nullptr);
    }
    target->set_local_scale({scale, scale, scale});
}

void ScaleByTwoFingers::update() {
    ENGINE_PATCH(&ScaleByTwoFingers::update);
    Selectable::update();
    if (!_isEnabled) return;
    // Pinch goes first because Wheel starts from the scale it leaves on the target.
    Pinch();
    Wheel();
    if (input().mouse_button_down(0)) _windowisDrag = true;
    if (input().mouse_button_up(0)) _windowisDrag = false;
}

void ScaleByTwoFingers::on_enable() {
    ENGINE_PATCH(&ScaleByTwoFingers::on_enable);
    Selectable::on_enable();
    // Remembered so that on_disable can restore the input setting, which is shared beyond this
    // component.
    _oldMultiTouchEnabled = input().multi_touch_enabled();
    input().set_multi_touch_enabled(true);
}

void ScaleByTwoFingers::on_disable() {
    ENGINE_PATCH(&ScaleByTwoFingers::on_disable);
    Selectable::on_disable();
    input().set_multi_touch_enabled(_oldMultiTouchEnabled);
}

void ScaleByTwoFingers::OnBeginDrag(engine::PointerEventData* eventData) {
    ENGINE_PATCH(&ScaleByTwoFingers::OnBeginDrag, eventData);
    // A drag moves the target only if the left mouse button is held or exactly one finger is down.
    // StartCallback runs in either case.
    _isDrag = _windowisDrag || input().touch_count() == 1;
    if (StartCallback) StartCallback();
}

void ScaleByTwoFingers::OnDrag(engine::PointerEventData* eventData) {
    ENGINE_PATCH(&ScaleByTwoFingers::OnDrag, eventData);
    if (!_isDrag || !eventData) return;
    auto* target = dynamic_cast<RectTransform*>(get_TargetTrans());
    if (!target) return;
    Vector2 delta = drag_delta(*target, *eventData);
    float dx = delta.x, dy = delta.y;
    Vector2 R = ui_root_size(target);
    Vector3 p = target->local_position();
    Vector3 sc = target->local_scale();
    Vector2 pivot = target->pivot();
    Vector2 o = _targetOriginSize;
    // Positions count from the root's centre. With a root 1000 wide, border 50, and a target 1200
    // wide at scale 1 and pivot 0.5, moving right from 140 by 20 puts the left edge at -440, past
    // -450, so dx is dropped.
    if (IsLimitBorder) {
        // A move that would bring an edge of the target inside the border margin is dropped.
        if (dx >= 0 ? p.x + dx - sc.x * pivot.x * o.x >= -R.x / 2 + border
                    : p.x + dx + sc.x * (1 - pivot.x) * o.x < R.x / 2 - border)
            dx = 0;
        // Tested apart from x, so a drag blocked on one axis still slides along the other.
        if (dy >= 0 ? p.y + dy - sc.y * pivot.y * o.y >= -R.y / 2 + border
                    : p.y + dy + sc.y * (1 - pivot.y) * o.y < R.y / 2 - border)
            dy = 0;
    }
    target->set_local_position({p.x + dx * _speed, p.y + dy * _speed, p.z});
    OnEndDrag(eventData);
    // OnEndDrag has just cleared the flag; without setting it again the next OnDrag would return
    // at once.
    _isDrag = true;
}

// Settles the scale first, then derives the position limits from it, then glides the target back
// inside them. Wheel and each OnDrag call it too, not just the end of a drag.
void ScaleByTwoFingers::OnEndDrag(engine::PointerEventData* eventData) {
    ENGINE_PATCH(&ScaleByTwoFingers::OnEndDrag, eventData);
    auto* target = get_TargetTrans();
    auto glide_scale = [&](float to) {
        if (scale_glide_) scale_glide_->kill();
        scale_glide_ = CUtil::DOTween_DOScale(target, {to, to, to}, GlideTime, 0, engine::ease::linear, nullptr);
        // Set to the final value at once, so the limits below fit the scale the glide will end at.
        scale = to;
    };
    if (_minDimValue != 0 && scale < _minDimValue)
        glide_scale(_minDimValue);
    else if (_maxDimValue != 0 && scale > _maxDimValue)
        glide_scale(_maxDimValue);

    Vector2 canvas = adapted_canvas_size(target);
    float W = canvas.x, H = canvas.y;
    // The range in which the content still covers the canvas: width 2000, scale 1, pivotx 0.5 and
    // W 1000 give 500 and -500.
    if (width != 0 && width * scale > W) {
        _maxlimitx = width * scale * pivotx - W / 2;
        _minlimitx = -(width * scale * (1 - pivotx) - W / 2);
    }
    if (height != 0 && height * scale > H) {
        _maxlimity = height * scale * pivoty - H / 2;
        _minlimity = -(height * scale * (1 - pivoty) - H / 2);
    }

    Vector3 p = target->local_position();
    bool anyY = _maxlimity != 0 || _minlimity != 0;
    // The resting height when there are no y limits. With H 1000, height 600, scale 1 and pivoty
    // 0.5 it is 200, which puts the top edge at the canvas top, 500.
    float defaultY = H / 2 - height * scale * pivoty;
    // The move tween sets x and y together, so a glide back along x needs a valid y as well.
    auto yFor = [&] {
        if (_maxlimity != 0 && p.y > _maxlimity) return _maxlimity;
        if (_minlimity != 0 && p.y < _minlimity) return _minlimity;
        return anyY ? p.y : defaultY;
    };
    auto glide = [&](float x, float y) {
        // The previous glide is stopped first, or two tweens would pull the target to different
        // places.
        if (move_glide_) move_glide_->kill();
        move_glide_ = CUtil::DOTween_DOLocalMove(target, {x, y, p.z}, GlideTime, 0, engine::ease::linear, nullptr);
    };
    if (_maxlimitx != 0 && p.x > _maxlimitx) {
        glide(_maxlimitx, yFor());
    } else if (_minlimitx != 0 && p.x < _minlimitx) {
        glide(_minlimitx, yFor());
    } else if (_maxlimitx != 0 && _minlimitx != 0) {
        if (_maxlimity != 0 && p.y > _maxlimity)
            glide(p.x, _maxlimity);
        else if (_minlimity != 0 && p.y < _minlimity)
            glide(p.x, _minlimity);
        else if (!anyY)
            glide(p.x, defaultY);
    }
    _isDrag = false;
}

void ScaleByTwoFingers::OnPointerUp(engine::PointerEventData* eventData) {
    ENGINE_PATCH(&ScaleByTwoFingers::OnPointerUp, eventData);
    if (eventData) Selectable::on_pointer_up(*eventData);
    // Tested before the flag is cleared below, so the lift that ends a pinch does not click.
    if (!_isDrag && !_isMultiFingers && onClick) onClick();
    if (input().touch_count() <= 1) _isMultiFingers = false;
}

void register_scale_by_two_fingers_types() {
    static bool done = false;
    if (done) return;
    // Set before the work, so a repeated or nested call returns at once. The engine's UI types are
    // registered ahead of this class, which names engine::Selectable as its base.
    done = true;
    engine::register_ui_types();
    using engine::reflect::Class;
    using S = ScaleByTwoFingers;
    // Reached by reflection only: the scripts configure it through the setters.
    Class<S>::make<engine::Selectable>("ScaleByTwoFingers")
        .exported(false)
        .field<&S::_isDrag>("_isDrag")
        .field<&S::_windowisDrag>("_windowisDrag")
        .field<&S::onClick>("onClick")
        .field<&S::StartCallback>("StartCallback")
        .field<&S::scale>("scale")
        .property<&S::get_Enable, &S::set_Enable>("Enable")
        .property<&S::get_TargetTrans>("TargetTrans")
        .method<&S::SetTarget>("SetTarget")
        .method<&S::Setscale>("Setscale")
        .method<&S::SetIsLimitBorder>("SetIsLimitBorder")
        .method<&S::SetScaleRange>("SetScaleRange")
        .method<&S::SetScaleDimRange>("SetScaleDimRange")
        .method<&S::SetSizeDelta>("SetSizeDelta")
        .method<&S::Setpivot>("Setpivot")
        .method<&S::SetOriginSize>("SetOriginSize")
        .method<&S::SetBorder>("SetBorder")
        .method<&S::SetScaleSpeed>("SetScaleSpeed")
        .method<&S::update>("Update")
        .method<&S::on_enable>("OnEnable")
        .method<&S::on_disable>("OnDisable")
        .method<&S::OnBeginDrag>("OnBeginDrag")
        .method<&S::OnDrag>("OnDrag")
        .method<&S::OnEndDrag>("OnEndDrag")
        .method<&S::OnPointerUp>("OnPointerUp");
}
