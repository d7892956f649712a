#pragma once
// The scroll view: drags move the content inside the viewport, past the edges with a rubber
// band (elastic), stopped at them (clamped) or freely (unrestricted); after release the content
// keeps its velocity, decaying by deceleration_rate per second, and springs back inside. The
// movement runs in the late update on real (unscaled) frame time.
#include "engine/math/math.h"
#include "engine/object/component.h"
#include "engine/ui/event_system.h"
#include "engine/ui/events.h"

namespace engine {

class RectTransform;
class Scrollbar;

// The smallest box holding points, as the view and content bounds are kept.
struct Bounds2 {
    Vector2 min{};
    Vector2 max{};
    Vector2 size() const { return max - min; }
    Vector2 center() const { return (min + max) * 0.5f; }
    friend bool operator==(Bounds2, Bounds2) = default;
};

// Moves current towards target like a critically damped spring; velocity is carried between calls.
float smooth_damp(float current, float target, float& velocity, float smooth_time, float max_speed, float dt);

class ScrollRect : public Behaviour,
                   public InitializePotentialDragHandler,
                   public BeginDragHandler,
                   public DragHandler,
                   public EndDragHandler,
                   public ScrollHandler {
    ENGINE_CLASS(ScrollRect)
public:
    enum class MovementType { unrestricted = 0, elastic = 1, clamped = 2 };

    Ref<RectTransform> content;
    // None: the scroll view's own rect is the viewport.
    Ref<RectTransform> viewport;
    bool horizontal = true;
    bool vertical = true;
    MovementType movement_type = MovementType::elastic;
    float elasticity = 0.1f;
    bool inertia = true;
    float deceleration_rate = 0.135f;
    float scroll_sensitivity = 1;
    Ref<UIEventVector2> on_value_changed = make_object<UIEventVector2>();

    ~ScrollRect() override;

    Vector2 velocity() const noexcept { return velocity_; }
    void set_velocity(Vector2 v) { velocity_ = v; }
    RectTransform* view_rect() const;
    // In the viewport's local space, worked out now.
    Bounds2 view_bounds();
    Bounds2 content_bounds();
    bool dragging() const noexcept { return dragging_; }

    // 0 at the content's left (bottom) edge in view, 1 at its right (top) edge.
    Vector2 normalized_position();
    void set_normalized_position(Vector2 v);
    float horizontal_normalized_position();
    void set_horizontal_normalized_position(float v) { set_normalized_position(v, 0); }
    float vertical_normalized_position();
    void set_vertical_normalized_position(float v) { set_normalized_position(v, 1); }
    void stop_movement() { velocity_ = {}; }

    Scrollbar* horizontal_scrollbar() const;
    void set_horizontal_scrollbar(Scrollbar* s);
    Scrollbar* vertical_scrollbar() const;
    void set_vertical_scrollbar(Scrollbar* s);

    void on_initialize_potential_drag(PointerEventData& e) override;
    void on_begin_drag(PointerEventData& e) override;
    void on_drag(PointerEventData& e) override;
    void on_end_drag(PointerEventData& e) override;
    void on_scroll(PointerEventData& e) override;

    void on_enable() override;
    void on_disable() override;
    void late_update() override;

private:
    void set_normalized_position(float v, int axis);
    void update_bounds();
    Bounds2 get_bounds() const;
    // How far the content (moved by delta) must move to sit inside the view; zero when it does.
    Vector2 calculate_offset(Vector2 delta) const;
    void set_content_anchored_position(Vector2 p);
    void update_scrollbars(Vector2 offset);
    void update_prev_data();
    void listen(Scrollbar* s, int axis);
    void unlisten(Scrollbar* s, int axis);

    Bounds2 view_bounds_{}, content_bounds_{}, prev_view_bounds_{}, prev_content_bounds_{};
    Vector2 velocity_{};
    Vector2 pointer_start_local_cursor_{};
    Vector2 content_start_position_{};
    Vector2 prev_position_{};
    bool dragging_ = false;
    bool scrolling_ = false;
    bool has_prev_ = false;
    Ref<Scrollbar> horizontal_scrollbar_, vertical_scrollbar_;
    int h_listener_ = 0, v_listener_ = 0;
};

void register_scroll_rect_types();

}  // namespace engine
