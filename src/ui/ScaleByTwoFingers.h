#pragma once
// Zooms a large UI picture with two fingers or the mouse wheel and pans it with one finger: a
// hard zoom range, a soft range it springs back into, and position limits that keep the picture
// over the canvas. Positions, sizes and drag movements are in canvas units; only the finger
// spread that drives the zoom is in screen pixels.
#include <functional>

#include "engine/math/math.h"
#include "engine/object/transform.h"
#include "engine/tween/tween.h"
#include "engine/ui/event_system.h"
#include "engine/ui/selectable.h"

class ScaleByTwoFingers : public engine::Selectable,
                          public engine::BeginDragHandler,
                          public engine::DragHandler,
                          public engine::EndDragHandler {
    ENGINE_CLASS(ScaleByTwoFingers)
public:
    using Action = std::function<void()>;
    // Every glide: 0.1 s, no delay, linear.
    static constexpr float GlideTime = 0.1f;

    bool _isDrag = false;
    bool _windowisDrag = false;
    Action onClick;
    Action StartCallback;
    float scale = 0;

    ~ScaleByTwoFingers() override;

    void SetTarget(engine::Transform* target);
    void Setscale(float bgscale);
    void SetIsLimitBorder(bool IsLimit);
    void SetScaleRange(float min, float max);
    void SetScaleDimRange(float dimmin, float dimmax);
    void SetSizeDelta(float width1, float height1);
    void Setpivot(float x, float y);
    void SetOriginSize(float x, float y);
    void SetBorder(float num);
    void SetScaleSpeed(float speed);
    bool get_Enable() const;
    void set_Enable(bool on);
    engine::Transform* get_TargetTrans() const;

    void OnBeginDrag(engine::PointerEventData* eventData);
    void OnDrag(engine::PointerEventData* eventData);
    void OnEndDrag(engine::PointerEventData* eventData);
    void OnPointerUp(engine::PointerEventData* eventData);

    void update() override;
    void on_enable() override;
    void on_disable() override;
    void on_begin_drag(engine::PointerEventData& e) override { OnBeginDrag(&e); }
    void on_drag(engine::PointerEventData& e) override { OnDrag(&e); }
    void on_end_drag(engine::PointerEventData& e) override { OnEndDrag(&e); }
    void on_pointer_up(engine::PointerEventData& e) override { OnPointerUp(&e); }

    // For tests: the position limits as the last drag end left them.
    float max_limit_x() const noexcept { return _maxlimitx; }
    float min_limit_x() const noexcept { return _minlimitx; }
    float max_limit_y() const noexcept { return _maxlimity; }
    float min_limit_y() const noexcept { return _minlimity; }

private:
    void Pinch();
    void Wheel();
    // Into the soft range, where it has a bound.
    float ClampDim(float s) const;

    float _minValue = 1, _maxValue = 3;
    float _maxDimValue = 0, _minDimValue = 0;
    float _maxlimitx = 0, _minlimitx = 0, _maxlimity = 0, _minlimity = 0;
    float width = 0, height = 0;
    float _speed = 1;
    float _defaultSpeed = 800;
    float _lastDistance = 0;
    float pivotx = 0, pivoty = 0;
    engine::Ref<engine::Transform> _targetTrans;
    engine::Vector2 _targetOriginSize{};
    float border = 50;
    bool _oldMultiTouchEnabled = true;
    bool _isEnabled = true;
    bool _isMultiFingers = false;
    bool IsLimitBorder = true;
    // The running glides; a new one replaces the one before.
    engine::Ref<engine::Tween> move_glide_, scale_glide_;
};

void register_scale_by_two_fingers_types();
