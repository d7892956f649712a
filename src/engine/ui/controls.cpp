/*
 * Implements the slider, scrollbar, input field and dropdown, and registers them for scripts. Each
 * control funnels value changes through its set method, which brings the input into range, stops
 * if nothing changed, updates the linked visuals and only then raises the change event if asked
 * to. Dragging turns the pointer's screen position into a point in the parent rect of the handle,
 * and from there into a value between 0 and 1. The linked rects, texts and images are references
 * looked up on each use, so a control keeps working when one of them is absent.
 */
#include "engine/ui/controls.h"

#include <algorithm>
#include <cmath>

#include "engine/object/game_object.h"
#include "engine/object/rect_transform.h"
#include "engine/reflect/registry.h"
#include "engine/text/text_components.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_util.h"

namespace engine {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Returns a reference, so that one axis can be assigned to: 0 picks x, and any other number picks
// y. get is the counterpart for reading from a copy.
float& at(Vector2& v, int axis) { return axis == 0 ? v.x : v.y; }
float get(Vector2 v, int axis) { return axis == 0 ? v.x : v.y; }

// Answers null for a null rect, for one without a parent and for a parent that is not a
// RectTransform. Callers can therefore pass a missing handle straight in and test only the result.
RectTransform* parent_rect(RectTransform* r) {
    return r && r->parent() ? dynamic_cast<RectTransform*>(r->parent()) : nullptr;
}

// Uses the raycast of the press, not the pointer's current one, so a whole drag is measured
// through the same camera even when the pointer leaves the control.
Camera* press_camera(const PointerEventData& e) {
    auto* m = e.pointer_press_raycast.module.live();
    return m ? m->event_camera() : nullptr;
}

}  // namespace

// ---- Slider ----

RectTransform* Slider::fill_rect() const { return fill_rect_.live(); }
void Slider::set_fill_rect(RectTransform* r) {
    fill_rect_ = Ref<RectTransform>(r);
    update_visuals();
}
RectTransform* Slider::handle_rect() const { return handle_rect_.live(); }
void Slider::set_handle_rect(RectTransform* r) {
    handle_rect_ = Ref<RectTransform>(r);
    update_visuals();
}
void Slider::set_direction(Direction d) {
    direction_ = d;
    update_visuals();
}
void Slider::set_min_value(float v) {
    min_ = v;
    set(value_, true);
    // Needed even though set updates the visuals, because set returns early when the value itself
    // stays. With a value of 5 in 0 to 10, raising the minimum to 4 keeps 5 but moves its
    // normalized place from 0.5 to about 0.17.
    update_visuals();
}
void Slider::set_max_value(float v) {
    max_ = v;
    set(value_, true);
    update_visuals();
}
// Switching it on rounds the stored value and tells the listeners: 2.4 becomes 2. Switching it off
// again does not bring the fraction back.
void Slider::set_whole_numbers(bool on) {
    whole_ = on;
    set(value_, true);
    update_visuals();
}

float Slider::clamp_value(float v) const {
    // std::clamp requires its lower bound not to exceed the upper one, and a slider may be set up
    // with its minimum above its maximum.
    float lo = std::min(min_, max_), hi = std::max(min_, max_);
    float c = std::clamp(v, lo, hi);
    return whole_ ? std::round(c) : c;
}

float Slider::value() const { return whole_ ? std::round(value_) : value_; }

float Slider::normalized_value() const {
    // An empty range has no meaningful position, and dividing by it must be avoided.
    if (std::fabs(max_ - min_) < 1e-6f) return 0;
    // Also works for a reversed range, since the signs cancel: with minimum 10, maximum 0 and
    // value 7, it is -3 / -10 = 0.3.
    return clamp01((value() - min_) / (max_ - min_));
}

// The inverse of normalized_value: 0.25 in a range from 10 to 20 gives 12.5.
void Slider::set_normalized_value(float v) { set_value(min_ + (max_ - min_) * clamp01(v)); }

void Slider::set(float v, bool notify) {
    // NaN would pass through std::clamp unchanged and never compare equal to the stored value, so
    // it is turned away here along with the infinities.
    if (!std::isfinite(v)) return;
    float c = clamp_value(v);
    // Also ends the recursion when a listener writes the same value back from within the event.
    if (value_ == c) return;
    value_ = c;
    // Comes before the event, so that listeners find the fill and the handle already in their new
    // places.
    update_visuals();
    if (notify) {
        // Held across the call, as a listener can run code that destroys this slider. The event
        // gets the local c, so a listener that sets another value does not alter the argument.
        Ref<Slider> keep(this);
        on_value_changed->invoke(c);
    }
}

