/*
 * Moves a content rect behind a viewport by drag, wheel, scrollbar or script, and lets it glide or
 * spring back afterwards. Input handlers set the content's position directly; late_update then
 * applies spring and inertia, measures the drag's speed, and updates the scrollbars and raises
 * on_value_changed if something differs from the last report. The calculations work on
 * view_bounds_ and content_bounds_, both in the viewport's space and cached, so update_bounds must
 * run before they are read. The scrollbars are tied in both ways: their listeners set the
 * position, and update_scrollbars writes it back silently.
 */
#include "engine/ui/scroll_rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/app/app.h"
#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/registry.h"
#include "engine/ui/controls.h"
#include "engine/ui/rect_util.h"

namespace engine {

namespace {
// Returns a reference, so a component can be assigned by axis: 0 is x, anything else y.
float& at(Vector2& v, int axis) { return axis == 0 ? v.x : v.y; }
float get(Vector2 v, int axis) { return axis == 0 ? v.x : v.y; }

// How far a pull of over_stretching past the edge shows: less and less as it grows.
float rubber_delta(float over_stretching, float view_size) {
    // A pull of 100 on a view of 200 gives 1 - 1 / 1.275 = 0.216, so about 43 shows. However long
    // the pull, the result stays below view_size, and it keeps the pull's sign.
    return (1 - 1 / (std::fabs(over_stretching) * 0.55f / view_size + 1)) * view_size *
           (over_stretching < 0 ? -1.0f : 1.0f);
}

// Takes the camera from the press, not from what the pointer is over now, so the drag's start and
// later points are converted alike. Null means no camera, as the rect conversions accept.
Camera* press_camera(const PointerEventData& e) {
    auto* m = e.pointer_press_raycast.module.live();
    return m ? m->event_camera() : nullptr;
}
}  // namespace

// Moves current towards target like a critically damped spring, carrying velocity from call to
// call. From 0 to 100 at rest, with smooth_time 0.1 and dt 0.02: omega is 20, x is 0.4, exp about
// 0.67, and the first step reaches about 6.2 with a velocity of about 536.
float smooth_damp(float current, float target, float& velocity, float smooth_time, float max_speed, float dt) {
    smooth_time = std::max(0.0001f, smooth_time);
    float omega = 2 / smooth_time;
    float x = omega * dt;
    float exp = 1 / (1 + x + 0.48f * x * x + 0.235f * x * x * x);
    float change = current - target;
    // Kept because target is moved below when the change is clamped, and the overshoot test needs
    // the real one.
    float original_to = target;
    float max_change = max_speed * smooth_time;
    change = std::clamp(change, -max_change, max_change);
    target = current - change;
    float temp = (velocity + omega * change) * dt;
    velocity = (velocity - omega * temp) * exp;
    float output = target + (change + temp) * exp;
    // No overshoot past the target.
    if ((original_to - current > 0) == (output > original_to)) {
        output = original_to;
        velocity = dt > 0 ? (output - original_to) / dt : 0;
    }
    return output;
}

ScrollRect::~ScrollRect() = default;

RectTransform* ScrollRect::view_rect() const {
    if (auto* v = viewport.live()) return v;
    return dynamic_cast<RectTransform*>(transform());
}

Bounds2 ScrollRect::view_bounds() {
    update_bounds();
    return view_bounds_;
}

Bounds2 ScrollRect::content_bounds() {
    update_bounds();
    return content_bounds_;
}

// The content's corners in the viewport's space.
Bounds2 ScrollRect::get_bounds() const {
    auto* c = content.live();
    auto* view = view_rect();
    if (!c || !view) return {};
    auto corners = c->world_corners();
    // Starts inside out, so the first corner sets both min and max.
    Bounds2 b{{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()},
              {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()}};
    for (auto& w : corners) {
        // Going through world space takes in the scale and rotation of both rects; rotated content
        // gets the upright box around its corners.
        Vector3 p = view->inverse_transform_point(w);
        b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y)};
        b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y)};
    }
    return b;
}

