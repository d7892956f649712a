#pragma once
// Value controls: the slider and the scrollbar (dragged through the rect conversions), and the
// text input field and dropdown as state with their event lists (no text editing: the value is
// set by code and scripts).
#include <string>
#include <vector>

#include "engine/ui/selectable.h"

namespace engine {

class RectTransform;
class Sprite;
class Text;

class Slider : public Selectable, public InitializePotentialDragHandler, public DragHandler {
    ENGINE_CLASS(Slider)
public:
    enum class Direction { left_to_right = 0, right_to_left = 1, bottom_to_top = 2, top_to_bottom = 3 };

    Ref<UIEventFloat> on_value_changed = make_object<UIEventFloat>();

    RectTransform* fill_rect() const;
    void set_fill_rect(RectTransform* r);
    RectTransform* handle_rect() const;
    void set_handle_rect(RectTransform* r);
    Direction direction() const noexcept { return direction_; }
    void set_direction(Direction d);
    float min_value() const noexcept { return min_; }
    void set_min_value(float v);
    float max_value() const noexcept { return max_; }
    void set_max_value(float v);
    bool whole_numbers() const noexcept { return whole_; }
    void set_whole_numbers(bool on);
    float value() const;
    // Clamped into the range (rounded with whole numbers); a new value tells the listeners.
    void set_value(float v) { set(v, true); }
    void set_value_without_notify(float v) { set(v, false); }
    float normalized_value() const;
    void set_normalized_value(float v);

    void on_pointer_down(PointerEventData& e) override;
    void on_initialize_potential_drag(PointerEventData& e) override;
    void on_drag(PointerEventData& e) override;
    void on_enable() override;

private:
    int axis() const { return direction_ == Direction::left_to_right || direction_ == Direction::right_to_left ? 0 : 1; }
    bool reverse() const { return direction_ == Direction::right_to_left || direction_ == Direction::top_to_bottom; }
    float clamp_value(float v) const;
    void set(float v, bool notify);
    void update_visuals();
    void update_drag(const PointerEventData& e);
    bool may_drag(const PointerEventData& e) const;

    Ref<RectTransform> fill_rect_, handle_rect_;
    Direction direction_ = Direction::left_to_right;
    float min_ = 0, max_ = 1;
    bool whole_ = false;
    float value_ = 0;
    Vector2 offset_{};
};

class Scrollbar : public Selectable, public InitializePotentialDragHandler, public BeginDragHandler, public DragHandler {
    ENGINE_CLASS(Scrollbar)
public:
    enum class Direction { left_to_right = 0, right_to_left = 1, bottom_to_top = 2, top_to_bottom = 3 };

    Ref<UIEventFloat> on_value_changed = make_object<UIEventFloat>();

    RectTransform* handle_rect() const;
    void set_handle_rect(RectTransform* r);
    Direction direction() const noexcept { return direction_; }
    void set_direction(Direction d);
    // 0..1; with steps, the nearest step.
    float value() const;
    void set_value(float v) { set(v, true); }
    void set_value_without_notify(float v) { set(v, false); }
    // The handle's share of the bar, 0..1.
    float size() const noexcept { return size_; }
    void set_size(float s);
    // 0 or 1: continuous; else the values 0, 1/(n-1), ..., 1.
    int number_of_steps() const noexcept { return steps_; }
    void set_number_of_steps(int n);

    void on_initialize_potential_drag(PointerEventData& e) override;
    void on_begin_drag(PointerEventData& e) override;
    void on_drag(PointerEventData& e) override;
    void on_enable() override;

private:
    int axis() const { return direction_ == Direction::left_to_right || direction_ == Direction::right_to_left ? 0 : 1; }
    bool reverse() const { return direction_ == Direction::right_to_left || direction_ == Direction::top_to_bottom; }
    void set(float v, bool notify);
    void update_visuals();
    void update_drag(const PointerEventData& e);
    bool may_drag(const PointerEventData& e) const;

    Ref<RectTransform> handle_rect_;
    Direction direction_ = Direction::left_to_right;
    float value_ = 0;
    float size_ = 0.2f;
    int steps_ = 0;
    Vector2 offset_{};
};

class InputField : public Selectable {
    ENGINE_CLASS(InputField)
public:
    enum class ContentType { standard = 0, integer_number = 2, decimal_number = 3, alphanumeric = 4, name = 5,
                             email_address = 6, password = 7, pin = 8 };

    Ref<Text> text_component;
    Ref<Graphic> placeholder;
    ContentType content_type = ContentType::standard;
    bool read_only = false;
    Ref<UIEventString> on_value_changed = make_object<UIEventString>();
    Ref<UIEventString> on_end_edit = make_object<UIEventString>();
    Ref<UIEventString> on_submit = make_object<UIEventString>();

    const std::string& text() const noexcept { return text_; }
    // Cut to the character limit (in code points); a new text tells the listeners and shows
    // in the text component.
    void set_text(const std::string& t) { set(t, true); }
    void set_text_without_notify(const std::string& t) { set(t, false); }
    // 0: no limit. A lower limit cuts the text now.
    int character_limit() const noexcept { return limit_; }
    void set_character_limit(int n);

    bool is_focused() const noexcept { return focused_; }
    void activate_input_field();
    // Ends the edit: on_end_edit hears the text.
    void deactivate_input_field();

private:
    void set(std::string t, bool notify);
    std::string text_;
    int limit_ = 0;
    bool focused_ = false;
};

struct OptionData {
    std::string text;
    Ref<Sprite> image;
};

class Dropdown : public Selectable, public PointerClickHandler, public SubmitHandler {
    ENGINE_CLASS(Dropdown)
public:
    Ref<RectTransform> template_;
    Ref<Text> caption_text;
    Ref<class Image> caption_image;
    Ref<Text> item_text;
    Ref<class Image> item_image;
    std::vector<OptionData> options;
    Ref<UIEventInt> on_value_changed = make_object<UIEventInt>();

    int value() const noexcept { return value_; }
    // Clamped into the options; a new value tells the listeners.
    void set_value(int v) { set(v, true); }
    void set_value_without_notify(int v) { set(v, false); }
    void add_options(const std::vector<OptionData>& more);
    void add_options(const std::vector<std::string>& texts);
    void clear_options();
    // The caption shows the chosen option (or nothing without options).
    void refresh_shown_value();
    bool is_expanded() const noexcept { return expanded_; }
    void show();
    void hide();

    void on_pointer_click(PointerEventData& e) override;
    void on_submit(BaseEventData& e) override;
    void start() override;

private:
    void set(int v, bool notify);
    int value_ = 0;
    bool expanded_ = false;
};

void register_control_types();

}  // namespace engine

ENGINE_VALUE_TYPE(engine::OptionData);