// The fill spans the bar up to the value; the handle sits at it.
void Slider::update_visuals() {
    float nv = normalized_value();
    int a = axis();
    if (auto* fill = fill_rect_.live()) {
        Vector2 lo{0, 0}, hi{1, 1};
        auto* img = fill->game_object()->get_component<Image>();
        // A filled image is stretched over the whole bar and shows the value by its fill amount
        // alone. For other images, one anchor moves: at 0.3 the fill spans 0 to 0.3, or 0.7 to 1
        // when reversed.
        if (img && img->type() == Image::Type::filled) img->fill_amount = nv;
        else if (reverse()) at(lo, a) = 1 - nv;
        else at(hi, a) = nv;
        fill->set_anchor_min(lo);
        fill->set_anchor_max(hi);
    }
    if (auto* handle = handle_rect_.live()) {
        Vector2 lo{0, 0}, hi{1, 1};
        // Both anchors meet at one point along the axis, so the handle's length there comes from
        // its own size delta. Across the axis it stays stretched over the bar.
        at(lo, a) = at(hi, a) = reverse() ? 1 - nv : nv;
        handle->set_anchor_min(lo);
        handle->set_anchor_max(hi);
    }
}

bool Slider::may_drag(const PointerEventData& e) const {
    return is_active_and_enabled() && is_interactable() && e.button == PointerButton::left;
}

void Slider::on_pointer_down(PointerEventData& e) {
    // Tested before the base class is called, so a press with another button, or on a disabled
    // slider, does not reach Selectable's press handling either.
    if (!may_drag(e)) return;
    Selectable::on_pointer_down(e);
    // update_drag subtracts the offset, so one left from an earlier press would shift the jump
    // below.
    offset_ = {};
    auto* handle = handle_rect_.live();
    Vector2 local;
    // Pressed on the handle: it keeps its offset from the pointer; elsewhere it jumps there.
    if (handle && rectangle_contains_screen_point(*handle, e.position, press_camera(e)) &&
        screen_point_to_local_point_in_rectangle(*handle, e.position, press_camera(e), local)) {
        // The value is left alone until the pointer moves. If the handle is grabbed 5 units to the
        // right of its pivot, each later drag subtracts those 5 units, and the handle does not
        // jump at the first movement.
        offset_ = local;
    } else {
        update_drag(e);
    }
}

// Without the threshold, the handle follows even the smallest movement from the start.
void Slider::on_initialize_potential_drag(PointerEventData& e) { e.use_drag_threshold = false; }

void Slider::on_drag(PointerEventData& e) {
    // Asked again for each event, so a slider that is disabled in the middle of a drag stops
    // following.
    if (may_drag(e)) update_drag(e);
}

void Slider::update_drag(const PointerEventData& e) {
    // The handle's parent is the track the pointer is measured on. A slider without a handle uses
    // the fill's parent, and one with neither cannot be dragged.
    RectTransform* area = parent_rect(handle_rect_.live());
    if (!area) area = parent_rect(fill_rect_.live());
    if (!area) return;
    Rect r = area->rect();
    float extent = axis() == 0 ? r.width : r.height;
    // Written as a negation so that a NaN extent is refused as well as zero or a negative one.
    if (!(extent > 0)) return;
    Vector2 local;
    if (!screen_point_to_local_point_in_rectangle(*area, e.position, press_camera(e), local)) return;
    // Subtracting the rect's corner makes the point run from 0 to extent. On a track 200 wide
    // whose x is -100, a pointer at local 50 gives 150 / 200 = 0.75, or 0.25 when reversed.
    local = local - Vector2{r.x, r.y} - offset_;
    float v = clamp01(get(local, axis()) / extent);
    set_normalized_value(reverse() ? 1 - v : v);
}

// The stored value is brought into range silently, as enabling is not a change made by the user.
// The visuals are then updated separately, because set skips them when the value was already in
// range.
void Slider::on_enable() {
    Selectable::on_enable();
    set(value_, false);
    update_visuals();
}

// ---- Scrollbar ----

RectTransform* Scrollbar::handle_rect() const { return handle_rect_.live(); }
void Scrollbar::set_handle_rect(RectTransform* r) {
    handle_rect_ = Ref<RectTransform>(r);
    update_visuals();
}
void Scrollbar::set_direction(Direction d) {
    direction_ = d;
    update_visuals();
}