void ScrollRect::update_bounds() {
    auto* view = view_rect();
    Rect vr = view ? view->rect() : Rect{};
    view_bounds_ = {{vr.x, vr.y}, {vr.x + vr.width, vr.y + vr.height}};
    auto* c = content.live();
    if (!c) {
        content_bounds_ = {};
        return;
    }
    content_bounds_ = get_bounds();
    // Content smaller than the view counts as the view's size, placed by its pivot.
    Vector2 size = content_bounds_.size();
    Vector2 center = content_bounds_.center();
    Vector2 excess = view_bounds_.size() - size;
    Vector2 pivot = c->pivot();
    for (int a = 0; a < 2; ++a)
        if (get(excess, a) > 0) {
            // Grows the box away from the pivot. With a view of 0..100 and content of 0..60, the
            // excess is 40: pivot 0 moves the center from 30 to 50 and gives 0..100, while pivot 1
            // moves it to 10 and gives -40..60. Short content is thus held to the view by its
            // pivot side.
            at(center, a) -= get(excess, a) * (get(pivot, a) - 0.5f);
            at(size, a) = get(view_bounds_.size(), a);
        }
    content_bounds_ = {center - size * 0.5f, center + size * 0.5f};
}

// Returns the correction that would bring the content back to the view's edges if it first moved
// by delta. With a view of 0..100, content of 0..300 and a delta of 20, the left edge would stand
// at 20, so offset.x is -20. The cached content is at least as large as the view, so on each axis
// at most one side can show a gap. Gaps up to 0.001 are ignored as rounding.
Vector2 ScrollRect::calculate_offset(Vector2 delta) const {
    Vector2 offset{};
    if (movement_type == MovementType::unrestricted) return offset;
    Vector2 min = content_bounds_.min + delta, max = content_bounds_.max + delta;
    if (horizontal) {
        float max_offset = view_bounds_.max.x - max.x;
        float min_offset = view_bounds_.min.x - min.x;
        if (min_offset < -0.001f) offset.x = min_offset;
        else if (max_offset > 0.001f) offset.x = max_offset;
    }
    if (vertical) {
        float max_offset = view_bounds_.max.y - max.y;
        float min_offset = view_bounds_.min.y - min.y;
        if (max_offset > 0.001f) offset.y = max_offset;
        else if (min_offset < -0.001f) offset.y = min_offset;
    }
    return offset;
}

void ScrollRect::set_content_anchored_position(Vector2 p) {
    auto* c = content.live();
    if (!c) return;
    Vector2 now = c->anchored_position();
    // An axis that may not scroll keeps its place, whatever the caller computed for it.
    if (!horizontal) p.x = now.x;
    if (!vertical) p.y = now.y;
    if (p == now) return;
    c->set_anchored_position(p);
    // Callers go on to read the cached bounds, which the move has just made stale.
    update_bounds();
}

float ScrollRect::horizontal_normalized_position() {
    update_bounds();
    float cs = content_bounds_.size().x, vs = view_bounds_.size().x;
    // With nothing hidden the division below would be by zero or nearly so; the position is then
    // just one end or the other.
    if (cs <= vs || std::fabs(cs - vs) < 1e-4f) return view_bounds_.min.x > content_bounds_.min.x ? 1.0f : 0.0f;
    // With content 300 wide starting at -50 and a view of 0..100, this is 50 / 200 = 0.25. Content
    // pulled past an edge gives values outside 0..1.
    return (view_bounds_.min.x - content_bounds_.min.x) / (cs - vs);
}

float ScrollRect::vertical_normalized_position() {
    update_bounds();
    float cs = content_bounds_.size().y, vs = view_bounds_.size().y;
    if (cs <= vs || std::fabs(cs - vs) < 1e-4f) return view_bounds_.min.y > content_bounds_.min.y ? 1.0f : 0.0f;
    return (view_bounds_.min.y - content_bounds_.min.y) / (cs - vs);
}

Vector2 ScrollRect::normalized_position() { return {horizontal_normalized_position(), vertical_normalized_position()}; }

void ScrollRect::set_normalized_position(Vector2 v) {
    set_normalized_position(v.x, 0);
    set_normalized_position(v.y, 1);
}

void ScrollRect::set_normalized_position(float value, int axis) {
    auto* c = content.live();
    // A NaN or infinite value would end up in the transform, so it is dropped here.
    if (!c || !std::isfinite(value)) return;
    update_bounds();
    float hidden = get(content_bounds_.size(), axis) - get(view_bounds_.size(), axis);
    // The getter's formula turned round: for 0.25 with 200 hidden and the view starting at 0, the
    // content must start at -50. The value is not clamped, so one outside 0..1 places the content
    // past the edge.
    float content_min = get(view_bounds_.min, axis) - value * hidden;
    Vector3 local = c->local_position();
    float now = axis == 0 ? local.x : local.y;
    float target = now + content_min - get(content_bounds_.min, axis);
    // Smaller differences are left alone, which also spares the velocity from being reset.
    if (std::fabs(now - target) > 0.01f) {
        (axis == 0 ? local.x : local.y) = target;
        c->set_local_position(local);
        // Otherwise inertia would carry the content on from the place just set.
        at(velocity_, axis) = 0;
        update_bounds();
    }
}

static bool may_scroll_drag(const ScrollRect& s, const PointerEventData& e) {
    return e.button == PointerButton::left && s.is_active_and_enabled();
}

void ScrollRect::on_initialize_potential_drag(PointerEventData& e) {
    if (e.button != PointerButton::left) return;
    // Pressing stops gliding content at once, before any drag is recognised.
    velocity_ = {};
}

void ScrollRect::on_begin_drag(PointerEventData& e) {
    if (!may_scroll_drag(*this, e) || !content.live()) return;
    update_bounds();
    // Zeroed first because the conversion leaves it untouched when the point misses the view's
    // plane.
    pointer_start_local_cursor_ = {};
    if (auto* view = view_rect())
        screen_point_to_local_point_in_rectangle(*view, e.position, press_camera(e), pointer_start_local_cursor_);
    content_start_position_ = content->anchored_position();
    dragging_ = true;
}

void ScrollRect::on_drag(PointerEventData& e) {
    if (!dragging_ || !may_scroll_drag(*this, e) || !content.live()) return;
    auto* view = view_rect();
    Vector2 local;
    if (!view || !screen_point_to_local_point_in_rectangle(*view, e.position, press_camera(e), local)) return;
    update_bounds();
    // Measured from the drag's start rather than from the last event, so rounding and the rubber
    // effect do not add up over a long drag.
    Vector2 position = content_start_position_ + (local - pointer_start_local_cursor_);
    // Past the edges an elastic view follows the pointer less and less.
    Vector2 offset = calculate_offset(position - content->anchored_position());
    // Puts the content fully back at the edge; the elastic case then gives part of the pull back.
    position = position + offset;
    if (movement_type == MovementType::elastic) {
        // Pulled 20 past the left edge of a view 100 wide, offset.x is -20 and rubber_delta about
        // -9.9, so the content ends up 9.9 past the edge instead of 20.
        if (offset.x != 0) position.x -= rubber_delta(offset.x, view_bounds_.size().x);
        if (offset.y != 0) position.y -= rubber_delta(offset.y, view_bounds_.size().y);
    }
    set_content_anchored_position(position);
}

void ScrollRect::on_end_drag(PointerEventData& e) {
    if (e.button != PointerButton::left) return;
    // The velocity is left as it is, so late_update can let the content glide on.
    dragging_ = false;
}