float Scrollbar::value() const {
    float v = value_;
    // Snaps to evenly spaced stops, both ends included. Five steps lie 0.25 apart, so a stored 0.6
    // reads as round(2.4) / 4 = 0.5. With 0 or 1 steps the value moves freely, and a single step
    // never leads to a division by zero.
    if (steps_ > 1) v = std::round(v * float(steps_ - 1)) / float(steps_ - 1);
    return v;
}

void Scrollbar::set(float v, bool notify) {
    if (!std::isfinite(v)) return;
    // Compares the snapped values, while value_ keeps the exact position. With five steps, going
    // from 0.5 to 0.6 is stored but still reads 0.5, so nothing is redrawn and no event is raised;
    // going on to 0.7 reads 0.75 and raises one.
    float old = value();
    value_ = clamp01(v);
    float now = value();
    if (old == now) return;
    update_visuals();
    if (notify) {
        Ref<Scrollbar> keep(this);
        on_value_changed->invoke(now);
    }
}

// Raises no event, since the value stays the same and only the handle changes its length and
// place.
void Scrollbar::set_size(float s) {
    if (!std::isfinite(s)) return;
    size_ = clamp01(s);
    update_visuals();
}

void Scrollbar::set_number_of_steps(int n) {
    // A negative count becomes 0, which means no snapping.
    steps_ = std::clamp(n, 0, 11);
    set(value_, true);
    update_visuals();
}

// The handle covers size of the bar, placed by the value along what is left.
void Scrollbar::update_visuals() {
    auto* handle = handle_rect_.live();
    if (!handle) return;
    // The handle can travel only over the part of the bar it does not cover. With size 0.2 and
    // value 0.25, movement is 0.2 and the handle spans 0.2 to 0.4, or 0.6 to 0.8 when reversed.
    float movement = clamp01(value()) * (1 - size_);
    Vector2 lo{0, 0}, hi{1, 1};
    int a = axis();
    if (reverse()) {
        at(lo, a) = 1 - movement - size_;
        at(hi, a) = 1 - movement;
    } else {
        at(lo, a) = movement;
        at(hi, a) = movement + size_;
    }
    handle->set_anchor_min(lo);
    handle->set_anchor_max(hi);
}

bool Scrollbar::may_drag(const PointerEventData& e) const {
    return is_active_and_enabled() && is_interactable() && e.button == PointerButton::left;
}

void Scrollbar::on_initialize_potential_drag(PointerEventData& e) { e.use_drag_threshold = false; }

void Scrollbar::on_begin_drag(PointerEventData& e) {
    if (!may_drag(e)) return;
    auto* handle = handle_rect_.live();
    if (!handle || !parent_rect(handle)) return;
    // Stays zero when the drag begins beside the handle, which then centres itself on the pointer.
    offset_ = {};
    Vector2 local;
    if (rectangle_contains_screen_point(*handle, e.position, press_camera(e)) &&
        screen_point_to_local_point_in_rectangle(*handle, e.position, press_camera(e), local)) {
        Rect r = handle->rect();
        // Measured from the handle's centre, unlike the slider's offset from the pivot, because
        // update_drag works back from the centre to the corner.
        offset_ = local - Vector2{r.x + r.width / 2, r.y + r.height / 2};
    }
}

void Scrollbar::on_drag(PointerEventData& e) {
    if (may_drag(e)) update_drag(e);
}

void Scrollbar::update_drag(const PointerEventData& e) {
    auto* handle = handle_rect_.live();
    RectTransform* area = parent_rect(handle);
    // Covers a missing handle as well, since parent_rect answers null for null. The handle may be
    // dereferenced from here on.
    if (!area) return;
    Vector2 local;
    if (!screen_point_to_local_point_in_rectangle(*area, e.position, press_camera(e), local)) return;
    Rect ar = area->rect();
    Rect hr = handle->rect();
    // The handle's rect is the span between its anchors plus the size delta. Taking the delta off
    // leaves the anchored span, and half of that leads from the handle's centre to its lower
    // anchor, which is what the value positions.
    Vector2 sd = handle->size_delta();
    // The handle's corner where the pointer would put it.
    Vector2 corner = local - offset_ - Vector2{ar.x, ar.y} - (Vector2{hr.width, hr.height} - sd) * 0.5f;
    float extent = axis() == 0 ? ar.width : ar.height;
    // The length the handle can travel. On a bar 200 long with size 0.2, that is 160; a pointer
    // 100 from the bar's start puts the corner at 80 when the size delta and offset are zero, so
    // the value is 0.5.
    float remaining = extent * (1 - size_);
    // A handle that fills the whole bar has nowhere to go, and the division below would be by
    // zero.
    if (remaining <= 0) return;
    float v = get(corner, axis()) / remaining;
    set_value(reverse() ? 1 - v : v);
}

void Scrollbar::on_enable() {
    Selectable::on_enable();
    update_visuals();
}

// ---- InputField ----

namespace {
// The first n code points of s (whole UTF-8 sequences).
std::string first_code_points(const std::string& s, int n) {
    // Steps over one lead byte and then its continuation bytes, which have the top bits 10. For
    // the bytes 61 C3 A9 62 and n = 2, i stops at 3, so the two-byte character is kept whole. A
    // string with fewer than n code points comes back complete.
    size_t i = 0;
    for (int k = 0; k < n && i < s.size(); ++k) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}
}  // namespace

void InputField::set(std::string t, bool notify) {
    // Cut before the comparison below, so text added beyond the limit leaves the field as it was
    // and raises no event. A limit of 0 means none.
    if (limit_ > 0) t = first_code_points(t, limit_);
    if (t == text_) return;
    text_ = std::move(t);
    if (auto* tc = text_component.live()) tc->set_text(text_);
    // The placeholder shows only while the field is empty.
    if (auto* ph = placeholder.live()) ph->set_enabled(text_.empty());
    if (notify) {
        Ref<InputField> keep(this);
        on_value_changed->invoke(text_);
    }
}

void InputField::set_character_limit(int n) {
    // Negative limits become 0, which is no limit. The current text then goes through set again,
    // so a tighter limit shortens it at once and tells the listeners.
    limit_ = std::max(0, n);
    set(text_, true);
}

void InputField::activate_input_field() {
    if (!is_active_and_enabled() || !is_interactable()) return;
    focused_ = true;
}

// Does nothing without focus, so each loss of focus raises the end-edit event once. The flag is
// cleared before the event, so a listener that calls this again returns at once.
void InputField::deactivate_input_field() {
    if (!focused_) return;
    focused_ = false;
    Ref<InputField> keep(this);
    on_end_edit->invoke(text_);
}

// ---- Dropdown ----

void Dropdown::set(int v, bool notify) {
    // Without options the upper bound would be -1, below the lower one, which std::clamp does not
    // allow; hence the separate case. With three options, 7 becomes 2 and -1 becomes 0.
    int c = options.empty() ? 0 : std::clamp(v, 0, int(options.size()) - 1);
    if (c == value_) return;
    value_ = c;
    // The caption is brought up to date before the listeners run.
    refresh_shown_value();
    if (notify) {
        Ref<Dropdown> keep(this);
        on_value_changed->invoke(c);
    }
}

void Dropdown::add_options(const std::vector<OptionData>& more) {
    options.insert(options.end(), more.begin(), more.end());
    // The selected index does not change, but it may now have an option to show: a dropdown that
    // was empty has value 0 and takes its caption from the first one added.
    refresh_shown_value();
}

void Dropdown::add_options(const std::vector<std::string>& texts) {
    for (auto& t : texts) options.push_back({t, {}});
    refresh_shown_value();
}

void Dropdown::clear_options() {
    options.clear();
    // Written directly and not through set, so clearing raises no change event.
    value_ = 0;
    refresh_shown_value();
}

void Dropdown::refresh_shown_value() {
    // The options can be changed without going through set, so the index is checked here again.
    // Without a matching option, the caption is emptied.
    const OptionData* o = value_ >= 0 && value_ < int(options.size()) ? &options[size_t(value_)] : nullptr;
    if (auto* t = caption_text.live()) t->set_text(o ? o->text : std::string());
    if (auto* img = caption_image.live()) {
        img->set_sprite(o ? o->image.live() : nullptr);
        // An option without an image switches the caption image off, so that it is not drawn
        // without a sprite.
        img->set_enabled(o && o->image);
    }
}

void Dropdown::show() {
    if (!is_active_and_enabled() || !is_interactable()) return;
    expanded_ = true;
}

void Dropdown::hide() { expanded_ = false; }

// Opens only: a second click does not close the list, which is left to hide().
void Dropdown::on_pointer_click(PointerEventData& e) {
    if (e.button == PointerButton::left) show();
}

void Dropdown::on_submit(BaseEventData&) { show(); }