void ScrollRect::on_scroll(PointerEventData& e) {
    if (!is_active_and_enabled() || !content.live()) return;
    update_bounds();
    Vector2 delta = e.scroll_delta;
    // Wheel up moves the content down.
    delta.y *= -1;
    if (vertical && !horizontal) {
        // With one free axis the stronger of the two wheel directions drives it, so a plain
        // vertical wheel can also scroll a horizontal list.
        if (std::fabs(delta.x) > std::fabs(delta.y)) delta.y = delta.x;
        delta.x = 0;
    }
    if (horizontal && !vertical) {
        if (std::fabs(delta.y) > std::fabs(delta.x)) delta.x = delta.y;
        delta.y = 0;
    }
    // Makes late_update's spring three times slower for this frame, so it fights the wheel less.
    scrolling_ = true;
    Vector2 position = content->anchored_position() + delta * scroll_sensitivity;
    // Clamped content stops at the edge here; elastic content may run past it and is pulled back
    // by late_update.
    if (movement_type == MovementType::clamped) position = position + calculate_offset(position - content->anchored_position());
    set_content_anchored_position(position);
    update_bounds();
}

// Runs the motion in a fixed order: spring or inertia, then the velocity taken from a drag, then
// the change report. The report must come last, because update_prev_data overwrites the
// prev_position_ from which the drag's speed is measured.
void ScrollRect::late_update() {
    auto* c = content.live();
    if (!c) return;
    update_bounds();
    // Unscaled time, so scrolling goes on when the game's time is slowed or paused.
    float dt = App::get().time().unscaled_delta_time;
    Vector2 offset = calculate_offset({});
    if (dt > 0 && !dragging_ && (!(offset == Vector2{}) || !(velocity_ == Vector2{}))) {
        Vector2 position = c->anchored_position();
        for (int a = 0; a < 2; ++a) {
            if (movement_type == MovementType::elastic && get(offset, a) != 0) {
                // Back inside along a spring.
                float speed = at(velocity_, a);
                float smooth = elasticity * (scrolling_ ? 3.0f : 1.0f);
                float now = get(c->anchored_position(), a);
                at(position, a) = smooth_damp(now, now + get(offset, a), speed, smooth,
                                              std::numeric_limits<float>::infinity(), dt);
                // Cuts off the last crawl, so the motion comes to an end.
                if (std::fabs(speed) < 1) speed = 0;
                at(velocity_, a) = speed;
            } else if (inertia) {
                // deceleration_rate is the share of speed left after one second, whatever the
                // frame rate: at 0.25, half a second leaves 0.5 of it.
                at(velocity_, a) *= std::pow(deceleration_rate, dt);
                if (std::fabs(at(velocity_, a)) < 1) at(velocity_, a) = 0;
                at(position, a) += at(velocity_, a) * dt;
            } else {
                at(velocity_, a) = 0;
            }
        }
        if (movement_type == MovementType::clamped) {
            // Inertia may have carried the content past an edge, so it is put back before the
            // position is applied.
            offset = calculate_offset(position - c->anchored_position());
            position = position + offset;
        }
        set_content_anchored_position(position);
    }
    if (dragging_ && inertia && dt > 0) {
        // The velocity follows the drag's speed, smoothed over about a tenth of a second.
        Vector2 now = c->anchored_position();
        // While the pointer rests, this is zero and the velocity dies down, so a drag that is held
        // still before release does not fling the content.
        Vector2 fresh = (now - prev_position_) * (1 / dt);
        // A frame of 0.02 seconds takes a fifth of the difference; from 0.1 seconds up the new
        // speed is taken whole.
        float k = std::min(1.0f, dt * 10);
        velocity_ = velocity_ + (fresh - velocity_) * k;
    }
    if (!has_prev_ || !(view_bounds_ == prev_view_bounds_) || !(content_bounds_ == prev_content_bounds_) ||
        !(c->anchored_position() == prev_position_)) {
        update_scrollbars(offset);
        // Listeners may drop this object, and update_prev_data still writes to its members after
        // they return.
        Ref<ScrollRect> keep(this);
        on_value_changed->invoke(normalized_position());
        update_prev_data();
    }
    scrolling_ = false;
}

void ScrollRect::update_prev_data() {
    auto* c = content.live();
    prev_position_ = c ? c->anchored_position() : Vector2{};
    prev_view_bounds_ = view_bounds_;
    prev_content_bounds_ = content_bounds_;
    has_prev_ = true;
}

void ScrollRect::update_scrollbars(Vector2 offset) {
    for (int a = 0; a < 2; ++a) {
        auto* bar = (a == 0 ? horizontal_scrollbar_ : vertical_scrollbar_).live();
        if (!bar) continue;
        float cs = get(content_bounds_.size(), a);
        // The handle shows the visible share and shrinks while the content is past an edge: view
        // 100 and content 300 give 0.33, and a pull of 20 gives 80 / 300 = 0.27. Empty content
        // fills the bar.
        bar->set_size(cs > 0 ? std::clamp((get(view_bounds_.size(), a) - std::fabs(get(offset, a))) / cs, 0.0f, 1.0f) : 1);
        // A notifying set would come back through the bar's listener and move the content again.
        bar->set_value_without_notify(a == 0 ? horizontal_normalized_position() : vertical_normalized_position());
    }
}

Scrollbar* ScrollRect::horizontal_scrollbar() const { return horizontal_scrollbar_.live(); }
Scrollbar* ScrollRect::vertical_scrollbar() const { return vertical_scrollbar_.live(); }

void ScrollRect::listen(Scrollbar* s, int axis) {
    // A bar assigned while this is disabled is hooked up later, by on_enable.
    if (!s || !is_active_and_enabled()) return;
    Ref<ScrollRect> self(this);
    int id = s->on_value_changed->add_listener([self, axis](float v) {
        if (auto* sr = self.live()) sr->set_normalized_position(v, axis);
    });
    (axis == 0 ? h_listener_ : v_listener_) = id;
}

void ScrollRect::unlisten(Scrollbar* s, int axis) {
    // An id of 0 means no listener. It is cleared even when the bar is gone, so a stale id is
    // never used on the next bar.
    int& id = axis == 0 ? h_listener_ : v_listener_;
    if (s && id) s->on_value_changed->remove_listener(id);
    id = 0;
}

void ScrollRect::set_horizontal_scrollbar(Scrollbar* s) {
    // Must come before the reference is replaced, or the old bar would keep driving the content.
    unlisten(horizontal_scrollbar_.live(), 0);
    horizontal_scrollbar_ = Ref<Scrollbar>(s);
    listen(s, 0);
    // A new bar shows the content's place at once.
    update_bounds();
    update_scrollbars({});
}

void ScrollRect::set_vertical_scrollbar(Scrollbar* s) {
    unlisten(vertical_scrollbar_.live(), 1);
    vertical_scrollbar_ = Ref<Scrollbar>(s);
    listen(s, 1);
    // A new bar shows the content's place at once.
    update_bounds();
    update_scrollbars({});
}

void ScrollRect::on_enable() {
    listen(horizontal_scrollbar_.live(), 0);
    listen(vertical_scrollbar_.live(), 1);
    // Makes the next late_update with content refresh the bars and raise the event, even if
    // nothing has moved.
    has_prev_ = false;
}

void ScrollRect::on_disable() {
    unlisten(horizontal_scrollbar_.live(), 0);
    unlisten(vertical_scrollbar_.live(), 1);
    // A drag cut off by disabling may get no end event, and a leftover flag or velocity would act
    // on re-enabling.
    dragging_ = scrolling_ = false;
    velocity_ = {};
}

// ---- registration ----