// Gives the caption its first text from the options and value the dropdown starts with, since set
// does not run when the value never changes.
void Dropdown::start() { refresh_shown_value(); }

// ---- registration ----

namespace {


// Free functions with the control as their first parameter give the registry plain getter and
// setter pairs for its template arguments.
RectTransform* fill_of(Slider* s) { return s->fill_rect(); }
void set_fill_of(Slider* s, RectTransform* r) { s->set_fill_rect(r); }
RectTransform* slider_handle_of(Slider* s) { return s->handle_rect(); }
void set_slider_handle_of(Slider* s, RectTransform* r) { s->set_handle_rect(r); }
Slider::Direction slider_direction_of(Slider* s) { return s->direction(); }
void set_slider_direction_of(Slider* s, Slider::Direction d) { s->set_direction(d); }
float min_of(Slider* s) { return s->min_value(); }
void set_min_of(Slider* s, float v) { s->set_min_value(v); }
float max_of(Slider* s) { return s->max_value(); }
void set_max_of(Slider* s, float v) { s->set_max_value(v); }
bool whole_of(Slider* s) { return s->whole_numbers(); }
void set_whole_of(Slider* s, bool on) { s->set_whole_numbers(on); }
float slider_value_of(Slider* s) { return s->value(); }
void set_slider_value_of(Slider* s, float v) { s->set_value(v); }
float normalized_of(Slider* s) { return s->normalized_value(); }
void set_normalized_of(Slider* s, float v) { s->set_normalized_value(v); }
// Hands out the event itself, so that scripts can add listeners. The pointer is borrowed, as the
// control keeps the event.
UIEventFloat* slider_changed_of(Slider* s) { return s->on_value_changed.get(); }

RectTransform* bar_handle_of(Scrollbar* s) { return s->handle_rect(); }
void set_bar_handle_of(Scrollbar* s, RectTransform* r) { s->set_handle_rect(r); }
Scrollbar::Direction bar_direction_of(Scrollbar* s) { return s->direction(); }
void set_bar_direction_of(Scrollbar* s, Scrollbar::Direction d) { s->set_direction(d); }
float bar_value_of(Scrollbar* s) { return s->value(); }
void set_bar_value_of(Scrollbar* s, float v) { s->set_value(v); }
float bar_size_of(Scrollbar* s) { return s->size(); }
void set_bar_size_of(Scrollbar* s, float v) { s->set_size(v); }
int steps_of(Scrollbar* s) { return s->number_of_steps(); }
void set_steps_of(Scrollbar* s, int n) { s->set_number_of_steps(n); }
UIEventFloat* bar_changed_of(Scrollbar* s) { return s->on_value_changed.get(); }

std::string field_text_of(InputField* f) { return f->text(); }
void set_field_text_of(InputField* f, std::string t) { f->set_text(t); }
int limit_of(InputField* f) { return f->character_limit(); }
void set_limit_of(InputField* f, int n) { f->set_character_limit(n); }
UIEventString* field_changed_of(InputField* f) { return f->on_value_changed.get(); }
UIEventString* end_edit_of(InputField* f) { return f->on_end_edit.get(); }
UIEventString* submit_of(InputField* f) { return f->on_submit.get(); }
void field_set_without_notify(InputField* f, std::string t) { f->set_text_without_notify(t); }

int dropdown_value_of(Dropdown* d) { return d->value(); }
void set_dropdown_value_of(Dropdown* d, int v) { d->set_value(v); }
UIEventInt* dropdown_changed_of(Dropdown* d) { return d->on_value_changed.get(); }
// add_options is overloaded, so its bare name would be ambiguous as a template argument. The two
// wrappers give each overload a name of its own.
void add_option_texts(Dropdown* d, std::vector<std::string> texts) { d->add_options(texts); }
void add_option_data(Dropdown* d, std::vector<OptionData> more) { d->add_options(more); }
void dropdown_set_without_notify(Dropdown* d, int v) { d->set_value_without_notify(v); }

template <class D>
void register_direction(const char* name) {
    // The slider and the scrollbar each have their own Direction enum. One template serves both,
    // as long as they name their four values alike.
    reflect::Class<D>(name)
        .value("LeftToRight", D::left_to_right)
        .value("RightToLeft", D::right_to_left)
        .value("BottomToTop", D::bottom_to_top)
        .value("TopToBottom", D::top_to_bottom);
}

}  // namespace