namespace {
Vector2 velocity_of(ScrollRect* s) { return s->velocity(); }
void set_velocity_of(ScrollRect* s, Vector2 v) { s->set_velocity(v); }
Vector2 normalized_of(ScrollRect* s) { return s->normalized_position(); }
// Picks the two-axis overload, whose address would be ambiguous if taken directly.
void set_normalized_of(ScrollRect* s, Vector2 v) { s->set_normalized_position(v); }
float h_of(ScrollRect* s) { return s->horizontal_normalized_position(); }
void set_h_of(ScrollRect* s, float v) { s->set_horizontal_normalized_position(v); }
float v_of(ScrollRect* s) { return s->vertical_normalized_position(); }
void set_v_of(ScrollRect* s, float v) { s->set_vertical_normalized_position(v); }
Scrollbar* hbar_of(ScrollRect* s) { return s->horizontal_scrollbar(); }
void set_hbar_of(ScrollRect* s, Scrollbar* b) { s->set_horizontal_scrollbar(b); }
Scrollbar* vbar_of(ScrollRect* s) { return s->vertical_scrollbar(); }
void set_vbar_of(ScrollRect* s, Scrollbar* b) { s->set_vertical_scrollbar(b); }
UIEventVector2* changed_of(ScrollRect* s) { return s->on_value_changed.get(); }
// Scripts forward drags they intercepted.
void begin_drag_of(ScrollRect* s, PointerEventData* e) {
    // A nil event from a script is ignored.
    if (e) s->on_begin_drag(*e);
}
void drag_of(ScrollRect* s, PointerEventData* e) {
    if (e) s->on_drag(*e);
}
void end_drag_of(ScrollRect* s, PointerEventData* e) {
    if (e) s->on_end_drag(*e);
}
void scroll_of(ScrollRect* s, PointerEventData* e) {
    if (e) s->on_scroll(*e);
}
void init_drag_of(ScrollRect* s, PointerEventData* e) {
    if (e) s->on_initialize_potential_drag(*e);
}
}  // namespace

void register_scroll_rect_types() {
    // Makes repeated calls harmless.
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    register_control_types();
    Class<ScrollRect::MovementType>("ScrollRect.MovementType")
        .value("Unrestricted", ScrollRect::MovementType::unrestricted)
        .value("Elastic", ScrollRect::MovementType::elastic)
        .value("Clamped", ScrollRect::MovementType::clamped);
    Class<ScrollRect>::make<Behaviour>("ScrollRect")
        .field<&ScrollRect::content>("content", true)
        .field<&ScrollRect::viewport>("viewport", true)
        .field<&ScrollRect::horizontal>("horizontal", true)
        .field<&ScrollRect::vertical>("vertical", true)
        .field<&ScrollRect::movement_type>("movementType", true)
        .field<&ScrollRect::elasticity>("elasticity", true)
        .field<&ScrollRect::inertia>("inertia", true)
        .field<&ScrollRect::deceleration_rate>("decelerationRate", true)
        .field<&ScrollRect::scroll_sensitivity>("scrollSensitivity", true)
        .property<&velocity_of, &set_velocity_of>("velocity")
        .property<&normalized_of, &set_normalized_of>("normalizedPosition")
        .property<&h_of, &set_h_of>("horizontalNormalizedPosition")
        .property<&v_of, &set_v_of>("verticalNormalizedPosition")
        .property<&hbar_of, &set_hbar_of>("horizontalScrollbar", true)
        .property<&vbar_of, &set_vbar_of>("verticalScrollbar", true)
        .property<&changed_of>("onValueChanged", true)
        .method<&ScrollRect::stop_movement>("StopMovement")
        .method<&init_drag_of>("OnInitializePotentialDrag")
        .method<&begin_drag_of>("OnBeginDrag")
        .method<&drag_of>("OnDrag")
        .method<&end_drag_of>("OnEndDrag")
        .method<&scroll_of>("OnScroll");
}

}  // namespace engine