void register_control_types() {
    static bool done = false;
    if (done) return;
    done = true;
    using reflect::Class;
    // The base class comes first, as all four controls name Selectable as theirs. The direction
    // enums likewise precede the properties that use them.
    register_selectable_types();
    register_direction<Slider::Direction>("Slider.Direction");
    register_direction<Scrollbar::Direction>("Scrollbar.Direction");
    // Properties go through the setters, so a script's write is clamped and redrawn like any
    // other.
    Class<Slider>::make<Selectable>("Slider")
        .property<&fill_of, &set_fill_of>("fillRect", true)
        .property<&slider_handle_of, &set_slider_handle_of>("handleRect", true)
        .property<&slider_direction_of, &set_slider_direction_of>("direction", true)
        .property<&min_of, &set_min_of>("minValue", true)
        .property<&max_of, &set_max_of>("maxValue", true)
        .property<&whole_of, &set_whole_of>("wholeNumbers", true)
        .property<&slider_value_of, &set_slider_value_of>("value", true)
        .property<&normalized_of, &set_normalized_of>("normalizedValue")
        .property<&slider_changed_of>("onValueChanged", true)
        .method<&Slider::set_value_without_notify>("SetValueWithoutNotify");
    Class<Scrollbar>::make<Selectable>("Scrollbar")
        .property<&bar_handle_of, &set_bar_handle_of>("handleRect", true)
        .property<&bar_direction_of, &set_bar_direction_of>("direction", true)
        .property<&bar_value_of, &set_bar_value_of>("value", true)
        .property<&bar_size_of, &set_bar_size_of>("size", true)
        .property<&steps_of, &set_steps_of>("numberOfSteps", true)
        .property<&bar_changed_of>("onValueChanged", true)
        .method<&Scrollbar::set_value_without_notify>("SetValueWithoutNotify");
    Class<InputField::ContentType>("InputField.ContentType")
        .value("Standard", InputField::ContentType::standard)
        .value("IntegerNumber", InputField::ContentType::integer_number)
        .value("DecimalNumber", InputField::ContentType::decimal_number)
        .value("Alphanumeric", InputField::ContentType::alphanumeric)
        .value("Name", InputField::ContentType::name)
        .value("EmailAddress", InputField::ContentType::email_address)
        .value("Password", InputField::ContentType::password)
        .value("Pin", InputField::ContentType::pin);
    Class<InputField>::make<Selectable>("InputField")
        .property<&field_text_of, &set_field_text_of>("text", true)
        .property<&limit_of, &set_limit_of>("characterLimit", true)
        .field<&InputField::read_only>("readOnly", true)
        .field<&InputField::content_type>("contentType", true)
        .field<&InputField::placeholder>("placeholder", true)
        .field<&InputField::text_component>("textComponent", true)
        .property<&field_changed_of>("onValueChanged", true)
        .property<&end_edit_of>("onEndEdit", true)
        .property<&submit_of>("onSubmit", true)
        .property<&InputField::is_focused>("isFocused")
        .method<&field_set_without_notify>("SetTextWithoutNotify")
        .method<&InputField::activate_input_field>("ActivateInputField")
        .method<&InputField::deactivate_input_field>("DeactivateInputField");
    // Registered ahead of Dropdown, whose options field and AddOptions use this type.
    Class<OptionData>("Dropdown.OptionData")
        .field<&OptionData::text>("text")
        .field<&OptionData::image>("image");
    // options is a plain field, so a script that assigns it does not update the caption by doing
    // so. RefreshShownValue is offered for that.
    Class<Dropdown>::make<Selectable>("Dropdown")
        .field<&Dropdown::template_>("template", true)
        .field<&Dropdown::caption_text>("captionText", true)
        .field<&Dropdown::caption_image>("captionImage", true)
        .field<&Dropdown::item_text>("itemText", true)
        .field<&Dropdown::item_image>("itemImage", true)
        .field<&Dropdown::options>("options", true)
        .property<&dropdown_value_of, &set_dropdown_value_of>("value", true)
        .property<&dropdown_changed_of>("onValueChanged", true)
        .method<&add_option_texts>("AddOptions")
        .method<&add_option_data>("AddOptions")
        .method<&Dropdown::clear_options>("ClearOptions")
        .method<&Dropdown::refresh_shown_value>("RefreshShownValue")
        .method<&dropdown_set_without_notify>("SetValueWithoutNotify")
        .method<&Dropdown::show>("Show")
        .method<&Dropdown::hide>("Hide");
}

}  // namespace engine
